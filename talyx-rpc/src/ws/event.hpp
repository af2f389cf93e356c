#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/runtime/async/broadcast.hpp>

namespace talyx::rpc::ws {

// What a "new_tx" event tells of one transaction.
struct WsTxSummary {
    std::string txid;  // 64 lower-case hex digits
    std::uint64_t input_count = 0;
    std::uint64_t output_count = 0;
    std::uint64_t total_output = 0;  // saturates instead of wrapping
    bool operator==(const WsTxSummary&) const = default;
};

WsTxSummary tx_summary(const primitives::Hash256& txid, const primitives::Transaction& tx);

// One event as the compact JSON text {"type":...,"data":...} that every stream sends: written
// once when published, shared by all the streams it reaches.
struct WsEvent {
    std::shared_ptr<const std::string> text;
};

WsEvent new_block_event(const primitives::Block& block);
WsEvent new_tx_event(const WsTxSummary& summary);

inline constexpr std::size_t kEventCapacity = 256;

using EventSender = runtime::async::BroadcastSender<WsEvent>;
using EventReceiver = runtime::async::BroadcastReceiver<WsEvent>;

}  // namespace talyx::rpc::ws
