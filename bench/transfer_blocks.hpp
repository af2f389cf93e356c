#pragma once

// Devnet chains for the benchmarks: mined blocks, coinbases that fund many owners, and blocks
// full of signed one-input transfers spending them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <talyx/node/node.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::bench {

inline const primitives::Hash256 kPayee{{7}};
// A coinbase of this many outputs stays under the transaction size limit.
inline constexpr std::size_t kOutputsPerFunding = 1'700;
inline constexpr std::size_t kPoolEntries = 50'000;

// An empty directory of that name under the system's temporary directory.
std::filesystem::path scratch(const std::string& name);

primitives::Transaction coinbase(std::vector<primitives::TxOutput> outputs, std::uint32_t height);

// Mined on every core: above height 60 the retarget holds devnet blocks to the network's general
// limit, about 2^24 hashes each.
primitives::Block mined(const primitives::Hash256& parent, std::uint32_t height, std::uint32_t bits,
                        std::vector<primitives::Transaction> transactions);

node::Node open_node(const std::string& name, std::uint64_t pool_bytes = 300'000'000,
                     std::size_t verification_threads = 0);

primitives::Hash256 tip(const node::Node& node);
std::uint32_t next_height(const node::Node& node);
std::uint32_t next_bits(const node::Node& node, const primitives::Hash256& parent,
                        std::uint32_t height);

// Connects a block whose coinbase pays one equal output to each owner; returns the coinbase.
primitives::Transaction fund(node::Node& node, const std::vector<primitives::Hash256>& owners);
// Connects a block whose coinbase pays count equal outputs to owner; returns the coinbase.
primitives::Transaction fund(node::Node& node, std::size_t count, const primitives::Hash256& owner);

// `block_count` blocks of `transfers` signed transfers, each on the one before, the funding
// blocks they spend, and the chain state and node that the funding blocks extend. Every transfer
// has its own sender, so that the pool can take a whole block's transfers at once. The scratch
// directories are named after `name`.
class TransferBlocks {
  public:
    TransferBlocks(const std::string& name, std::size_t block_count, std::size_t transfers);

    node::Node& node() { return node_; }
    node::ChainState& state() { return *state_; }
    const std::vector<primitives::Block>& blocks() const { return blocks_; }
    // The funding blocks and then the transfer blocks: everything a fresh node needs.
    std::vector<primitives::Block> whole_chain() const;

    // A node of its own on the funding blocks, checking signatures on this many threads.
    node::Node fresh_node(std::size_t verification_threads) const;

  private:
    std::string name_;
    node::Node node_;
    std::optional<node::ChainState> state_;
    std::vector<primitives::Block> funding_;
    std::vector<primitives::Block> blocks_;
};

}  // namespace talyx::bench
