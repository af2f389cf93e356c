/*
 * Covers ReputationRegistry: ratings and completions that combine into a model's score, and stakes
 * that add up per provider. A fake clock supplies the stake times. Some tests finish by closing
 * the registry and reading the store's partitions directly, which shows what was written and what
 * was not. The last test runs the updates from several threads and expects none to be lost.
 */
#include <barrier>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/ai/reputation.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "fake_wall_clock.hpp"
#include "store/store.hpp"

namespace talyx::ai {
namespace {

// raw_entries picks a partition by its position here: 1 is stakes and 2 is raters. Reordering the
// names would make those tests read the wrong one.
constexpr std::array<std::string_view, 3> kPartitions{"ratings", "stakes", "raters"};

class ReputationRegistryTest : public ::testing::Test {
  protected:
    talyx::testing::TempDir dir;
    testing::FakeWallClock wall;
    // Held in an optional so that raw_entries can close the registry before the test object ends.
    std::optional<ReputationRegistry> registry =
        ReputationRegistry::open(dir.path(), wall.clock()).value();

    // The store's raw partitions, read after the registry has closed it.
    std::vector<std::pair<std::string, std::string>> raw_entries(std::size_t partition) {
        // The registry is gone after this, so a test must call raw_entries last; using registry
        // afterwards would dereference an empty optional.
        registry.reset();
        auto raw = store::Store::open(dir.path() / "ai_reputation", kPartitions).value();
        std::vector<std::pair<std::string, std::string>> entries;
        (void)raw.partition(partition).scan(
            [&](std::string_view key, std::span<const std::uint8_t> value) {
                entries.emplace_back(key, std::string(value.begin(), value.end()));
            });
        return entries;
    }
};

TEST_F(ReputationRegistryTest, RatingsOutsideOneToFiveAreRefused) {
    // 0 and 6 lie just outside the range, and the accepted 1 and 5 below are its two ends.
    for (const std::uint8_t rating : {std::uint8_t{0}, std::uint8_t{6}}) {
        auto result = registry->rate("m", rating, "");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "rating out of range \u2014 must be 1\u20135, got " + std::to_string(rating));
    }
    EXPECT_TRUE(registry->rate("m", 1, "").has_value());
    EXPECT_TRUE(registry->rate("m", 5, "").has_value());
}

TEST_F(ReputationRegistryTest, ARaterRatesAModelOnce) {
    // The average is already 4.0, but the score stays 0 while there are no completions.
    EXPECT_EQ(registry->rate("m", 4, "A").value(), (ModelReputation{"m", 1, 4.0, 0, 0.0}));
    auto again = registry->rate("m", 5, "A");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "address A has already rated model m");
    EXPECT_EQ(registry->get_reputation("m").value().total_ratings, 1u);
    // The limit holds for a pair of rater and model, so the same rater may still rate another
    // model.
    EXPECT_TRUE(registry->rate("n", 5, "A").has_value());
    // The marker is the rater, a colon and the model hash; its value is the byte "1".
    EXPECT_EQ(raw_entries(2),
              (std::vector<std::pair<std::string, std::string>>{{"A:m", "1"}, {"A:n", "1"}}));
}

TEST_F(ReputationRegistryTest, EmptyRatersAreNotLimited) {
    for (int i = 0; i < 3; ++i) {
        // An empty rater leaves no marker, so nothing stops the repeats and all three ratings
        // count.
        ASSERT_TRUE(registry->rate("m", 2, "").has_value());
    }
    EXPECT_EQ(registry->get_reputation("m").value(), (ModelReputation{"m", 3, 2.0, 0, 0.0}));
    EXPECT_TRUE(raw_entries(2).empty());
}

TEST_F(ReputationRegistryTest, ScoreGrowsWithCompletionsTowardsTheAverage) {
    ASSERT_TRUE(registry->rate("m", 4, "a").has_value());
    ASSERT_TRUE(registry->rate("m", 5, "b").has_value());
    ASSERT_TRUE(registry->record_completion("m").has_value());
    // Ratings 4 and 5 average 4.5, and one completion halves that to 2.25. After three completions
    // the score is three quarters, 3.375. Both fit the average times n / (n + 1), and both are
    // exact in binary, so plain equality works.
    EXPECT_EQ(registry->get_reputation("m").value(), (ModelReputation{"m", 2, 4.5, 1, 2.25}));
    ASSERT_TRUE(registry->record_completion("m").has_value());
    ASSERT_TRUE(registry->record_completion("m").has_value());
    EXPECT_EQ(registry->get_reputation("m").value().score, 3.375);
    EXPECT_EQ(registry->get_reputation("never").value(),
              (ModelReputation{"never", 0, 0.0, 0, 0.0}));
}

TEST_F(ReputationRegistryTest, RanksByScoreThenHash) {
    // A model with completions but no ratings scores 0, yet it still belongs in the ranking.
    ASSERT_TRUE(registry->record_completion("only-completions").has_value());
    // b is stored before a, so their order in the result comes from the hash. Both score 3 / 2 =
    // 1.5, behind c with 5 / 2 = 2.5.
    for (const char* model : {"b", "a"}) {
        ASSERT_TRUE(registry->rate(model, 3, "").has_value());
        ASSERT_TRUE(registry->record_completion(model).has_value());
    }
    ASSERT_TRUE(registry->rate("c", 5, "").has_value());
    ASSERT_TRUE(registry->record_completion("c").has_value());
    const auto ranked = registry->ranked_models(10).value();
    ASSERT_EQ(ranked.size(), 4u);
    EXPECT_EQ(ranked[0].model_hash, "c");
    EXPECT_EQ(ranked[1].model_hash, "a");
    EXPECT_EQ(ranked[2].model_hash, "b");
    EXPECT_EQ(ranked[3], (ModelReputation{"only-completions", 0, 0.0, 1, 0.0}));
    EXPECT_EQ(registry->ranked_models(1).value().size(), 1u);
}

TEST_F(ReputationRegistryTest, StakesAddSaturateAndReadWithoutWriting) {
    // Stake times are in whole seconds, unlike the nanoseconds the clock holds.
    wall.set(std::chrono::seconds(1'000));
    EXPECT_EQ(registry->add_stake("p", 0).value(), (ProviderStake{"p", 0, 1'000}));
    EXPECT_EQ(
        registry->add_stake("p", std::numeric_limits<std::uint64_t>::max() - 1).value().staked_sat,
        std::numeric_limits<std::uint64_t>::max() - 1);
    wall.set(std::chrono::seconds(-3));
    // The stake stands two below 2^64, so adding 5 would wrap to 3; it stops at the maximum
    // instead. The time before the epoch is stored as 0.
    EXPECT_EQ(registry->add_stake("p", 5).value(),
              (ProviderStake{"p", std::numeric_limits<std::uint64_t>::max(), 0}));
    EXPECT_EQ(registry->get_stake("q").value(), (ProviderStake{"q", 0, 0}));
    // Only p has an entry: asking for q returned zeros without creating one.
    EXPECT_EQ(raw_entries(1).size(), 1u);
}

TEST_F(ReputationRegistryTest, KeysOutOfBoundsWriteNothing) {
    // One byte more than the longest key allowed.
    const std::string too_long(65'536, 'x');
    const std::string expected_empty = "storage error: key must be 1 to 65535 bytes, got 0";
    EXPECT_EQ(registry->add_stake("", 1).error().message(), expected_empty);
    EXPECT_EQ(registry->record_completion("").error().message(), expected_empty);
    // The marker key is fine, the accumulator's is not: neither is written.
    EXPECT_EQ(registry->rate("", 3, "A").error().message(), expected_empty);
    EXPECT_EQ(registry->rate(too_long, 3, "").error().message(),
              "storage error: key must be 1 to 65535 bytes, got 65536");
    EXPECT_TRUE(registry->rate("m", 3, "A").has_value());
    // The single marker belongs to the rating of m. The refused rating by the same rater must not
    // have left one behind.
    EXPECT_EQ(raw_entries(2).size(), 1u);
}

TEST_F(ReputationRegistryTest, ConcurrentUpdatesAllCount) {
    constexpr int kThreads = 8;
    constexpr int kEach = 1'000;
    std::barrier start(kThreads);
    {
        // The vector lives in its own scope, so leaving it joins the threads before the totals are
        // read.
        std::vector<std::jthread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < kEach; ++i) {
                    // A failed ASSERT inside the lambda returns from that thread's work only; the
                    // totals below would then fall short.
                    ASSERT_TRUE(registry->add_stake("p", 1).has_value());
                    // This is true 100 times per thread, so eight threads make 800 ratings and 800
                    // completions beside 8'000 stake additions. The shared rater tries 800 times
                    // and succeeds once, which gives 801 ratings.
                    if (i % 10 == 0) {
                        ASSERT_TRUE(registry->rate("m", 5, "").has_value());
                        ASSERT_TRUE(registry->record_completion("m").has_value());
                        (void)registry->rate("m", 1, "same rater");
                    }
                }
            });
        }
    }
    EXPECT_EQ(registry->get_stake("p").value().staked_sat, std::uint64_t{kThreads * kEach});
    const auto reputation = registry->get_reputation("m").value();
    EXPECT_EQ(reputation.completions, std::uint64_t{kThreads * kEach / 10});
    // Every empty-rater rating counts; "same rater" counts once.
    EXPECT_EQ(reputation.total_ratings, std::uint64_t{kThreads * kEach / 10 + 1});
}

}  // namespace
}  // namespace talyx::ai
