/*
 * Pins the usual caps and the rule that shrinks them to a descriptor limit. The reserve comes off
 * first, outbound peers are served next, and the other kinds share the rest in proportion, rounded
 * down but kept at 1 or more unless absent. The last test captures the warning about lowered caps.
 */
#include "main/connection_caps.hpp"

#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include <talyx/runtime/log.hpp>

namespace talyx::cli {
namespace {

const ConnectionCaps kUsual{1024, 1000, 117, 16};

TEST(ConnectionCaps, UsualCapsAreTheServersAndThePeerManagers) {
    EXPECT_EQ(usual_connection_caps(), kUsual);
    EXPECT_EQ(kReservedDescriptors, 160u);
}

TEST(ConnectionCaps, FitTheDescriptorLimitLessTheReserve) {
    struct Case {
        std::uint64_t limit;
        ConnectionCaps fitted;
    };
    // At 1024 the room is 1024 - 160 = 864, or 848 after the 16 outbound peers. The other kinds
    // want 2141 together, so the first gets 1024 * 848 / 2141 = 405.6, cut to 405.
    const Case cases[] = {
        {std::numeric_limits<std::uint64_t>::max(), kUsual},
        {65536, kUsual},
        {4096, kUsual},
        // Exactly the usual caps and the reserve.
        {2317, kUsual},
        {2316, {1023, 999, 116, 16}},
        {1024, {405, 396, 46, 16}},
        {256, {38, 37, 4, 16}},
        // Room for some of the outbound peers only.
        {170, {1, 1, 1, 10}},
        {64, {1, 1, 1, 1}},
        {0, {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const ConnectionCaps fitted = fit_connection_caps(kUsual, c.limit);
        EXPECT_EQ(fitted, c.fitted) << c.limit;
        // Unless the room is too small for the outbound peers and one of each other kind.
        if (c.limit >= kReservedDescriptors + kUsual.outbound_peers + 3) {
            EXPECT_LE(fitted.total(), c.limit - kReservedDescriptors) << c.limit;
        }
    }
}

TEST(ConnectionCaps, NoCapIsRaisedAndAnAbsentKindStaysAbsent) {
    const ConnectionCaps wanted{10, 0, 5, 2};
    EXPECT_EQ(fit_connection_caps(wanted, kReservedDescriptors + 17), wanted);
    // Room 8 less 2 outbound leaves 6 for a wish of 15: 10 * 6 / 15 = 4 and 5 * 6 / 15 = 2.
    EXPECT_EQ(fit_connection_caps(wanted, kReservedDescriptors + 8), (ConnectionCaps{4, 0, 2, 2}));
    EXPECT_EQ(fit_connection_caps(wanted, 0), (ConnectionCaps{1, 0, 1, 1}));
}

std::string log_of_fitting(std::uint64_t limit) {
    runtime::log::set_filter(runtime::log::Filter(runtime::log::Level::info));
    std::ostringstream log;
    runtime::log::write_to_stream(log, runtime::log::Colour::off);
    (void)caps_within_descriptor_limit(kUsual, limit);
    // The stream is local, so the log must let go of it before this function returns.
    runtime::log::discard_output();
    return log.str();
}

TEST(ConnectionCaps, OneWarningGivesTheNumbersOnlyWhenACapIsLowered) {
    EXPECT_EQ(log_of_fitting(4096), "");
    const std::string text = log_of_fitting(1024);
    // Empty text would pass here too, as npos equals size() - 1 at size 0; the WARN check rules
    // that out.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    EXPECT_NE(text.find("Open-file limit of 1024 descriptors, 160 of them kept for the stores, "
                        "the log and the listeners: connection caps lowered to 405 HTTP "
                        "connections, 396 event streams, 46 inbound and 16 outbound peers (from "
                        "1024, 1000, 117 and 16)"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace talyx::cli
