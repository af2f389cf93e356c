#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::runtime::async {

namespace async_error {

// The task was aborted through its handle before it finished.
struct Cancelled {
    static constexpr std::string_view debug_name = "Cancelled";
    std::string message() const { return "task was cancelled"; }
    bool operator==(const Cancelled&) const = default;
};

// The task or blocking job panicked or ended with another exception: `what` is its text and
// `location` where it was raised ("<unknown>" for an exception that was not a panic).
struct Failed {
    static constexpr std::string_view debug_name = "Failed";
    std::string what;
    std::string location;
    auto debug_values() const { return std::tie(what, location); }
    std::string message() const { return "task failed: " + what; }
    bool operator==(const Failed&) const = default;
};

// The deadline passed before the operation finished.
struct TimedOut {
    static constexpr std::string_view debug_name = "TimedOut";
    std::string message() const { return "operation timed out"; }
    bool operator==(const TimedOut&) const = default;
};

// A broadcast receiver fell behind: `skipped` values were overwritten before it read them.
struct Lagged {
    static constexpr std::string_view debug_name = "Lagged";
    std::uint64_t skipped;
    auto debug_values() const { return std::tie(skipped); }
    std::string message() const;
    bool operator==(const Lagged&) const = default;
};

// Every sender is gone (broadcast) or the channel was closed (channel).
struct Closed {
    static constexpr std::string_view debug_name = "Closed";
    std::string message() const { return "channel closed"; }
    bool operator==(const Closed&) const = default;
};

// A broadcast value was sent while nobody was subscribed; the value is dropped.
struct NoReceivers {
    static constexpr std::string_view debug_name = "NoReceivers";
    std::string message() const { return "no receivers"; }
    bool operator==(const NoReceivers&) const = default;
};

// A channel already holds `capacity` values.
struct Full {
    static constexpr std::string_view debug_name = "Full";
    std::size_t capacity;
    auto debug_values() const { return std::tie(capacity); }
    std::string message() const;
    bool operator==(const Full&) const = default;
};

}  // namespace async_error

struct AsyncError : ErrorEnum<async_error::Cancelled, async_error::Failed, async_error::TimedOut,
                              async_error::Lagged, async_error::Closed, async_error::NoReceivers,
                              async_error::Full> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::runtime::async
