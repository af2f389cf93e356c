#pragma once

#include <chrono>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace talyx::runtime::async {

// Suspends the calling task for `duration`; cancelling the task ends the wait.
inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

// Awaits `step()` once per `interval`, the first time one interval from now, until the task is
// cancelled. The interval is counted from the end of the previous step, so a slow step never
// makes steps pile up.
template <typename Step>
boost::asio::awaitable<void> every(std::chrono::steady_clock::duration interval, Step step) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
        co_await step();
    }
}

}  // namespace talyx::runtime::async
