#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include <talyx/node/network/peer.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/drop_tally.hpp>
#include <talyx/runtime/token_bucket.hpp>

namespace talyx::node::network {

// What peers may have the node judge and pass on of the community's traffic. Each connection has
// an allowance for chat lines, ban votes and username claims together, and all connections
// together one for chat lines; a message past either is dropped before it is judged, so it is
// neither relayed nor held in any table. Every message counts, whatever the community would make
// of it: a flood of lines that are refused costs as much as one of lines that are taken.
class RelayAllowances {
  public:
    using TimePoint = runtime::MonotonicClock::time_point;

    static constexpr double kPerConnectionPerSecond = 2;
    static constexpr double kPerConnectionBurst = 20;
    // Connections remembered at most before those whose allowance has refilled, which a new one
    // starts with anyway, are forgotten.
    static constexpr std::size_t kMaxConnections = 10'000;
    static constexpr std::chrono::minutes kReportInterval{1};

    // The chat lines of an hour at the node-wide rate, with its burst, fill at most nine tenths
    // of the community's table of nonces (`seen_nonces` of them), so that none is forgotten
    // within its hour however many connections come and go; the rest is left to lines sent
    // through the node's own HTTP interface.
    explicit RelayAllowances(std::size_t seen_nonces);

    // Chat lines count against the node-wide allowance too.
    enum class Kind : std::uint8_t { chat_line, vote_or_claim };

    struct Refusal {
        // Past the allowance of all connections together rather than the sender's own.
        bool node_wide = false;
        // The drops to report now, if it is time (see runtime::DropTally).
        std::optional<std::uint64_t> report;
    };

    // Counts one message from `peer`; nothing when it is allowed.
    std::optional<Refusal> take(PeerId peer, Kind kind, TimePoint now);
    void forget(PeerId peer);

    std::size_t connections() const { return connections_.size(); }

  private:
    struct Connection {
        runtime::TokenBucket bucket;
        runtime::DropTally drops{kReportInterval};
    };

    Connection& connection(PeerId peer, TimePoint now);

    std::unordered_map<PeerId, Connection> connections_;
    runtime::TokenBucket chat_lines_;
    runtime::DropTally chat_line_drops_{kReportInterval};
};

}  // namespace talyx::node::network
