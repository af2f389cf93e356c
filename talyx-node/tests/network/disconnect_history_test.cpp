#include <gtest/gtest.h>

#include <talyx/node/network/disconnect_history.hpp>

namespace talyx::node::network {
namespace {

using std::chrono::minutes;
using TimePoint = DisconnectHistory::TimePoint;

IpAddress address(std::uint8_t a, std::uint8_t b) {
    return Ipv4{{10, a, b, 1}};
}

// The third disconnect of an address within the hour earns the ban and starts it anew; older
// ones no longer count, and other addresses count apart.
TEST(DisconnectHistory, TheThirdDisconnectWithinTheHourEarnsTheBan) {
    DisconnectHistory history;
    const TimePoint start{};
    EXPECT_FALSE(history.disconnected(address(0, 1), start));
    EXPECT_FALSE(history.disconnected(address(0, 2), start));
    EXPECT_FALSE(history.disconnected(address(0, 1), start + minutes(30)));
    // The first has left the window by now.
    EXPECT_FALSE(history.disconnected(address(0, 1), start + minutes(61)));
    EXPECT_TRUE(history.disconnected(address(0, 1), start + minutes(62)));
    EXPECT_EQ(history.addresses(), 1u);
    EXPECT_FALSE(history.disconnected(address(0, 1), start + minutes(63)));
    EXPECT_FALSE(history.disconnected(address(0, 2), start + minutes(59)));
    EXPECT_TRUE(history.disconnected(address(0, 2), start + minutes(59)));
}

// Full, the history lets go of addresses idle for the whole window, else of the one idle longest.
TEST(DisconnectHistory, FullItForgetsTheAddressIdleLongest) {
    DisconnectHistory history;
    const TimePoint start{};
    for (std::size_t i = 0; i < DisconnectHistory::kMaxAddresses; ++i) {
        EXPECT_FALSE(history.disconnected(
            address(static_cast<std::uint8_t>(i / 256), static_cast<std::uint8_t>(i % 256)),
            start + minutes(i == 0 ? 1 : 2)));
    }
    // The first address is the one idle longest; a newcomer takes its place.
    EXPECT_FALSE(history.disconnected(address(200, 0), start + minutes(3)));
    EXPECT_EQ(history.addresses(), DisconnectHistory::kMaxAddresses);
    EXPECT_FALSE(history.disconnected(address(0, 0), start + minutes(4)));
    EXPECT_FALSE(history.disconnected(address(0, 0), start + minutes(5)));
    EXPECT_TRUE(history.disconnected(address(0, 0), start + minutes(6)));
}

}  // namespace
}  // namespace talyx::node::network
