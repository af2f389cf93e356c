#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>

namespace talyx::rpc::ws {

class WsConnectionLimiter;

// One admitted stream; destroying it gives the admission back, so that every way out of a
// stream releases exactly once. Move-only.
class WsAdmission {
  public:
    WsAdmission(WsAdmission&& other) noexcept = default;
    WsAdmission& operator=(WsAdmission&& other) noexcept;
    WsAdmission(const WsAdmission&) = delete;
    WsAdmission& operator=(const WsAdmission&) = delete;
    ~WsAdmission();

  private:
    friend class WsConnectionLimiter;
    WsAdmission(std::shared_ptr<WsConnectionLimiter> limiter, boost::asio::ip::address client);

    std::shared_ptr<WsConnectionLimiter> limiter_;
    boost::asio::ip::address client_;
};

// Bounds the open event streams, in all and per client address (the socket's peer: no proxy
// header and no exemption, loopback included). Both counts change together under one lock, so
// concurrent upgrades never pass either bound. Nothing waits while the lock is held.
class WsConnectionLimiter : public std::enable_shared_from_this<WsConnectionLimiter> {
  public:
    static constexpr std::size_t kMaxTotal = 1000;
    static constexpr std::size_t kMaxPerIp = 5;

    static std::shared_ptr<WsConnectionLimiter> create(std::size_t max_total = kMaxTotal,
                                                       std::size_t max_per_ip = kMaxPerIp);

    // An admission, or nothing when either bound is reached.
    std::optional<WsAdmission> try_acquire(const boost::asio::ip::address& client);

    std::size_t total() const;
    std::size_t held_by(const boost::asio::ip::address& client) const;

  private:
    friend class WsAdmission;
    WsConnectionLimiter(std::size_t max_total, std::size_t max_per_ip);
    void release(const boost::asio::ip::address& client);

    const std::size_t max_total_;
    const std::size_t max_per_ip_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    // Only addresses holding at least one admission; at most max_total entries.
    std::map<boost::asio::ip::address, std::size_t> per_ip_;
};

}  // namespace talyx::rpc::ws
