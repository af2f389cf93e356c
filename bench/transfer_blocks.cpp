/*
 * Builds a devnet chain for benchmarks: funding blocks whose coinbases split the reward among many
 * senders, further blocks that let those coins mature, then blocks of signed one-input transfers
 * that spend them. The constructor does all this mining, taking each target from a chain state
 * that has already connected the parent. A coin and its sender share one running number, which is
 * how a transfer finds the key for its coin. The constructor leaves its node and kept chain state
 * at the last funding block, so the transfer blocks can still be applied to them.
 */
#include "transfer_blocks.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/policy.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/crypto/key_pair.hpp>
#include <talyx/node/genesis.hpp>

namespace talyx::bench {

using primitives::Amount;
using primitives::Block;
using primitives::Hash256;
using primitives::NetworkKind;
using primitives::Transaction;
using primitives::TxOutput;

namespace {

// The first nonce any core finds.
void mine_on_every_core(primitives::BlockHeader& header) {
    // hardware_concurrency may return 0, and there must be at least one searcher.
    const std::size_t parts = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> stop{false};
    std::mutex found_mutex;
    std::optional<primitives::BlockHeader> found;
    {
        // The end of this scope joins every thread. Only then is found read without the lock and
        // header, which the searchers copy from, overwritten.
        std::vector<std::jthread> searchers;
        for (std::size_t i = 0; i < parts; ++i) {
            searchers.emplace_back([&, i] {
                primitives::BlockHeader candidate = header;
                const consensus::NonceRange share = consensus::nonce_share(i, parts);
                std::uint32_t next = share.begin;
                while (!stop.load()) {
                    // Searches up to 65,536 nonces at a time, so that a thread notices stop soon
                    // after another has succeeded.
                    auto result = consensus::resume_nonce_search(candidate, next, 1u << 16, share);
                    if (result.found) {
                        // Two threads can succeed in the same round; the first to take the lock
                        // wins. stop is set only after found holds a header, so the dereference
                        // after the join has a value.
                        std::lock_guard lock(found_mutex);
                        if (!found) {
                            found = candidate;
                        }
                        stop = true;
                        return;
                    }
                    next = result.nonce;
                }
            });
        }
    }
    header = *found;
}

// The key of the n-th sender, made again from its seed when its transfer is signed, so that
// tens of thousands of senders are not all held at once.
crypto::KeyPair sender_key(std::size_t n) {
    std::vector<std::uint8_t> seed(32, 7);
    // Overwrites the first bytes of the seed with n, so each n has its own seed and gets the same
    // one again on a later call.
    std::memcpy(seed.data(), &n, sizeof n);
    return crypto::KeyPair::from_seed(seed).value();
}

}  // namespace

std::filesystem::path scratch(const std::string& name) {
    auto path = std::filesystem::temp_directory_path() / name;
    // Whatever an earlier run left is deleted, so a name must not be reused while a store in that
    // directory is still open.
    std::filesystem::remove_all(path);
    return path;
}

Transaction coinbase(std::vector<TxOutput> outputs, std::uint32_t height) {
    Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::coinbase;
    // The height makes coinbases with equal outputs differ from block to block.
    tx.nonce = height;
    tx.outputs = std::move(outputs);
    return tx;
}

Block mined(const Hash256& parent, std::uint32_t height, std::uint32_t bits,
            std::vector<Transaction> transactions) {
    Block block;
    block.header.version = 1;
    block.header.prev_block_hash = parent;
    block.header.timestamp =
        node::genesis::genesis_block(NetworkKind::devnet).header.timestamp + 30 * height;
    block.header.difficulty_target = bits;
    block.transactions = std::move(transactions);
    // The Merkle root must be in the header before mining, since the proof of work covers it; the
    // transactions must not change afterwards.
    block.header.merkle_root = consensus::merkle_root(block.transactions);
    mine_on_every_core(block.header);
    return block;
}

node::Node open_node(const std::string& name, std::uint64_t pool_bytes,
                     std::size_t verification_threads) {
    node::NodeConfig config;
    config.data_dir = scratch(name);
    config.network = NetworkKind::devnet;
    config.mempool_max_size = pool_bytes;
    config.mempool_max_count = kPoolEntries;
    config.verification_threads = verification_threads;
    return node::Node::open(config).value();
}

Hash256 tip(const node::Node& node) {
    return *node.chain_state().best_block_hash();
}

std::uint32_t next_height(const node::Node& node) {
    return *node.chain_state().best_height() + 1;
}

std::uint32_t next_bits(const node::Node& node, const Hash256& parent, std::uint32_t height) {
    return node.chain_state().next_difficulty_bits(parent, height).value();
}

Transaction fund(node::Node& node, const std::vector<Hash256>& owners) {
    std::uint32_t height = next_height(node);
    // Integer division: a remainder stays unclaimed, and owners must not be empty.
    Amount each = Amount::unchecked(consensus::block_reward(height).units() / owners.size());
    std::vector<TxOutput> outputs;
    for (const Hash256& owner : owners) {
        outputs.push_back(TxOutput{each, owner});
    }
    Transaction funding = coinbase(std::move(outputs), height);
    (void)node.process_block(
        mined(tip(node), height, next_bits(node, tip(node), height), {funding}), std::nullopt);
    return funding;
}

Transaction fund(node::Node& node, std::size_t count, const Hash256& owner) {
    return fund(node, std::vector(count, owner));
}

TransferBlocks::TransferBlocks(const std::string& name, std::size_t block_count,
                               std::size_t transfers)
    : name_(name), node_(open_node(name + "-blocks")) {
    auto storage = node::Storage::open(scratch(name + "-state")).value();
    state_.emplace(node::ChainState::open(std::move(storage), NetworkKind::devnet).value());
    (void)state_->init_genesis(node::genesis::genesis_block(NetworkKind::devnet));

    std::size_t senders = 0;
    std::vector<std::pair<Hash256, std::uint32_t>> coins;
    // Whole funding blocks are mined until there are enough coins, so some may be left over. Coin
    // k belongs to sender k because both are numbered in the same order.
    while (coins.size() < transfers * block_count) {
        std::vector<Hash256> owners;
        for (std::size_t i = 0; i < kOutputsPerFunding; ++i) {
            owners.push_back(sender_key(senders++).pubkey_hash());
        }
        Transaction funding = fund(node_, owners);
        funding_.push_back(node_.get_block(tip(node_)).value().value());
        (void)state_->connect_block(funding_.back());
        Hash256 funding_txid = funding.txid();
        for (std::uint32_t i = 0; i < kOutputsPerFunding; ++i) {
            coins.emplace_back(funding_txid, i);
        }
    }
    // Until the coins are mature enough for the pool.
    for (std::uint32_t i = 0; i < consensus::policy::kDevnetCoinbaseMaturity; ++i) {
        fund(node_, 1, kPayee);
        funding_.push_back(node_.get_block(tip(node_)).value().value());
        (void)state_->connect_block(funding_.back());
    }
    // The transfer blocks' targets follow the retarget of a chain state of their own.
    auto builder_storage = node::Storage::open(scratch(name + "-builder")).value();
    auto builder = node::ChainState::open(std::move(builder_storage), NetworkKind::devnet).value();
    (void)builder.init_genesis(node::genesis::genesis_block(NetworkKind::devnet));
    for (const Block& block : funding_) {
        (void)builder.connect_block(block);
    }
    // Each transfer leaves 100,000 units as a fee. The coin's value is worked out from the reward
    // at height 1, so this relies on the funding blocks having that same reward.
    std::uint64_t value = consensus::block_reward(1).units() / kOutputsPerFunding - 100'000;
    Hash256 parent = tip(node_);
    std::uint32_t height = next_height(node_);
    for (std::size_t b = 0; b < block_count; ++b, ++height) {
        std::vector<Transaction> transactions{
            coinbase({TxOutput{consensus::block_reward(height), kPayee}}, height)};
        for (std::size_t i = 0; i < transfers; ++i) {
            // With 270 transfers a block, transfer 5 of block 2 uses number 2 * 270 + 5 = 545 for
            // both coin and key, so no coin is spent twice.
            auto [txid, index] = coins[b * transfers + i];
            const crypto::KeyPair sender = sender_key(b * transfers + i);
            Transaction tx;
            tx.version = 1;
            tx.tx_type = primitives::TxType::transfer;
            tx.nonce = 1;
            tx.inputs.push_back(primitives::TxInput{txid, index, {}, sender.public_key()});
            tx.outputs.push_back(TxOutput{Amount::unchecked(value), kPayee});
            // Signed last, when the input, with its public key, and the output are in place and
            // the signature is still empty.
            tx.inputs[0].signature =
                sender.sign(tx.signing_hash(NetworkKind::devnet).bytes).value();
            transactions.push_back(std::move(tx));
        }
        // The builder must already have connected the parent to give this target, which is why
        // each block is connected to it before the next is mined.
        blocks_.push_back(mined(parent, height,
                                builder.next_difficulty_bits(parent, height).value(),
                                std::move(transactions)));
        (void)builder.connect_block(blocks_.back());
        parent = blocks_.back().hash();
    }
}

std::vector<Block> TransferBlocks::whole_chain() const {
    std::vector<Block> chain = funding_;
    chain.insert(chain.end(), blocks_.begin(), blocks_.end());
    return chain;
}

node::Node TransferBlocks::fresh_node(std::size_t verification_threads) const {
    // Each call uses the same directory, which open_node empties, so the node from an earlier call
    // must be gone by then. Only the funding is replayed, leaving the transfer blocks to the
    // caller.
    node::Node node = open_node(name_ + "-fresh", 300'000'000, verification_threads);
    for (const Block& block : funding_) {
        (void)node.process_block(block, std::nullopt);
    }
    return node;
}

}  // namespace talyx::bench
