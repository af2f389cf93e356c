// Mines the devnet chains that tests and benchmarks replay (see
// testing/include/talyx/testing/mined_chain.hpp).
//
//   mine_devnet_chain <out> <count>
//       a main chain of count blocks on the genesis block; an existing <out> is continued
//   mine_devnet_chain <out> <count> <main> <fork-height> <payee-byte>
//       a branch of count blocks on block <fork-height> of the main chain in <main>, paying
//       another account
//
// Blocks follow each other 30 seconds apart and carry the target the retarget asks for. Every
// core searches at once, each on its own timestamp offset, since a search always starts at nonce 0.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <talyx/consensus/mining.hpp>
#include <talyx/node/genesis.hpp>
#include <talyx/node/state.hpp>
#include <talyx/testing/mined_chain.hpp>
#include <talyx/testing/temp_dir.hpp>

namespace {

using namespace talyx;
using node::testing::MinedHeader;
using primitives::Block;
using primitives::Hash256;

constexpr std::uint64_t kChunk = std::uint64_t{1} << 22;
constexpr std::uint32_t kSpacing = 30;

MinedHeader search(const Block& candidate, std::uint32_t height) {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> found{false};
    std::mutex mutex;
    MinedHeader result;
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint32_t round = 0; !found.load(); ++round) {
                primitives::BlockHeader header = candidate.header;
                header.timestamp += t + threads * round;
                if (!consensus::mine_nonce(header, kChunk).found) {
                    continue;
                }
                std::lock_guard lock(mutex);
                if (!found.exchange(true)) {
                    result = MinedHeader{height, header.timestamp, header.difficulty_target,
                                         header.nonce};
                }
            }
        });
    }
    workers.clear();
    return result;
}

int usage() {
    std::cerr << "usage: mine_devnet_chain <out> <count> [<main> <fork-height> <payee-byte>]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 6) {
        return usage();
    }
    const std::filesystem::path out_path = argv[1];
    const auto count = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));

    talyx::testing::TempDir dir;
    auto state = node::ChainState::open(node::Storage::open(dir.path()).value(),
                                        primitives::NetworkKind::devnet)
                     .value();
    const Block genesis = node::genesis::genesis_block(primitives::NetworkKind::devnet);
    if (!state.init_genesis(genesis)) {
        return 1;
    }
    Hash256 payee = node::testing::mined_chain_payee();
    std::vector<Block> prefix;
    if (argc == 6) {
        auto fork_height = std::strtoul(argv[4], nullptr, 10);
        prefix = node::testing::load_mined_chain(argv[3], fork_height);
        payee = node::testing::mined_chain_payee(
            static_cast<std::uint8_t>(std::strtoul(argv[5], nullptr, 0)));
    } else if (std::filesystem::exists(out_path)) {
        prefix = node::testing::load_mined_chain(out_path);
    }
    for (const Block& block : prefix) {
        if (!state.connect_block(block)) {
            std::cerr << "the prefix does not connect\n";
            return 1;
        }
    }
    std::ofstream out(out_path, argc == 6 ? std::ios::trunc : std::ios::app);
    Block tip = prefix.empty() ? genesis : prefix.back();
    for (std::uint32_t mined = 0; mined < count; ++mined) {
        const std::uint32_t height = *state.best_height() + 1;
        const Hash256 parent = tip.hash();
        MinedHeader wanted{height, tip.header.timestamp + kSpacing,
                           state.next_difficulty_bits(parent, height).value(), 0};
        MinedHeader found = search(node::testing::mined_chain_block(parent, wanted, payee), height);
        Block block = node::testing::mined_chain_block(parent, found, payee);
        if (!state.connect_block(block)) {
            std::cerr << "block " << height << " does not connect\n";
            return 1;
        }
        node::testing::write_mined_header(out, found);
        out.flush();
        tip = std::move(block);
        if (height % 100 == 0) {
            std::cerr << "height " << height << '\n';
        }
    }
    return 0;
}
