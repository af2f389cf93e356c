/*
 * Tests RateLimiter directly on a hand-moved clock: the quotas per second and per minute, the ban
 * that follows a breach, the loopback exemption, eviction and the cap on tracked clients. check
 * returns nothing when a request is allowed and the refusal text otherwise, and it also records
 * the request, so each call changes what later calls answer.
 */
#include "pipeline/rate_limiter.hpp"

#include <random>

#include <gtest/gtest.h>

namespace talyx::rpc {
namespace {

using boost::asio::ip::make_address;

constexpr std::uint64_t kStart = 1'700'000'000;

// The function from source() holds a pointer to this object, so a Clock must stay in place and
// outlive its limiter. The tests declare it first for that reason.
struct Clock {
    std::uint64_t now = kStart;
    UnixClock source() {
        return [this] { return now; };
    }
};

std::optional<std::string> nothing() {
    return std::nullopt;
}

TEST(RateLimiter, TenASecondAndAHundredAWindowThenAnHourBanned) {
    Clock clock;
    RateLimiter limiter(clock.source());
    const auto client = make_address("203.0.113.7");
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(limiter.check(client), nothing());
    }
    EXPECT_EQ(limiter.check(client), "Rate limit exceeded (per second)");
    // The ban lasts 3600 seconds: still in force after 3599, over one second later. Asking during
    // the ban does not extend it.
    clock.now += 3599;
    EXPECT_EQ(limiter.check(client), "IP is temporarily banned due to rate limit violation");
    clock.now += 1;
    // The ban has run out: counted again from its current windows.
    EXPECT_EQ(limiter.check(client), nothing());

    const auto other = make_address("2001:db8::5");
    clock.now = kStart;
    for (int i = 0; i < 100; ++i) {
        // Bursts of ten start at 0, 5, ... 45 s, so no second exceeds its quota while all 100 fall
        // within one minute. The request at 46 s is then number 101.
        clock.now = kStart + static_cast<std::uint64_t>(i / 10) * 5;  // 10 a second, 50 s
        ASSERT_EQ(limiter.check(other), nothing()) << i;
    }
    clock.now += 1;
    EXPECT_EQ(limiter.check(other), "Rate limit exceeded (per minute)");
    EXPECT_EQ(limiter.check(other), "IP is temporarily banned due to rate limit violation");
}

TEST(RateLimiter, LoopbackClientsAreNeverCounted) {
    Clock clock;
    RateLimiter limiter(clock.source());
    for (const char* address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(limiter.check(make_address(address)), nothing()) << address;
        }
    }
    EXPECT_EQ(limiter.size(), 0u);
    // An IPv4 client seen through an IPv6 listener is the same client.
    for (int i = 0; i < 5; ++i) {
        // Five requests in each form add up to ten for one client, so the next is the eleventh.
        limiter.check(make_address("198.51.100.1"));
        limiter.check(make_address("::ffff:198.51.100.1"));
    }
    EXPECT_EQ(limiter.check(make_address("198.51.100.1")), "Rate limit exceeded (per second)");
    EXPECT_EQ(limiter.size(), 1u);
}

// Forgetting idle clients must not change a single answer.
TEST(RateLimiter, EvictionChangesNoDecision) {
    // Both limiters share the clock and see the same requests; only one evicts. The fixed seed
    // makes a failing step repeatable.
    Clock clock;
    RateLimiter evicting(clock.source());
    RateLimiter keeping(clock.source());
    std::mt19937 random(7);
    std::size_t evicted = 0;
    for (int step = 0; step < 20'000; ++step) {
        // About one step in a hundred jumps 40 to 4039 seconds, on either side of the 60-second
        // window and the 3600-second ban; the others move by 0 or 1.
        clock.now += random() % 100 == 0 ? 40 + random() % 4000 : random() % 2;
        if (random() % 50 == 0) {
            clock.now -= random() % 3;  // the wall clock may step back
        }
        const auto client = boost::asio::ip::address_v4(0xC6336400u + random() % 8);
        ASSERT_EQ(evicting.check(client), keeping.check(client)) << step;
        if (random() % 20 == 0) {
            evicted += evicting.evict_idle();
        }
    }
    // Without any eviction the two limiters would agree trivially.
    EXPECT_GT(evicted, 0u);
}

TEST(RateLimiter, AFullTableRefusesNewClientsUntilOneGoesIdle) {
    Clock clock;
    RateLimiter limiter(clock.source(), 3);
    for (std::uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(limiter.check(boost::asio::ip::address_v4(0xC6336400u + i)), nothing());
    }
    const auto newcomer = make_address("198.51.100.200");
    // This refusal is not a ban: the same text comes back at 59 seconds, and the newcomer is let
    // in at 60. By then all three old clients are idle and dropped, leaving one entry.
    EXPECT_EQ(limiter.check(newcomer), "Rate limit exceeded (too many clients)");
    clock.now += 59;
    EXPECT_EQ(limiter.check(newcomer), "Rate limit exceeded (too many clients)");
    clock.now += 1;
    EXPECT_EQ(limiter.check(newcomer), nothing());
    EXPECT_EQ(limiter.size(), 1u);
}

}  // namespace
}  // namespace talyx::rpc
