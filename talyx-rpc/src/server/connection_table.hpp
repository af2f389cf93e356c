#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <talyx/runtime/async/detail/wait_queue.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/clock.hpp>

#include "server/connection_limits.hpp"

namespace talyx::rpc {

class ConnectionTable;

// How a request handled in turn came to be handled, if it was.
enum class TurnTaken { reclaimed, at_once, after_waiting };

// An admitted connection's place, held by its task: it reports what the connection is doing, and
// destroying it gives the place back. Move-only.
class ConnectionSlot {
  public:
    ConnectionSlot(ConnectionSlot&& other) noexcept;
    ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;
    ~ConnectionSlot();

    std::uint64_t id() const { return id_; }
    // Its answer is sent: waiting for the next request, it may be reclaimed.
    void waiting();
    // Bytes of a request's head arrived: still reclaimable until the request is whole, judged from
    // now. False when the connection was reclaimed meanwhile: it has to end.
    bool reading();
    // Bytes of a request's body arrived: judged from now, and while the body arrives steadily,
    // reclaimed only after every connection that does not receive one so.
    bool receiving_body(std::size_t bytes);
    // The request is whole: while it is handled, the connection is not reclaimed.
    // False when it was reclaimed meanwhile: it has to end.
    bool handling();
    // The request is whole and its route's answer may be large: waits its turn, first come first
    // served, until the answers' budget has room for the largest answer `route` has given, then
    // counts that much against it while the request is handled. Reclaimable while it waits: then
    // it has to end.
    boost::asio::awaitable<TurnTaken> handling_in_turn(std::string_view route);
    // The answer of a request handled in turn holds `bytes`: they count instead of the estimate.
    void built(std::size_t bytes);
    // Its answer, holding `held_bytes`, is being sent: reclaimable again, judged by what its client
    // takes, and counted against the answers' budget until it waits again.
    bool sending(std::size_t held_bytes);
    // Its client took bytes of the answer.
    bool took();
    // Turned into an event stream: it leaves the count of plain connections for good and is never
    // reclaimed, but still counts against its address.
    void streaming();

  private:
    friend class ConnectionTable;
    ConnectionSlot(std::shared_ptr<ConnectionTable> table, std::uint64_t id);

    std::shared_ptr<ConnectionTable> table_;
    std::uint64_t id_ = 0;
};

// The open connections: at most `max_connections` plain ones, and at most the per-address bound
// from one client address (the socket's peer, an IPv4 client of a "[::]" listener under its IPv4
// address). When every plain place is taken, the newcomer takes the place of the connection that
// has gone longest without progress among those waiting for a request or their turn, receiving
// one or having their answer taken: bytes arriving, or bytes of its answer taken, are progress. A
// request whose body arrives steadily is taken only when no other may be; one being handled never
// is. Answers, from the handler on for routes whose answers may be large, hold at most
// `max_answer_bytes_held` in all: a request that does not fit waits its turn, and the connection
// whose client has gone longest without taking any of its answer is reclaimed for it, but never
// one whose client took bytes within the last `reader_grace`; a reclaimed answer counts until its
// task has let it go.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Above TCP's least retransmission time-out, so a steady reader on a lossy link keeps its
    // answer, yet short so that a client that never reads holds the turn of a large answer briefly.
    static constexpr std::chrono::milliseconds reader_grace{500};

    static std::shared_ptr<ConnectionTable> create(const ConnectionLimits& limits,
                                                   Clock clock = runtime::monotonic_now);

    // A place for a new connection from `client`, waiting for its first request; nothing when its
    // address holds all it may, or when every place is taken and none of them may be reclaimed.
    // A reclaimed connection no longer counts, and its task is stopped.
    std::optional<ConnectionSlot> admit(const boost::asio::ip::address& client);

    // Reclaims the connection a newcomer to a full table would replace, when the process has run
    // out of descriptors before the table filled. False when none may be reclaimed.
    bool make_room();

    // The task stopped when its connection is reclaimed; one reclaimed already is stopped at once.
    // A task that has already ended has given its place back: its handle is let go.
    void attach(std::uint64_t id, runtime::async::TaskHandle<void> task);

    void abort_all();

    std::size_t plain_connections() const;
    std::size_t held_by(const boost::asio::ip::address& client) const;
    // Of the answers being sent, and of those whose connections were reclaimed and are not yet
    // let go.
    std::size_t answer_bytes_held() const;
    // Requests waiting their turn.
    std::size_t waiting_turns() const;

  private:
    friend class ConnectionSlot;
    enum class State { receiving, steady, queued, handling, sending, streaming, reclaimed };
    // The ids of the connections in one state by their key: for those receiving or sending, the
    // mark of their last progress; for steady bodies, the end of their steadiness. The first is
    // reclaimed first.
    using Tier = std::map<std::uint64_t, std::uint64_t>;
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Entry {
        boost::asio::ip::address client;
        State state = State::receiving;
        // Its last progress, in the table's own order.
        std::uint64_t progressed = 0;
        // Its node's key in the tier of its state.
        std::uint64_t key = 0;
        // When its body stops counting as steady unless more of it arrives.
        TimePoint steady_until{};
        // Its answer's, or while it is handled in turn, the estimate of it.
        std::size_t answer_bytes = 0;
        // When its client last took bytes of its answer.
        TimePoint took_at{};
        // While it waits its turn: its place in the queue and where it is woken.
        std::uint64_t ticket = 0;
        std::unique_ptr<runtime::async::detail::WaitQueue> turn{};
        // The route of the request handled in turn, whose answers' sizes it learns.
        std::string_view route{};
        // Its tier's node while it is in none, so that a request allocates nothing.
        Tier::node_type parked{};
        std::optional<runtime::async::TaskHandle<void>> task{};
    };
    using Woken = runtime::async::detail::WaitQueue::Woken;
    // What the head of the queue does when the answers leave no room.
    struct Turn {
        bool started = false;
        // When the oldest reader may be reclaimed, if one may be soon.
        std::optional<std::chrono::steady_clock::duration> recheck_in{};
    };
    using Entries = std::map<std::uint64_t, Entry>;

    ConnectionTable(const ConnectionLimits& limits, Clock clock);

    bool reading(std::uint64_t id);
    void waiting(std::uint64_t id);
    bool receiving_body(std::uint64_t id, std::size_t bytes);
    bool handling(std::uint64_t id);
    boost::asio::awaitable<TurnTaken> handling_in_turn(std::uint64_t id, std::string_view route);
    void built(std::uint64_t id, std::size_t bytes);
    void wake(std::uint64_t id);
    bool sending(std::uint64_t id, std::size_t held_bytes);
    bool took(std::uint64_t id);
    void streaming(std::uint64_t id);
    void remove(std::uint64_t id);

    // Each under the lock.
    Entry* live(std::uint64_t id);
    Tier* tier(State state);
    void move_to(Entry& entry, State state);
    void progress_to(Entry& entry, State state);
    void demote_expired_steady_bodies();
    std::optional<std::uint64_t> least_progressed();
    void uncount(Entry& entry);
    Turn take_turn(std::uint64_t id, Entry& entry, Woken& woken,
                   std::optional<runtime::async::TaskHandle<void>>& reclaimed);
    std::size_t estimate_of(std::string_view route) const;
    void wake_head(Woken& woken);
    std::optional<runtime::async::TaskHandle<void>> reclaim(std::uint64_t id, Woken& woken);

    const std::size_t max_connections_;
    const std::size_t max_per_address_;
    const std::size_t max_per_loopback_address_;
    const std::uint64_t steady_body_bytes_per_second_;
    const std::chrono::steady_clock::duration steady_body_window_;
    const std::size_t max_answer_bytes_held_;
    const Clock clock_;
    mutable std::mutex mutex_;
    Entries entries_;
    Tier receiving_;
    Tier steady_;
    Tier sending_;
    // Those waiting their turn, by ticket: the first is the head.
    std::map<std::uint64_t, std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    // The largest answer each route handled in turn has given.
    std::map<std::string_view, std::size_t> largest_answers_;
    // Only addresses that hold a counted connection.
    std::map<boost::asio::ip::address, std::size_t> per_address_;
    std::size_t plain_ = 0;
    std::size_t answer_bytes_ = 0;
    std::size_t reclaimed_answer_bytes_ = 0;
    std::uint64_t next_id_ = 0;
    std::uint64_t next_mark_ = 0;
};

}  // namespace talyx::rpc
