#pragma once

// A devnet chain whose proof of work was found once, by bench/tools/mine_devnet_chain, and kept
// as one "height timestamp bits nonce" line per block. Above height 60 the retarget holds devnet
// blocks to the network's limit, about 2^24 hashes each, so tests and benchmarks that need a node
// to accept many real blocks rebuild them from these lines instead of mining.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/consensus/reward.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/primitives/block.hpp>

namespace talyx::node::testing {

// What the miner found for one block.
struct MinedHeader {
    std::uint32_t height = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t bits = 0;
    std::uint32_t nonce = 0;
};

// The main chain pays this account; a branch mined beside it pays another, so that its blocks
// differ from the main chain's at the same heights.
inline primitives::Hash256 mined_chain_payee(std::uint8_t byte = 0x5a) {
    primitives::Hash256 payee;
    payee.bytes.fill(byte);
    return payee;
}

// The block a line stands for: a coinbase paying the whole reward to payee, on parent.
inline primitives::Block mined_chain_block(const primitives::Hash256& parent,
                                           const MinedHeader& mined,
                                           const primitives::Hash256& payee) {
    primitives::Transaction coinbase;
    coinbase.version = 1;
    coinbase.tx_type = primitives::TxType::coinbase;
    coinbase.nonce = mined.height;
    coinbase.outputs.push_back(primitives::TxOutput{consensus::block_reward(mined.height), payee});
    primitives::Block block;
    block.header.version = 1;
    block.header.prev_block_hash = parent;
    block.header.timestamp = mined.timestamp;
    block.header.difficulty_target = mined.bits;
    block.header.nonce = mined.nonce;
    block.transactions.push_back(std::move(coinbase));
    block.header.merkle_root = consensus::merkle_root(block.transactions);
    return block;
}

inline void write_mined_header(std::ostream& out, const MinedHeader& mined) {
    out << mined.height << ' ' << mined.timestamp << ' ' << mined.bits << ' ' << mined.nonce
        << '\n';
}

// Lines starting with '#' are comments.
inline std::vector<MinedHeader> read_mined_headers(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::vector<MinedHeader> headers;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::istringstream fields(line);
        MinedHeader mined;
        if (!(fields >> mined.height >> mined.timestamp >> mined.bits >> mined.nonce)) {
            throw std::runtime_error("malformed line in " + path.string() + ": " + line);
        }
        headers.push_back(mined);
    }
    return headers;
}

// At most `count` blocks of the file, each on the one before, the first on parent.
inline std::vector<primitives::Block> load_mined_blocks(const std::filesystem::path& path,
                                                        const primitives::Hash256& parent,
                                                        const primitives::Hash256& payee,
                                                        std::size_t count = SIZE_MAX) {
    std::vector<primitives::Block> blocks;
    primitives::Hash256 previous = parent;
    for (const MinedHeader& mined : read_mined_headers(path)) {
        if (blocks.size() == count) {
            break;
        }
        blocks.push_back(mined_chain_block(previous, mined, payee));
        previous = blocks.back().hash();
    }
    return blocks;
}

// The main chain on the devnet genesis block.
inline std::vector<primitives::Block> load_mined_chain(const std::filesystem::path& path,
                                                       std::size_t count = SIZE_MAX) {
    return load_mined_blocks(path, genesis::genesis_block(primitives::NetworkKind::devnet).hash(),
                             mined_chain_payee(), count);
}

}  // namespace talyx::node::testing
