/*
 * Builds an unmined block on the current tip from the pool's transactions. build_block_template
 * makes the coinbase first, lets Selection measure it, and then offers pool entries by falling fee
 * rate until the selection is finished. Selection keeps running sizes, spent outpoints and used
 * nonces; an entry whose pool parent has not been chosen yet is parked and tried again when that
 * parent is taken. The Merkle root is computed once the last transaction is in, and the header
 * nonce is left at 0. The target comes from next_bits_on_tip, which also sets the bar for counting
 * contending orphans.
 */
#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/constants.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/node/node.hpp>
#include <talyx/primitives/account.hpp>
#include <talyx/primitives/encoding.hpp>

namespace talyx::node {

namespace {

using primitives::Block;
using primitives::Transaction;

// Room left for the block's transaction count, whose encoding grows with the count.
constexpr std::uint64_t kCountSlack = 16;
// A nearly full block seldom finds an entry that fits deep in the pool: stop looking after this
// many in a row did not fit.
constexpr std::size_t kMaxMissesInARow = 1'000;

struct OutpointHasher {
    std::size_t operator()(const std::pair<Hash256, std::uint32_t>& outpoint) const noexcept {
        return Hash256Hasher{}(outpoint.first) ^ outpoint.second;
    }
};

// Pool entries chosen for one block: within the block limits and one frame, spending only
// outputs that exist once, one transaction per account nonce, parents before children.
class Selection {
  public:
    // Both sizes start with the coinbase counted; the record size also reserves kCountSlack bytes,
    // since the coinbase-only block encodes the shortest transaction count.
    Selection(const Storage& storage, const Mempool& pool, const Block& coinbase_only)
        : storage_(storage),
          pool_(pool),
          canonical_bytes_(consensus::block_size(coinbase_only.transactions)),
          record_bytes_(primitives::encoding::encode_block(coinbase_only).size() + kCountSlack) {}

    bool finished() const {
        return count_ >= consensus::kMaxBlockTransactions || misses_in_a_row_ >= kMaxMissesInARow;
    }

    // Takes the entry, and then the waiting children it unblocks, if they fit.
    StorageResult<void> offer(const Hash256& txid) {
        // A stack instead of recursion, so a long chain of dependent entries does not deepen the
        // call stack. With B parked under A and C under B, offering A can take A, B and C in this
        // one call.
        std::vector<Hash256> pending{txid};
        while (!pending.empty() && !finished()) {
            Hash256 next = pending.back();
            pending.pop_back();
            TALYX_TRY(bool taken, try_take(next));
            if (!taken) {
                continue;
            }
            // The list is copied out before the erase. Each child then goes through the checks
            // from the start: one with a second parent still missing is parked again, under that
            // parent.
            if (auto waiting = waiting_.find(next); waiting != waiting_.end()) {
                pending.insert(pending.end(), waiting->second.begin(), waiting->second.end());
                waiting_.erase(waiting);
            }
        }
        return {};
    }

    std::vector<Transaction> take_transactions() { return std::move(chosen_); }

  private:
    // Returns false for an entry left out, and an error only when storage fails. The sizes, nonces
    // and outpoints change only after the last check, so a refused entry leaves them as they were.
    StorageResult<bool> try_take(const Hash256& txid) {
        const MempoolEntry& entry = pool_.entries().at(txid);
        // A parent that is not in the pool is not waited for; its output must then be found in
        // storage.
        for (const Hash256& parent : entry.parents) {
            if (pool_.contains(parent) && !outputs_.contains(parent)) {
                waiting_[parent].push_back(txid);
                return false;
            }
        }
        const Transaction& tx = entry.tx;
        // Only a size miss counts towards the run that ends the search; a parked or conflicting
        // entry says nothing about the room left.
        if (canonical_bytes_ + entry.size > consensus::kMaxBlockSize) {
            ++misses_in_a_row_;
            return false;
        }
        std::uint64_t record_size = primitives::encoding::encode_transaction(tx).size();
        if (record_bytes_ + record_size > Node::kMaxTemplateRecordBytes) {
            ++misses_in_a_row_;
            return false;
        }
        if (tx.inputs.empty()) {
            return false;
        }
        // front() needs at least one input, which the check above guarantees. The account comes
        // from the first input's key alone.
        Hash256 account = primitives::account_id(tx.inputs.front().pubkey);
        if (nonces_.contains({account, tx.nonce})) {
            return false;
        }
        TALYX_TRY(bool spendable, inputs_spendable(tx));
        if (!spendable) {
            return false;
        }
        for (const auto& input : tx.inputs) {
            spent_.insert({input.prev_tx_hash, input.prev_output_index});
        }
        nonces_.insert({account, tx.nonce});
        outputs_[txid] = tx.outputs.size();
        canonical_bytes_ += entry.size;
        record_bytes_ += record_size;
        ++count_;
        misses_in_a_row_ = 0;
        chosen_.push_back(tx);
        return true;
    }

    StorageResult<bool> inputs_spendable(const Transaction& tx) const {
        std::set<std::pair<Hash256, std::uint32_t>> own;
        for (const auto& input : tx.inputs) {
            std::pair outpoint{input.prev_tx_hash, input.prev_output_index};
            if (spent_.contains(outpoint) || !own.insert(outpoint).second) {
                return false;
            }
            if (auto in_block = outputs_.find(input.prev_tx_hash); in_block != outputs_.end()) {
                // Outputs are numbered from 0: a chosen parent with two outputs can be spent at 0
                // and 1, while 2 is refused.
                if (input.prev_output_index >= in_block->second) {
                    return false;
                }
                continue;
            }
            TALYX_TRY(auto utxo, storage_.get_utxo(input.prev_tx_hash, input.prev_output_index));
            if (!utxo) {
                return false;
            }
        }
        return true;
    }

    const Storage& storage_;
    const Mempool& pool_;
    std::vector<Transaction> chosen_;
    std::uint64_t canonical_bytes_;
    std::uint64_t record_bytes_;
    // The coinbase counts.
    std::size_t count_ = 1;
    std::size_t misses_in_a_row_ = 0;
    std::unordered_map<Hash256, std::size_t, Hash256Hasher> outputs_;
    std::unordered_set<std::pair<Hash256, std::uint32_t>, OutpointHasher> spent_;
    std::set<std::pair<Hash256, std::uint64_t>> nonces_;
    std::unordered_map<Hash256, std::vector<Hash256>, Hash256Hasher> waiting_;
};

// Highest fee rate first, ties by txid as the pool orders them.
std::vector<Hash256> by_fee_rate(const Mempool& pool) {
    std::vector<std::pair<std::uint64_t, Hash256>> order;
    order.reserve(pool.entries().size());
    for (const auto& [txid, entry] : pool.entries()) {
        order.emplace_back(entry.fee_rate, txid);
    }
    // Pairs compare by rate and then by txid, both falling: rates 5, 9 and 5 come out as 9, 5, 5,
    // with the larger txid first among the two fives.
    std::sort(order.begin(), order.end(), std::greater<>());
    std::vector<Hash256> txids;
    txids.reserve(order.size());
    for (const auto& [rate, txid] : order) {
        txids.push_back(txid);
    }
    return txids;
}

// Takes the later of the clock and one second past the median of the recent timestamps. For 30, 10
// and 20 the sorted middle is 20, so the floor is 21; with no timestamps it is 1.
std::uint32_t template_timestamp(std::vector<std::uint64_t> recent) {
    std::uint64_t floor = 1;
    if (!recent.empty()) {
        std::sort(recent.begin(), recent.end());
        floor = recent[recent.size() / 2] + 1;
    }
    return static_cast<std::uint32_t>(std::max(runtime::unix_seconds(), floor));
}

}  // namespace

// Without a tip, this asks for the target of height 1 on a zero parent hash, the same fallback
// that build_block_template uses.
NodeResult<std::uint32_t> Node::next_bits_on_tip() const {
    const Hash256 parent = chain_state_.best_block_hash().value_or(Hash256{});
    const std::uint32_t height = chain_state_.best_height() ? *chain_state_.best_height() + 1 : 1;
    auto bits = chain_state_.next_difficulty_bits(parent, height);
    if (!bits) {
        return std::unexpected(bits.error());
    }
    return *bits;
}

NodeResult<std::size_t> Node::contending_orphan_count() const {
    TALYX_TRY(std::uint32_t bits, next_bits_on_tip());
    return orphan_pool_.count_no_easier_than(bits);
}

NodeResult<Block> Node::build_block_template(const Hash256& pubkey_hash) const {
    Hash256 parent = chain_state_.best_block_hash().value_or(Hash256{});
    std::uint32_t height = chain_state_.best_height() ? *chain_state_.best_height() + 1 : 1;

    Transaction coinbase;
    coinbase.version = 1;
    coinbase.tx_type = primitives::TxType::coinbase;
    // The height makes coinbases with the same reward and payee differ from block to block.
    coinbase.nonce = height;
    coinbase.outputs.push_back(primitives::TxOutput{consensus::block_reward(height), pubkey_hash});

    Block block;
    block.header.version = 1;
    block.header.prev_block_hash = parent;
    block.transactions.push_back(std::move(coinbase));

    Selection selection(chain_state_.storage(), mempool_, block);
    for (const Hash256& txid : by_fee_rate(mempool_)) {
        if (selection.finished()) {
            break;
        }
        if (auto offered = selection.offer(txid); !offered) {
            return std::unexpected(StateError(offered.error()));
        }
    }
    for (Transaction& tx : selection.take_transactions()) {
        block.transactions.push_back(std::move(tx));
    }
    block.header.merkle_root = consensus::merkle_root(block.transactions);

    TALYX_TRY(std::uint32_t bits, next_bits_on_tip());
    auto recent = chain_state_.recent_timestamps(consensus::kMedianTimeWindow);
    if (!recent) {
        return std::unexpected(recent.error());
    }
    block.header.timestamp = template_timestamp(std::move(*recent));
    block.header.difficulty_target = bits;
    block.header.nonce = 0;
    return block;
}

}  // namespace talyx::node
