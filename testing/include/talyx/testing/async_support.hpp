#pragma once

// Runs coroutine tests on a real multi-threaded io_context, with a guard so that a hung test
// fails instead of hanging.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <talyx/runtime/async/sleep.hpp>
#include <talyx/testing/guard_time.hpp>

namespace talyx::testing {

// Runs `main` on an io_context served by `threads` threads and returns its result. The context
// lives only for this call, so every coroutine is gone before the test's own objects. A test that
// has not finished within the guard fails instead of hanging; its context is then left alive
// (and leaked), because the test's objects may still hold waiters that refer to it.
template <typename T>
T run_async(boost::asio::awaitable<T> main, std::size_t threads = 4,
            std::chrono::seconds guard = kGuard) {
    auto context = std::make_unique<boost::asio::io_context>();
    auto result = boost::asio::co_spawn(boost::asio::make_strand(*context), std::move(main),
                                        boost::asio::use_future);
    std::vector<std::jthread> runners;
    runners.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        runners.emplace_back([&context, guard] { context->run_for(guard); });
    }
    bool finished = result.wait_for(guard) == std::future_status::ready;
    context->stop();
    runners.clear();
    if (!finished) {
        (void)context.release();
        throw std::runtime_error("the test's coroutine did not finish within the guard time");
    }
    return result.get();
}

using runtime::async::sleep_for;

// Polls until `condition` holds; the guard of run_async bounds the wait.
inline boost::asio::awaitable<void> wait_until(std::function<bool()> condition) {
    while (!condition()) {
        co_await sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace talyx::testing
