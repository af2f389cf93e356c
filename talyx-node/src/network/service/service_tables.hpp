#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/shared_budget.hpp>
#include <talyx/runtime/async/mutex.hpp>
#include <talyx/runtime/async/rw_lock.hpp>
#include <talyx/runtime/locked.hpp>

#include "block_requests.hpp"
#include "invalid_tx_strikes.hpp"
#include "orphan_bursts.hpp"
#include "pending_tx_bytes.hpp"
#include "recent_hashes.hpp"
#include "relay_allowances.hpp"

namespace talyx::node::network {

inline constexpr char kServiceTarget[] = "talyx_node::network::service";
// How much of a refusal's text a ban's log line quotes.
inline constexpr std::size_t kBanReasonBytes = 120;

// When each hash was last announced, and the announcements in time order, so that forgetting the
// old ones looks only at those.
struct RelayTimes {
    using TimePoint = runtime::MonotonicClock::time_point;
    std::unordered_map<Hash256, TimePoint, Hash256Hasher> last;
    std::deque<std::pair<TimePoint, Hash256>> order;

    bool announced_since(const Hash256& hash, TimePoint since) const {
        auto found = last.find(hash);
        return found != last.end() && found->second > since;
    }
    // Records the announcement and forgets those `window` old or older.
    void record(const Hash256& hash, TimePoint now, std::chrono::steady_clock::duration window);
};

// A refused transaction's answer, good while the chain's tip stays where it was: a block can make
// a refused transaction valid. Whether the refusal was the sender's own fault goes with it, so
// that sending the same forgery again costs the same.
struct Refusal {
    Hash256 tip;
    message::Reject reject;
    bool senders_fault = false;

    std::size_t footprint() const {
        return reject.rejected_id.capacity() + reject.reason.capacity();
    }
};

// The service's changing state, each table behind its own lock. No two are held at once, and
// none while a message is sent; the plain-mutex ones never across a suspension.
struct NetworkService::Tables {
    using TimePoint = runtime::MonotonicClock::time_point;

    static constexpr std::size_t kSeenCapacity = 100'000;
    static constexpr std::size_t kRefusedBudgetBytes = 4 * 1024 * 1024;
    // Reading an answer of headers keeps a thread busy for a while; many peers asking at once
    // take no more threads than this, and the node's other work keeps the rest.
    static constexpr std::size_t kHeaderAnswersAtOnce = 2;

    // `seen_nonces`: the size of the community's table of chat nonces.
    explicit Tables(std::size_t seen_nonces) : relay_allowances(seen_nonces) {}

    // Transactions this service got admitted.
    runtime::async::RwLock<RecentHashes> seen_txs{kSeenCapacity};
    // Blocks found stored, or stored by this service.
    runtime::async::RwLock<RecentHashes> seen_blocks{kSeenCapacity};
    runtime::async::RwLock<RelayTimes> relayed;
    runtime::async::RwLock<std::unordered_map<PeerId, std::uint64_t>> fee_filters;
    // Touched for every block that arrives during sync, briefly and without suspending.
    runtime::Locked<BlockRequests> requests;
    // By the hash of the transaction's whole record: a txid leaves signatures out.
    runtime::async::Mutex<RecentMap<Refusal>> refused_txs{kRefusedBudgetBytes};
    runtime::async::Mutex<InvalidTxStrikes> tx_strikes;
    PendingTxBytes pending_txs;
    runtime::async::Mutex<OrphanBursts> orphan_bursts;
    SharedBudget header_answers{kHeaderAnswersAtOnce};
    runtime::Locked<RelayAllowances> relay_allowances;
};

}  // namespace talyx::node::network
