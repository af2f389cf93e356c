#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace talyx::runtime::async {

// Makes a fresh run of the supervised work.
using AttemptFactory = std::function<boost::asio::awaitable<void>()>;
// The pause before a restart; sleep_for unless a test hands in its own.
using BackoffPause = std::function<boost::asio::awaitable<void>(std::chrono::seconds)>;

// Keeps the work alive: runs an attempt from `factory` and, when it panics, logs it, pauses (1 s,
// doubling up to 60 s, never reset) and runs a fresh one; returns when an attempt ends normally.
// Each attempt runs inside the caller's task, so aborting that task stops the running attempt at
// its next suspension, or the pause at once. Logs under "talyx_node::watchdog".
boost::asio::awaitable<void> run_resilient(std::string name, AttemptFactory factory,
                                           BackoffPause pause = {});

}  // namespace talyx::runtime::async
