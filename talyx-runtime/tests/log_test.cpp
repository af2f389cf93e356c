/*
 * Exercises the logger at two depths: the console formatter alone, with a fixed time, and the
 * TALYX_ macros end to end. In the end-to-end tests an event passes the filter for its target,
 * gathers its fields and arrives as one line in the fixture's string stream. The filter and the
 * output are shared by the whole process, so the fixture sets both before a test and resets them
 * afterwards. Allocation counting needs AddressSanitizer and is skipped in builds without it.
 */
#include <cstdlib>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/runtime/log.hpp>

#include "log/console_format.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature. The outer check is separate because a
// preprocessor without that feature test could not parse the inner line.
#define TALYX_TEST_HAS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC's way of reporting the sanitizer. If both branches apply, the two definitions are identical,
// which the preprocessor allows.
#define TALYX_TEST_HAS_ASAN 1
#endif

#ifdef TALYX_TEST_HAS_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace {

struct PeerAddress {
    std::string host;
    int port;
};

}  // namespace

template <>
struct fmt::formatter<PeerAddress> : fmt::formatter<std::string_view> {
    auto format(const PeerAddress& address, fmt::format_context& context) const {
        return fmt::format_to(context.out(), "{}:{}", address.host, address.port);
    }
};

namespace talyx::runtime::log {
namespace {

using namespace std::chrono;

// 2026-04-05T02:15:14.000123Z
const system_clock::time_point kTime =
    sys_days{year{2026} / April / 5} + hours{2} + minutes{15} + seconds{14} + microseconds{123};

// Formats one line into memory with a time chosen by the caller, so the result can be compared
// exactly and the process-wide output is not involved.
std::string line_of(system_clock::time_point time, Level level, std::string_view body,
                    Colour colour = Colour::off) {
    fmt::memory_buffer out;
    console::append_line(fmt::appender(out), time, level, body, colour);
    return fmt::to_string(out);
}

// The text holds message, names and values with nothing between them, and ends holds the offset
// where each piece stops: first the message, then name and value in turn. With {11, 15, 17, 20,
// 23} the pieces are TX_ADMITTED, txid, ab, fee and 250.
std::string body_of(std::string_view text, std::vector<std::uint32_t> ends) {
    fmt::memory_buffer out;
    console::append_body(fmt::appender(out), console::EventText{text, ends});
    return fmt::to_string(out);
}

#ifdef TALYX_TEST_HAS_ASAN
// Counts the allocations of the current thread while armed, through the sanitizer's allocator
// hooks, so the rest of the test binary keeps the sanitizer's own operator new.
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

// Runs inside the allocator on whichever thread allocates, so it must not allocate itself. The
// thread-local flag keeps other threads out of the count.
void count_allocation(const volatile void*, std::size_t) {
    if (counting) {
        ++allocations;
    }
}
// The hooks are installed as a pair, so the count needs a partner for frees even though it has no
// use for them.
void ignore_free(const volatile void*) {}

// Arms the counter from construction until stop() or destruction. The counter is one per thread,
// not one per object, so two of these must not overlap on a thread.
class AllocationCount {
  public:
    AllocationCount() {
        // The static installs the hooks once per process, as each further installation would add
        // another hook and count an allocation twice. Zero means that the installation failed.
        static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_free) != 0;
        EXPECT_TRUE(installed);
        // Reset and armed last, so that nothing allocated by the installation or by the check
        // above is counted.
        allocations = 0;
        counting = true;
    }
    ~AllocationCount() { counting = false; }
    std::size_t stop() {
        // Disarmed before the value is returned, so whatever the caller's assertion allocates
        // stays out of the count.
        counting = false;
        return allocations;
    }
};
#endif

// Every test starts with the default filter and reads plain lines from a stream.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_filter(Filter{});
        // The logger writes into stream_ itself, which is why TearDown has to detach it.
        write_to_stream(stream_, Colour::off);
    }
    void TearDown() override {
        // Must happen before the fixture is destroyed: an event logged later would otherwise be
        // written to a stream that no longer exists.
        discard_output();
        set_filter(Filter{});
    }

    // Splits what has been written so far. The newline that ends the last line does not yield an
    // extra empty entry.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream input(stream_.str());
        for (std::string line; std::getline(input, line);) {
            result.push_back(line);
        }
        return result;
    }

    // The lines without their 27-character time stamp, after checking its shape.
    std::vector<std::string> lines_after_time() const {
        static const std::regex stamp(
            R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z)");
        std::vector<std::string> result;
        for (const auto& line : lines()) {
            EXPECT_TRUE(std::regex_match(line.substr(0, 27), stamp)) << line;
            // What is left starts with the blank after the stamp, then the level padded to five
            // columns. INFO and WARN therefore show two leading blanks, ERROR and DEBUG one.
            result.push_back(line.substr(27));
        }
        return result;
    }

    std::ostringstream stream_;
};

TEST(ConsoleLine, HasTimeStampLevelInFiveColumnsAndBody) {
    EXPECT_EQ(line_of(kTime, Level::info, "TX_ADMITTED txid=ab fee=250"),
              "2026-04-05T02:15:14.000123Z  INFO TX_ADMITTED txid=ab fee=250");
    EXPECT_EQ(line_of(kTime, Level::trace, "m"), "2026-04-05T02:15:14.000123Z TRACE m");
    EXPECT_EQ(line_of(kTime, Level::debug, "m"), "2026-04-05T02:15:14.000123Z DEBUG m");
    EXPECT_EQ(line_of(kTime, Level::warn, "m"), "2026-04-05T02:15:14.000123Z  WARN m");
    EXPECT_EQ(line_of(kTime, Level::error, "m"), "2026-04-05T02:15:14.000123Z ERROR m");
}

TEST(ConsoleLine, PadsEveryTimeFieldWithZeros) {
    // The extra 999 nanoseconds show that the time is cut and not rounded: 6.999 microseconds
    // print as 000006.
    auto early = sys_days{year{2001} / January / 2} + hours{3} + minutes{4} + seconds{5} +
                 microseconds{6} + nanoseconds{999};
    EXPECT_EQ(line_of(early, Level::info, "m"), "2001-01-02T03:04:05.000006Z  INFO m");
}

TEST(ConsoleLine, EmptyBodyShowsOnlyTimeStampAndLevel) {
    // There is no blank after the level when nothing follows it.
    EXPECT_EQ(line_of(kTime, Level::warn, ""), "2026-04-05T02:15:14.000123Z  WARN");
}

// The padding lies inside the colour codes, as in the blank before INFO, while the blanks that
// separate stamp, level and body lie outside them.
TEST(ConsoleLine, ColourWrapsTheLevelName) {
    EXPECT_EQ(line_of(kTime, Level::trace, "m", Colour::on),
              "2026-04-05T02:15:14.000123Z \x1b[35mTRACE\x1b[0m m");
    EXPECT_EQ(line_of(kTime, Level::debug, "m", Colour::on),
              "2026-04-05T02:15:14.000123Z \x1b[34mDEBUG\x1b[0m m");
    EXPECT_EQ(line_of(kTime, Level::info, "m", Colour::on),
              "2026-04-05T02:15:14.000123Z \x1b[32m INFO\x1b[0m m");
    EXPECT_EQ(line_of(kTime, Level::warn, "m", Colour::on),
              "2026-04-05T02:15:14.000123Z \x1b[33m WARN\x1b[0m m");
    EXPECT_EQ(line_of(kTime, Level::error, "m", Colour::on),
              "2026-04-05T02:15:14.000123Z \x1b[31mERROR\x1b[0m m");
}

TEST(ConsoleBody, IsMessageThenFieldsEachAfterABlank) {
    EXPECT_EQ(body_of("TX_ADMITTEDtxidabfee250", {11, 15, 17, 20, 23}),
              "TX_ADMITTED txid=ab fee=250");
    EXPECT_EQ(body_of("READY", {5}), "READY");
    // A first end of 0 means an empty message, and then the first field has no blank before it.
    EXPECT_EQ(body_of("peer7", {0, 4, 5}), "peer=7");
    EXPECT_EQ(body_of("", {0}), "");
    // Two equal ends mark an empty value; the name and its equals sign are still written.
    EXPECT_EQ(body_of("memo", {0, 4, 4}), "memo=");
}

TEST(LevelNames, ParseTheFiveNamesInAnyCase) {
    EXPECT_EQ(parse_level("WARN"), Level::warn);
    EXPECT_EQ(parse_level("error"), Level::error);
    EXPECT_EQ(parse_level("Info"), Level::info);
    EXPECT_EQ(parse_level("debug"), Level::debug);
    EXPECT_EQ(parse_level("tRaCe"), Level::trace);
    EXPECT_EQ(parse_level("verbose"), std::nullopt);
    // Blanks are not trimmed, so a padded name is refused.
    EXPECT_EQ(parse_level(" info"), std::nullopt);
    // Level::off exists as a threshold, but it cannot be reached through a parsed name.
    EXPECT_EQ(parse_level("off"), std::nullopt);
    EXPECT_EQ(parse_level(""), std::nullopt);
    EXPECT_EQ(level_name(Level::warn), "warn");
}

// The longest matching prefix decides, whatever the levels are. A target below transport takes
// trace from it, manager falls back to network and gets debug, mempool falls back to talyx_node
// and gets warn, and a target with no matching prefix gets the default.
TEST(Filter, MostSpecificPrefixWins) {
    Filter filter(Level::info);
    filter.set("talyx_node", Level::warn)
        .set("talyx_node::network", Level::debug)
        .set("talyx_node::network::transport", Level::trace);
    EXPECT_EQ(filter.threshold_for("talyx_node::network::transport"), Level::trace);
    EXPECT_EQ(filter.threshold_for("talyx_node::network::transport::frame"), Level::trace);
    EXPECT_EQ(filter.threshold_for("talyx_node::network::manager"), Level::debug);
    EXPECT_EQ(filter.threshold_for("talyx_node::network"), Level::debug);
    EXPECT_EQ(filter.threshold_for("talyx_node::mempool"), Level::warn);
    EXPECT_EQ(filter.threshold_for("block_accepted"), Level::info);
    // Taken over the default and the prefixes together, here from the transport entry.
    EXPECT_EQ(filter.most_verbose(), Level::trace);
}

// A prefix matches the target itself or a target that continues with "::". That is why networking
// and peers are not covered by network and peer, although their text begins the same way.
TEST(Filter, PrefixCoversOnlyWholePathSegments) {
    Filter filter(Level::info);
    filter.set("talyx_node::network", Level::trace).set("peer", Level::error);
    EXPECT_EQ(filter.threshold_for("talyx_node::networking"), Level::info);
    EXPECT_EQ(filter.threshold_for("talyx_node::net"), Level::info);
    EXPECT_EQ(filter.threshold_for("peers"), Level::info);
    EXPECT_EQ(filter.threshold_for("peer"), Level::error);
}

TEST(Filter, SettingAPrefixAgainReplacesItsThreshold) {
    Filter filter(Level::error);
    filter.set("talyx_node::p2p", Level::debug).set("talyx_node::p2p", Level::off);
    EXPECT_EQ(filter.threshold_for("talyx_node::p2p"), Level::off);
    // Equality shows that the replaced entry left nothing behind: the filter equals one in which
    // debug was never set.
    EXPECT_EQ(filter, Filter(Level::error).set("talyx_node::p2p", Level::off));
    // Would be debug if the first threshold still counted.
    EXPECT_EQ(filter.most_verbose(), Level::error);
}

// Each macro statement gives one line, whether or not fields are chained to it. The target serves
// the filter and does not appear in the output.
TEST_F(LogTest, EventIsOneLineWithMessageAndFieldsButNoTarget) {
    std::string txid_hex = "ab12";
    TALYX_INFO("talyx_node::mempool", "TX_ADMITTED").field("txid", txid_hex).field("fee", 250);
    TALYX_WARN("talyx_node::p2p", "PEER_DISCONNECTED: {}", 7);
    TALYX_ERROR("reorg", "REORG_FAILED: depth={}, limit={}", 201, 200).field("tip", "00ff");
    EXPECT_EQ(lines_after_time(),
              (std::vector<std::string>{"  INFO TX_ADMITTED txid=ab12 fee=250",
                                        "  WARN PEER_DISCONNECTED: 7",
                                        " ERROR REORG_FAILED: depth=201, limit=200 tip=00ff"}));
}

TEST_F(LogTest, EmptyMessageShowsOnlyFieldsOrNothing) {
    TALYX_INFO("tip_update", "").field("height", 12);
    TALYX_INFO("tip_update", "");
    EXPECT_EQ(lines_after_time(), (std::vector<std::string>{"  INFO height=12", "  INFO"}));
}

TEST_F(LogTest, FieldValuesAreAnythingFmtFormats) {
    std::string_view view = "text";
    TALYX_INFO("talyx_node::p2p", "VALUES")
        .field("signed", -5)
        .field("unsigned", std::uint64_t{18446744073709551615ULL})
        .field("flag", true)
        .field("view", view)
        .field("literal", "lit")
        .field("peer", PeerAddress{"10.0.0.1", 9000})
        .field("rate", 2.5);
    EXPECT_EQ(lines_after_time(),
              (std::vector<std::string>{"  INFO VALUES signed=-5 unsigned=18446744073709551615 "
                                        "flag=true view=text literal=lit peer=10.0.0.1:9000 "
                                        "rate=2.5"}));
}

TEST_F(LogTest, ManyFieldsAndLongTextsAreKept) {
    // Long enough to show that neither a field's length nor the ten fields together are cut off.
    std::string long_value(1000, 'x');
    auto event = [&] {
        TALYX_INFO("talyx_node::node", "MANY")
            .field("a", 1)
            .field("b", 2)
            .field("c", 3)
            .field("d", 4)
            .field("e", 5)
            .field("f", 6)
            .field("g", 7)
            .field("h", 8)
            .field("i", 9)
            .field("j", long_value);
    };
    event();
    EXPECT_EQ(lines_after_time(),
              (std::vector<std::string>{"  INFO MANY a=1 b=2 c=3 d=4 e=5 f=6 g=7 h=8 i=9 j=" +
                                        long_value}));
}

TEST_F(LogTest, DefaultFilterPassesInfoAndMoreSevere) {
    TALYX_TRACE("talyx_node::node", "T");
    TALYX_DEBUG("talyx_node::node", "D");
    TALYX_INFO("talyx_node::node", "I");
    TALYX_WARN("talyx_node::node", "W");
    TALYX_ERROR("talyx_node::node", "E");
    EXPECT_EQ(lines_after_time(), (std::vector<std::string>{"  INFO I", "  WARN W", " ERROR E"}));
}

TEST_F(LogTest, PerTargetThresholdsApplyAtTheCallSite) {
    // Transport inherits trace from network, so its debug event passes. Manager has its own
    // stricter entry and keeps errors alone. Mempool and networking match no prefix, so their info
    // events fall below the default of warn.
    set_filter(Filter(Level::warn)
                   .set("talyx_node::network", Level::trace)
                   .set("talyx_node::network::manager", Level::error));
    TALYX_DEBUG("talyx_node::network::transport", "TRANSPORT");
    TALYX_WARN("talyx_node::network::manager", "MANAGER_WARN");
    TALYX_ERROR("talyx_node::network::manager", "MANAGER_ERROR");
    TALYX_INFO("talyx_node::mempool", "MEMPOOL");
    TALYX_INFO("talyx_node::networking", "NETWORKING");
    EXPECT_EQ(lines_after_time(),
              (std::vector<std::string>{" DEBUG TRANSPORT", " ERROR MANAGER_ERROR"}));
}

TEST_F(LogTest, CallSitesFollowAFilterChange) {
    // The lambda keeps this a single call site, so each call after a filter change must take up
    // the new threshold and not one remembered from before.
    auto emit = [] { TALYX_DEBUG("talyx_node::fork", "FORK"); };
    emit();
    set_filter(Filter(Level::info).set("talyx_node::fork", Level::debug));
    emit();
    // The default alone would let debug through; the stricter talyx_node entry covers fork and
    // stops it.
    set_filter(Filter(Level::debug).set("talyx_node", Level::error));
    emit();
    set_filter(Filter(Level::off));
    emit();
    TALYX_ERROR("talyx_node::fork", "SILENCED");
    set_filter(Filter(Level::trace));
    emit();
    // Of the five calls, the second (debug for fork) and the fifth (trace for everything) get
    // through.
    EXPECT_EQ(lines_after_time(), (std::vector<std::string>{" DEBUG FORK", " DEBUG FORK"}));
}

TEST_F(LogTest, EventOfLevelOffNeverPasses) {
    // A threshold of off equals the event's level here, so a plain comparison of the two could let
    // the event pass. The trace filter below covers the opposite end.
    set_filter(Filter(Level::off));
    TALYX_EVENT(Level::off, "talyx_node::node", "NEVER");
    set_filter(Filter(Level::trace));
    TALYX_EVENT(Level::off, "talyx_node::node", "NEVER");
    EXPECT_TRUE(lines().empty());
}

TEST_F(LogTest, DisabledEventEvaluatesNothing) {
    int evaluations = 0;
    auto costly = [&] {
        ++evaluations;
        return std::string(100, 'x');
    };
    // Turned away by the global threshold and by a call site's cached target threshold.
    set_filter(Filter(Level::info).set("talyx_node::p2p", Level::error));
    // Repeated so that each call site is tried on its first visit and again on later ones.
    for (int round = 0; round < 3; ++round) {
        TALYX_DEBUG("talyx_node::mempool", "TX {}", costly()).field("txid", costly());
        TALYX_WARN("talyx_node::p2p::connection", "PEER {}", costly()).field("peer", costly());
    }
    EXPECT_EQ(evaluations, 0);
    EXPECT_TRUE(lines().empty());

    TALYX_INFO("talyx_node::mempool", "TX {}", costly()).field("txid", costly());
    // One evaluation for the message argument and one for the field, so an enabled event computes
    // each of them once.
    EXPECT_EQ(evaluations, 2);
}

TEST_F(LogTest, DisabledEventAllocatesNothing) {
#ifdef TALYX_TEST_HAS_ASAN
    set_filter(Filter(Level::info).set("talyx_node::p2p", Level::error));
    {
        // Shows first that the hooks do count, since the expected zero below would mean nothing
        // with a dead counter. The inner scope ends this probe before the next one starts.
        AllocationCount probe;
        auto check = std::make_unique<int>(1);
        EXPECT_EQ(probe.stop(), 1u) << "the allocation counter must see allocations";
    }
    AllocationCount count;
    for (int round = 0; round < 3; ++round) {
        // A hundred characters do not fit a string's internal buffer in the common standard
        // libraries, so building any of these arguments would show up as an allocation.
        TALYX_DEBUG("talyx_node::mempool", "TX {}", std::string(100, 'x'))
            .field("txid", std::string(100, 'y'));
        TALYX_WARN("talyx_node::p2p::connection", "PEER {}", std::string(100, 'x'))
            .field("peer", std::string(200, 'y'));
    }
    EXPECT_EQ(count.stop(), 0u);
#else
    GTEST_SKIP() << "allocations are counted through AddressSanitizer's allocator hooks";
#endif
}

TEST_F(LogTest, EventWhoseFieldThrowsIsNotWritten) {
    auto failing = []() -> int { throw std::runtime_error("no value"); };
    // The exception leaves in the middle of the chain, when the event already has its message and
    // one field. The half-built event must be dropped, not written during unwinding.
    EXPECT_THROW(TALYX_INFO("talyx_node::node", "HALF").field("ok", 1).field("bad", failing()),
                 std::runtime_error);
    TALYX_INFO("talyx_node::node", "WHOLE");
    EXPECT_EQ(lines_after_time(), (std::vector<std::string>{"  INFO WHOLE"}));
}

TEST_F(LogTest, MacroIsOneStatementUnderAnUnbracedIf) {
    // The macro has to act as a single statement. If it expanded to a bare if, the else would bind
    // to that one and the wrong branch would run. Both values are tried so that each branch is
    // taken once.
    for (bool condition : {true, false}) {
        // clang-format off
        if (condition)
            TALYX_INFO("talyx_node::node", "THEN");
        else
            TALYX_INFO("talyx_node::node", "ELSE");
        // clang-format on
    }
    EXPECT_EQ(lines_after_time(), (std::vector<std::string>{"  INFO THEN", "  INFO ELSE"}));
}

TEST_F(LogTest, ColouredStreamCarriesTheLevelColour) {
    ::setenv("NO_COLOR", "1", 1);
    // Replaces the plain output chosen in SetUp. An explicit Colour::on takes precedence over
    // NO_COLOR.
    write_to_stream(stream_, Colour::on);
    TALYX_WARN("talyx_node::node", "COLOURED");
    ::unsetenv("NO_COLOR");
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].substr(27), " \x1b[33m WARN\x1b[0m COLOURED");
}

TEST_F(LogTest, StdoutGetsColourEvenWhenNotATerminalAndWithNoColor) {
    ::setenv("NO_COLOR", "1", 1);
    ::testing::internal::CaptureStdout();
    // Called after the capture has begun. GoogleTest redirects stdout to a file, so this also
    // covers output that is not a terminal.
    write_to_stdout(Colour::on);
    TALYX_INFO("block_accepted", "BLOCK_ACCEPTED").field("height", 5);
    // Detaches the logger from stdout before the capture ends and its text is read back.
    discard_output();
    std::string captured = ::testing::internal::GetCapturedStdout();
    ::unsetenv("NO_COLOR");
    ASSERT_GT(captured.size(), 27u) << captured;
    EXPECT_EQ(captured.substr(27), " \x1b[32m INFO\x1b[0m BLOCK_ACCEPTED height=5\n");
}

TEST_F(LogTest, DiscardedOutputWritesNothing) {
    discard_output();
    TALYX_ERROR("talyx_node::node", "LOST");
    EXPECT_TRUE(lines().empty());
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int thread = 0; thread < 4; ++thread) {
        // The thread number is captured by value, because the loop variable changes and goes away
        // while the threads run.
        threads.emplace_back([thread] {
            for (int event = 0; event < 100; ++event) {
                TALYX_INFO("talyx_node::p2p", "EVENT").field("thread", thread).field("n", event);
            }
        });
    }
    for (auto& thread : threads) {
        // All threads must have finished before stream_ is read, as reading it takes no lock.
        thread.join();
    }
    auto written = lines_after_time();
    ASSERT_EQ(written.size(), 400u);
    // A line mixed from two threads would fail this shape or the stamp check. The order of the
    // lines is left open, since it depends on scheduling.
    const std::regex shape(R"(  INFO EVENT thread=[0-3] n=[0-9]{1,2})");
    for (const auto& line : written) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
}

}  // namespace
}  // namespace talyx::runtime::log
