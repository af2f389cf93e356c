#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace talyx::node::network {

// The bytes of peers' transactions between their arrival and the end of their checks. When
// checks queue up (signatures wait for cores, admissions for the write lock), the transactions
// past the budget are dropped rather than held: memory stays bounded however many peers send.
class PendingTxBytes {
  public:
    static constexpr std::size_t kDefaultBudget = 16 * 1024 * 1024;

    explicit PendingTxBytes(std::size_t budget = kDefaultBudget) : budget_(budget) {}

    // Holds its bytes until it goes.
    class Reservation {
      public:
        Reservation(PendingTxBytes& owner, std::size_t bytes) : owner_(&owner), bytes_(bytes) {}
        Reservation(Reservation&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_) {}
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() {
            if (owner_ != nullptr) {
                owner_->held_.fetch_sub(bytes_, std::memory_order_relaxed);
            }
        }

      private:
        PendingTxBytes* owner_;
        std::size_t bytes_;
    };

    // None when the bytes would take the total past the budget.
    std::optional<Reservation> reserve(std::size_t bytes) {
        std::size_t held = held_.load(std::memory_order_relaxed);
        do {
            if (bytes > budget_ - std::min(held, budget_)) {
                return std::nullopt;
            }
        } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        return std::optional<Reservation>(std::in_place, *this, bytes);
    }

    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

  private:
    std::size_t budget_;
    std::atomic<std::size_t> held_{0};
};

}  // namespace talyx::node::network
