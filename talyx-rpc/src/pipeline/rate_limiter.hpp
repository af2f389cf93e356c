#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

namespace talyx::rpc {

// Whole UNIX seconds; tests hand in a clock they move themselves.
using UnixClock = std::function<std::uint64_t()>;

// Where a counted address came from. A loopback socket peer is this machine and goes uncounted;
// an address a local proxy forwarded is one of the proxy's clients, counted even when it reads
// as loopback.
enum class ClientSource { socket, forwarded };

// Requests per client address: 10 in a calendar second and 100 in a 60-second window; a client
// past either is refused for an hour. Loopback peers are not counted.
class RateLimiter {
  public:
    static constexpr std::uint32_t kPerSecond = 10;
    static constexpr std::uint32_t kPerMinute = 100;
    static constexpr std::uint64_t kMinuteWindow = 60;
    static constexpr std::uint64_t kBanSeconds = 3600;
    static constexpr std::size_t kMaxClients = 100'000;

    explicit RateLimiter(UnixClock clock, std::size_t max_clients = kMaxClients);

    // Nothing when admitted, else the refusal's text.
    std::optional<std::string> check(const boost::asio::ip::address& client,
                                     ClientSource source = ClientSource::socket);

    // Forgets the clients whose ban and minute window have both run out: counting such a client
    // again starts where a new one does. Returns how many were forgotten.
    std::size_t evict_idle();

    std::size_t size() const;

  private:
    struct Entry {
        std::optional<std::uint64_t> ban_until;
        std::uint64_t second_window_start;
        std::uint64_t minute_window_start;
        std::uint32_t second_count = 0;
        std::uint32_t minute_count = 0;
    };

    static bool idle(const Entry& entry, std::uint64_t now);
    std::size_t evict_idle_locked(std::uint64_t now);

    UnixClock clock_;
    std::size_t max_clients_;
    mutable std::mutex mutex_;
    std::unordered_map<boost::asio::ip::address, Entry> entries_;
    // A full table is swept at most once a second, so a flood of new addresses cannot make
    // every request pay for a sweep.
    std::optional<std::uint64_t> last_full_sweep_;
};

}  // namespace talyx::rpc
