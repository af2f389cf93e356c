// The frame of a 1 MB block message, encoded and decoded, beside a copy of the same bytes into a
// new buffer; and one block broadcast to 100 ready peers, which encodes once and queues the same
// frame for each, beside a hundred memcpys of the frame (what copying per peer would cost).

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/peer_manager.hpp>

namespace {

using namespace talyx;
using namespace talyx::node::network;

// Three benchmarks time single-frame work (encode, decode, plain copy) and two time the fan-out to
// many peers. They share one message and the one frame encoded from it, each built on first use
// and kept for the life of the process, so the figures refer to the same bytes. The broadcast runs
// as a coroutine on a local io_context: it registers peers, takes them through the handshake, then
// alternates one broadcast with one drain of the queues.
constexpr std::size_t kBlockBytes = 1 << 20;
constexpr std::size_t kPeers = 100;

NetworkMessage megabyte_block() {
    primitives::Transaction coinbase;
    coinbase.tx_type = primitives::TxType::coinbase;
    coinbase.nonce = 1;
    primitives::ConfidentialTxOutput padding;
    // Nearly all of the message is this single byte vector, 1 << 20 = 1,048,576 bytes, so the
    // frame comes out slightly larger than kBlockBytes. Rates are therefore computed from the
    // frame's real size.
    padding.range_proof_bytes.assign(kBlockBytes, 0x5a);
    coinbase.confidential_outputs.push_back(std::move(padding));
    primitives::Block block;
    block.transactions.push_back(std::move(coinbase));
    return message::Block{std::move(block)};
}

const NetworkMessage& block_message() {
    static const NetworkMessage message = megabyte_block();
    return message;
}

const FrameBytes& block_frame() {
    static const FrameBytes frame = encode(block_message()).value();
    return frame;
}

void BM_EncodeBlockFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto frame = encode(block_message());
        benchmark::DoNotOptimize(frame);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_frame().size()));
}
BENCHMARK(BM_EncodeBlockFrame);

void BM_DecodeBlockFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto message = decode(block_frame());
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_frame().size()));
}
BENCHMARK(BM_DecodeBlockFrame);

void BM_BaselineCopyFrame(benchmark::State& state) {
    const FrameBytes& frame = block_frame();
    for (auto _ : state) {
        // The vector is constructed anew in each iteration, so its allocation is part of the
        // measured cost.
        FrameBytes copy(frame.begin(), frame.end());
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block_frame().size()));
}
BENCHMARK(BM_BaselineCopyFrame);

boost::asio::awaitable<void> broadcast_rounds(benchmark::State& state) {
    auto executor = co_await boost::asio::this_coro::executor;
    PeerManager manager("talyx-dev-1");
    std::vector<std::shared_ptr<OutboundQueue>> queues;
    for (std::size_t i = 0; i < kPeers; ++i) {
        SocketAddress address{Ipv4{{10, 0, static_cast<std::uint8_t>(i), 1}}, 9000, 0, 0};
        auto id = (co_await manager.register_peer(address, false)).value();
        // The queue is held here as well as handed to the manager, so that the timed loop can
        // drain it.
        queues.push_back(std::make_shared<OutboundQueue>(executor));
        (void)co_await manager.set_sender(id, PeerSender{queues.back(), [] {}});
        (void)co_await manager.handle_handshake_message(id, new_version("talyx-dev-1", 0));
        (void)co_await manager.handle_handshake_message(id, message::VerAck{});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(co_await manager.broadcast(block_message()));
        // The writers' side: take each peer's frame off its queue.
        for (auto& queue : queues) {
            // One frame is taken per queue per broadcast, so the queues don't grow from one
            // iteration to the next. The draining is inside the measured time.
            benchmark::DoNotOptimize(co_await queue->next());
        }
    }
}

void BM_BroadcastBlockTo100Peers(benchmark::State& state) {
    boost::asio::io_context context;
    boost::asio::co_spawn(context, broadcast_rounds(state), boost::asio::detached);
    // Runs the coroutine to its end before returning, which keeps its reference to state valid.
    context.run();
}
BENCHMARK(BM_BroadcastBlockTo100Peers)->Unit(benchmark::kMicrosecond);

void BM_BaselineMemcpyFrame100Times(benchmark::State& state) {
    const FrameBytes& frame = block_frame();
    // Allocated once outside the loop, so only the copying is timed.
    FrameBytes copy(frame.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPeers; ++i) {
            std::memcpy(copy.data(), frame.data(), frame.size());
            benchmark::ClobberMemory();
        }
    }
}
BENCHMARK(BM_BaselineMemcpyFrame100Times)->Unit(benchmark::kMicrosecond);

}  // namespace
