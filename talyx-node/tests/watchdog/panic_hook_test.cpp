/*
 * Checks what the watchdog's panic hook writes, and in which order, when a task panics or throws.
 * The fixture sends log, standard error and a marker hook into one stream, and run_task spawns a
 * coroutine and returns the result of joining it. Each test then searches the collected text.
 */
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <boost/asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/node/watchdog.hpp>
#include <talyx/runtime/async/task.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/testing/async_support.hpp>

namespace talyx::node::watchdog {
namespace {

using boost::asio::awaitable;
using runtime::async::AsyncError;

// Sends the log, standard error and the previous hook's mark into one stream, so that the test
// sees the order in which they came.
class PanicHookTest : public ::testing::Test {
  protected:
    void SetUp() override {
        runtime::log::set_filter(runtime::log::Filter(runtime::log::Level::error));
        runtime::log::write_to_stream(out_, runtime::log::Colour::off);
        saved_cerr_ = std::cerr.rdbuf(out_.rdbuf());
        outer_ = runtime::take_panic_hook();
        // Must be in place before install_panic_hook(), which passes panics on to the hook it
        // finds; the marker shows that it did.
        runtime::set_panic_hook([this](const runtime::PanicInfo&) { out_ << "previous hook\n"; });
        install_panic_hook();
    }
    void TearDown() override {
        // The marker hook captures this fixture, and std::cerr still writes into `out_`, so both
        // must be put back before the fixture is destroyed.
        runtime::set_panic_hook(std::move(outer_));
        std::cerr.rdbuf(saved_cerr_);
        runtime::log::discard_output();
        runtime::log::set_filter(runtime::log::Filter());
    }

    std::expected<void, AsyncError> run_task(awaitable<void> (*body)()) {
        // The coroutine reads `body` through the lambda object, a temporary that lives until this
        // full expression ends, so run_async has to finish the coroutine before it returns.
        return talyx::testing::run_async([body]() -> awaitable<std::expected<void, AsyncError>> {
            auto task = runtime::async::spawn(co_await boost::asio::this_coro::executor, body());
            co_return co_await task.join();
        }());
    }

    std::ostringstream out_;

  private:
    std::streambuf* saved_cerr_ = nullptr;
    runtime::PanicHook outer_;
};

// A global, because run_task takes a plain function pointer and the bodies can capture nothing.
std::source_location raised_at;

awaitable<void> failed_check() {
    raised_at = std::source_location::current();
    runtime::panic(fmt::format("height {} below tip {}", 7, 9), raised_at);
    co_return;
}

awaitable<void> throws_a_number() {
    throw 42;
    // Never reached, but its presence makes the function a coroutine, so the throw happens inside
    // the task.
    co_return;
}

TEST_F(PanicHookTest, APanicInATaskIsLoggedThenWrittenThenPassedOn) {
    auto ended = run_task(failed_check);
    // Only the task ended; the process and this test go on.
    const std::string where = runtime::location_text(raised_at);
    EXPECT_EQ(ended, std::unexpected(AsyncError(
                         runtime::async::async_error::Failed{"height 7 below tip 9", where})));
    const std::string text = out_.str();
    const auto event = text.find(" ERROR [PANIC] height 7 below tip 9 at " + where +
                                 " — the process will terminate and systemd/Task Scheduler "
                                 "should restart it automatically.");
    // The leading newline ties the match to the start of a line; the log event has " ERROR "
    // before the same text and cannot match.
    const auto line = text.find("\n[PANIC] height 7 below tip 9 at " + where + "\n");
    const auto previous = text.find("previous hook\n");
    // A missing part gives npos, the largest value, which could satisfy the order checks below, so
    // presence is settled first.
    ASSERT_NE(event, std::string::npos) << text;
    ASSERT_NE(line, std::string::npos) << text;
    ASSERT_NE(previous, std::string::npos) << text;
    EXPECT_LT(event, line);
    EXPECT_LT(line, previous);
}

TEST_F(PanicHookTest, APayloadThatIsNotTextShowsThePlaceholder) {
    auto ended = run_task(throws_a_number);
    ASSERT_FALSE(ended.has_value());
    EXPECT_THAT(out_.str(), ::testing::HasSubstr(fmt::format("[PANIC] {} at <unknown>\n",
                                                             runtime::kNonTextPanicPayload)));
}

}  // namespace
}  // namespace talyx::node::watchdog
