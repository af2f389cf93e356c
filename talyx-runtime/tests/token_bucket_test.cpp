#include <chrono>

#include <gtest/gtest.h>

#include <talyx/runtime/token_bucket.hpp>

namespace talyx::runtime {
namespace {

using std::chrono::milliseconds;

// Takes until the bucket refuses; how many it gave.
int drain(TokenBucket& bucket, MonotonicClock::time_point now) {
    int taken = 0;
    while (bucket.try_take(now)) {
        ++taken;
    }
    return taken;
}

TEST(TokenBucket, GivesItsBurstThenRefillsAtItsRateUpToTheBurst) {
    const auto start = MonotonicClock::time_point{} + std::chrono::hours(1);
    TokenBucket bucket(2, 5, start);
    EXPECT_TRUE(bucket.full(start));
    EXPECT_EQ(drain(bucket, start), 5);
    EXPECT_FALSE(bucket.full(start));
    struct Case {
        milliseconds after;
        int taken;
    };
    // Each step from the last one: half a second earns one token, and a long wait no more than
    // the burst.
    const Case cases[] = {{milliseconds(400), 0},
                          {milliseconds(100), 1},
                          {milliseconds(250), 0},
                          {milliseconds(750), 2},
                          {milliseconds(60'000), 5}};
    auto now = start;
    for (const Case& step : cases) {
        now += step.after;
        EXPECT_EQ(drain(bucket, now), step.taken) << step.after.count();
    }
    EXPECT_TRUE(bucket.full(now + std::chrono::seconds(3)));
    // A clock read from before the last one earns nothing and takes nothing back.
    EXPECT_FALSE(bucket.try_take(now - std::chrono::seconds(10)));
    EXPECT_EQ(drain(bucket, now + milliseconds(500)), 1);
}

}  // namespace
}  // namespace talyx::runtime
