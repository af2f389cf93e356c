#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include <talyx/runtime/async/task.hpp>

#include "server/connection_limits.hpp"

namespace talyx::rpc {

class ConnectionTable;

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
    // Bytes of a request arrived: still reclaimable until the request is whole, judged from now.
    // False when the connection was reclaimed meanwhile: it has to end.
    bool reading();
    // The request is whole: while it is handled and answered, the connection is not reclaimed.
    // False when it was reclaimed meanwhile: it has to end.
    bool handling();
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
// has gone longest without progress among those waiting for a request or still receiving one;
// one whose request is being handled or answered is never taken.
class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
  public:
    static std::shared_ptr<ConnectionTable> create(const ConnectionLimits& limits);

    // A place for a new connection from `client`, waiting for its first request; nothing when its
    // address holds all it may, or when every place is taken and none of them may be reclaimed.
    // A reclaimed connection no longer counts, and its task is stopped.
    std::optional<ConnectionSlot> admit(const boost::asio::ip::address& client);

    // The task stopped when its connection is reclaimed; one reclaimed already is stopped at once.
    // A task that has already ended has given its place back: its handle is let go.
    void attach(std::uint64_t id, runtime::async::TaskHandle<void> task);

    void abort_all();

    std::size_t plain_connections() const;
    std::size_t held_by(const boost::asio::ip::address& client) const;

  private:
    friend class ConnectionSlot;
    enum class State { reclaimable, handling, streaming, reclaimed };
    // The id of every reclaimable connection by the mark of its last progress: the longest
    // without progress first.
    using Reclaimable = std::map<std::uint64_t, std::uint64_t>;
    struct Entry {
        boost::asio::ip::address client;
        State state = State::reclaimable;
        // Its last progress, in the table's own order: its key in `reclaimable_` while it is there.
        std::uint64_t progressed = 0;
        // Its node of `reclaimable_` while it is out of it, so that a request allocates nothing.
        Reclaimable::node_type parked{};
        std::optional<runtime::async::TaskHandle<void>> task{};
    };
    using Entries = std::map<std::uint64_t, Entry>;

    explicit ConnectionTable(const ConnectionLimits& limits);

    bool progressed(std::uint64_t id);
    bool handling(std::uint64_t id);
    void streaming(std::uint64_t id);
    void remove(std::uint64_t id);

    // Each under the lock.
    void mark_progress(Entry& entry);
    void park(Entry& entry);
    void uncount(const Entry& entry);
    std::optional<runtime::async::TaskHandle<void>> reclaim_least_progressed();

    const std::size_t max_connections_;
    const std::size_t max_per_address_;
    const std::size_t max_per_loopback_address_;
    mutable std::mutex mutex_;
    Entries entries_;
    Reclaimable reclaimable_;
    // Only addresses that hold a counted connection.
    std::map<boost::asio::ip::address, std::size_t> per_address_;
    std::size_t plain_ = 0;
    std::uint64_t next_id_ = 0;
    std::uint64_t next_mark_ = 0;
};

}  // namespace talyx::rpc
