#pragma once

#include <mutex>
#include <utility>

namespace talyx::runtime {

// A value behind a plain mutex, for tables that are held briefly and never across a suspension.
// Unlike the asynchronous mutex, a released lock is not handed to the next waiter through its
// executor, so a burst of short users does not queue behind thread wake-ups.
template <typename T>
class Locked {
  public:
    class Guard {
      public:
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }

      private:
        friend class Locked;
        Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    template <typename... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    Guard lock() { return Guard(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_;
};

}  // namespace talyx::runtime
