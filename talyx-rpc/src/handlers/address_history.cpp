/*
 * Builds the list of an account's transactions with the net change in value of each.
 * HistoryBuilder works in steps that address_history calls in a fixed order: add_confirmed
 * collects what the address index lists, add_pending appends from the mempool, and finish values
 * the spends and returns the entries. add_pending relies on listed_ to leave out what the index
 * already names. finish relies on outputs_, filled by add_confirmed and completed by
 * load_spent_outputs, because an input names the output it spends but not its value.
 */
#include "handlers/address_history.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/primitives/account.hpp>
#include <talyx/runtime/saturating.hpp>

namespace talyx::rpc::handlers {

namespace {

using primitives::Hash256;
using primitives::Transaction;

// Names one output: the transaction that made it and its position there.
struct Outpoint {
    Hash256 txid;
    std::uint32_t index = 0;
};

// An entry while its spends are not yet valued.
struct Pending {
    // Its value_change stays 0 until finish computes it from received and spends.
    AddressTxEntry entry;
    std::uint64_t received = 0;
    std::vector<Outpoint> spends;
    // Set when the block has no transaction at the indexed position. The entry is left in place
    // until finish drops it, since erasing it would shift the positions kept in by_block.
    bool skipped = false;
};

// Subtracts the smaller amount from the larger and applies the sign afterwards, because received -
// spent would wrap in unsigned arithmetic when more was spent.
std::int64_t signed_change(std::uint64_t received, std::uint64_t spent) {
    constexpr auto kHighest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (received >= spent) {
        return static_cast<std::int64_t>(std::min(received - spent, kHighest));
    }
    const std::uint64_t loss = spent - received;
    // A loss of 2^63 is one above kHighest and gets the minimum, which is its exact value; larger
    // losses are held there too.
    return loss > kHighest ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(loss);
}

// Several outputs of one transaction may pay the account; their sum stops at the 64-bit maximum
// instead of wrapping.
std::uint64_t received_by(const Transaction& tx, const Hash256& account) {
    std::uint64_t received = 0;
    for (const auto& output : tx.outputs) {
        if (output.pubkey_hash == account) {
            received = runtime::saturating_add(received, output.value.units());
        }
    }
    return received;
}

// An input carries a public key, not an account, so the key is converted before the comparison.
bool signed_by(const primitives::TxInput& input, const Hash256& account) {
    return primitives::account_id(input.pubkey) == account;
}

std::vector<Outpoint> spends_of(const Transaction& tx, const Hash256& account) {
    std::vector<Outpoint> spends;
    // A coinbase creates coins and spends no earlier output, so its inputs must not be looked up.
    if (tx.tx_type == primitives::TxType::coinbase) {
        return spends;
    }
    for (const auto& input : tx.inputs) {
        if (signed_by(input, account)) {
            spends.push_back(Outpoint{input.prev_tx_hash, input.prev_output_index});
        }
    }
    return spends;
}

// The outputs are compared first; the inputs, whose keys have to be converted, are examined when
// no output matches.
bool concerns(const Transaction& tx, const Hash256& account) {
    return std::ranges::any_of(tx.outputs,
                               [&](const auto& output) { return output.pubkey_hash == account; }) ||
           !spends_of(tx, account).empty();
}

// Keeps the values of all outputs, also those paying others, so that an Outpoint's index can be
// used directly as the position in the vector.
std::vector<std::uint64_t> output_values(const Transaction& tx) {
    std::vector<std::uint64_t> values;
    values.reserve(tx.outputs.size());
    for (const auto& output : tx.outputs) {
        values.push_back(output.value.units());
    }
    return values;
}

class HistoryBuilder {
  public:
    HistoryBuilder(const node::Node& node, const Hash256& account)
        : node_(node), storage_(node.chain_state().storage()), account_(account) {}

    std::expected<void, ApiError> add_confirmed() {
        auto txids = storage_.get_address_txids(account_);
        if (!txids) {
            return index_error(txids.error());
        }
        // Positions in the history of the transactions each block holds, so that every block
        // is read once whatever the order of the txids.
        std::map<Hash256, std::vector<std::pair<std::size_t, std::uint32_t>>> by_block;
        for (const auto& txid : *txids) {
            listed_.insert(txid);
            auto location = storage_.get_tx_location(txid);
            if (!location) {
                return index_error(location.error());
            }
            // A failed lookup has ended the history with an error above; a txid that merely has no
            // location is passed over.
            if (!*location) {
                continue;
            }
            // Must come before the push_back: history_.size() is the position the new entry is
            // about to take.
            by_block[(*location)->block_hash].emplace_back(history_.size(),
                                                           (*location)->tx_position);
            history_.push_back(
                Pending{{txid, (*location)->block_height, std::nullopt, 0}, 0, {}, false});
        }
        for (const auto& [hash, members] : by_block) {
            auto block = storage_.get_block(hash);
            if (!block) {
                return std::unexpected(
                    ApiError(api_error::Internal{"Block load error: " + block.error().message()}));
            }
            for (const auto& [slot, position] : members) {
                // The reference holds because history_ does not grow during this loop.
                Pending& pending = history_[slot];
                if (position >= block->transactions.size()) {
                    pending.skipped = true;
                    continue;
                }
                const Transaction& tx = block->transactions[position];
                pending.entry.timestamp = block->header.timestamp;
                pending.received = received_by(tx, account_);
                pending.spends = spends_of(tx, account_);
                // Kept so that a spend of these outputs by another of the account's transactions
                // is valued without reading the block again.
                outputs_.emplace(pending.entry.txid, output_values(tx));
            }
        }
        return {};
    }

    // The pool's transactions that pay or were signed by the account, in the pool's index
    // order (highest fee rate, then highest txid), without copying the pool.
    void add_pending() {
        // Pointers into the pool, so the pool must not change until the last loop has taken its
        // summaries.
        std::vector<std::pair<const node::MempoolEntry*, Hash256>> found;
        for (const auto& [txid, entry] : node_.mempool().entries()) {
            if (!listed_.contains(txid) && concerns(entry.tx, account_)) {
                found.emplace_back(&entry, txid);
            }
        }
        std::ranges::sort(found, [](const auto& a, const auto& b) {
            return std::tie(a.first->fee_rate, a.second) > std::tie(b.first->fee_rate, b.second);
        });
        for (const auto& [entry, txid] : found) {
            history_.push_back(Pending{{txid, std::nullopt, std::nullopt, 0},
                                       received_by(entry->tx, account_),
                                       spends_of(entry->tx, account_),
                                       false});
        }
    }

    // Values the spent outputs through the chain's transaction index; an output that cannot be
    // found (not confirmed, unreadable, out of range) counts nothing.
    std::vector<AddressTxEntry> finish() {
        // Has to run before the loop, since spent_value reads outputs_ and counts an absent
        // transaction as 0.
        load_spent_outputs();
        std::vector<AddressTxEntry> entries;
        entries.reserve(history_.size());
        for (auto& pending : history_) {
            if (pending.skipped) {
                continue;
            }
            std::uint64_t spent = 0;
            for (const auto& spend : pending.spends) {
                spent = runtime::saturating_add(spent, spent_value(spend));
            }
            // With an output of 100 spent and 30 paid back to the account, this gives 30 - 100 =
            // -70.
            pending.entry.value_change = signed_change(pending.received, spent);
            entries.push_back(pending.entry);
        }
        return entries;
    }

  private:
    static std::unexpected<ApiError> index_error(const node::StorageError& error) {
        return std::unexpected(ApiError(api_error::Internal{"Index error: " + error.message()}));
    }

    // Spends of transactions outside the account's own history: a spend of a confidential
    // output, whose transaction the address index does not list.
    void load_spent_outputs() {
        std::map<Hash256, std::vector<std::pair<Hash256, std::uint32_t>>> by_block;
        for (const auto& pending : history_) {
            for (const auto& spend : pending.spends) {
                // insert reports false for a txid already tried, so a transaction with several
                // spent outputs is located once, even when the lookup finds nothing.
                if (outputs_.contains(spend.txid) || !looked_up_.insert(spend.txid).second) {
                    continue;
                }
                auto location = storage_.get_tx_location(spend.txid);
                // Failures are passed over here and for the blocks below, unlike in add_confirmed:
                // they cost the value of a spend, not an entry of the history.
                if (location && *location) {
                    by_block[(*location)->block_hash].emplace_back(spend.txid,
                                                                   (*location)->tx_position);
                }
            }
        }
        for (const auto& [hash, members] : by_block) {
            auto block = storage_.get_block(hash);
            if (!block) {
                continue;
            }
            for (const auto& [txid, position] : members) {
                if (position < block->transactions.size()) {
                    outputs_.emplace(txid, output_values(block->transactions[position]));
                }
            }
        }
    }

    std::uint64_t spent_value(const Outpoint& spend) const {
        auto values = outputs_.find(spend.txid);
        // The index comes from the spending input and is checked against the outputs actually
        // read.
        if (values == outputs_.end() || spend.index >= values->second.size()) {
            return 0;
        }
        return values->second[spend.index];
    }

    // The builder holds references to the node, its storage and the account, so it must not
    // outlive them.
    const node::Node& node_;
    const node::Storage& storage_;
    const Hash256& account_;
    std::vector<Pending> history_;
    // Every txid of the address index, located or not: the pool's copies of them are left out.
    std::unordered_set<Hash256, node::Hash256Hasher> listed_;
    std::unordered_set<Hash256, node::Hash256Hasher> looked_up_;
    // The plain output values of the transactions read so far.
    std::unordered_map<Hash256, std::vector<std::uint64_t>, node::Hash256Hasher> outputs_;
};

}  // namespace

std::expected<std::vector<AddressTxEntry>, ApiError> address_history(
    const node::Node& node, const primitives::Hash256& account) {
    HistoryBuilder builder(node, account);
    // An error among the confirmed transactions ends the call, so no partial history is returned.
    if (auto confirmed = builder.add_confirmed(); !confirmed) {
        return std::unexpected(confirmed.error());
    }
    builder.add_pending();
    return builder.finish();
}

}  // namespace talyx::rpc::handlers
