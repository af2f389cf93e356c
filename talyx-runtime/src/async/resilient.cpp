/*
 * Keeps running a task until it returns normally, is cancelled or the pause between attempts
 * throws. Each attempt comes from a new call of the factory, since an awaitable can be awaited
 * only once. A failure is reported and followed by a pause that doubles up to a limit; one found
 * after a cancellation goes to the caller instead.
 */
#include <algorithm>
#include <cstdint>
#include <exception>

#include <boost/asio/this_coro.hpp>

#include <talyx/runtime/async/async_error.hpp>
#include <talyx/runtime/async/resilient.hpp>
#include <talyx/runtime/async/sleep.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/panic.hpp>

namespace talyx::runtime::async {

namespace {

constexpr std::chrono::seconds kFirstBackoff{1};
constexpr std::chrono::seconds kLongestBackoff{60};

bool cancelled(const boost::asio::cancellation_state& state) {
    return state.cancelled() != boost::asio::cancellation_type::none;
}

void log_cancelled(const std::string& name) {
    TALYX_INFO("talyx_node::watchdog", "[resilient:{}] task cancelled: {}", name,
               AsyncError(async_error::Cancelled{}).message());
}

}  // namespace

boost::asio::awaitable<void> run_resilient(std::string name, AttemptFactory factory,
                                           BackoffPause pause) {
    if (!pause) {
        pause = [](std::chrono::seconds duration) { return sleep_for(duration); };
    }
    const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
    std::uint32_t attempts = 0;
    auto backoff = kFirstBackoff;
    for (;;) {
        // Kept for use after the handler, because the pause needs co_await, which a catch block
        // may not contain.
        std::exception_ptr failure;
        try {
            co_await factory();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            TALYX_INFO("talyx_node::watchdog", "[resilient:{}] task exited normally.", name);
            co_return;
        }
        if (cancelled(cancellation)) {
            log_cancelled(name);
            std::rethrow_exception(failure);
        }
        // Only the fact of the panic matters here; the hook has told where it happened.
        (void)report_escaped(std::move(failure));
        attempts = attempts == UINT32_MAX ? attempts : attempts + 1;
        TALYX_ERROR("talyx_node::watchdog",
                    "[resilient:{}] PANIC on attempt {} — restarting in {}s", name, attempts,
                    backoff.count());
        try {
            co_await pause(backoff);
        } catch (...) {
            // A failed pause ends the loop even without a cancellation; only the log line depends
            // on it.
            if (cancelled(cancellation)) {
                log_cancelled(name);
            }
            throw;
        }
        // Gives pauses of 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 is capped; a long healthy
        // run does not bring it back to 1.
        backoff = std::min(backoff * 2, kLongestBackoff);
    }
}

}  // namespace talyx::runtime::async
