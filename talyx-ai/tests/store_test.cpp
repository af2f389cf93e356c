/*
 * Exercises a partitioned key-value store against a real directory, then top_k, which ranks a
 * partition's records, and lossy_text, which repairs UTF-8. Each store test opens a store under
 * its own temporary directory, so records do not carry over between tests. Partition handles come
 * from the open store and are used for single writes, or are passed to a Batch that writes to
 * several partitions at commit. Setup results are unwrapped with value(), while the outcomes under
 * test are checked through has_value() and the error message.
 */
#include "store/store.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include <talyx/testing/temp_dir.hpp>

#include "store/lossy_text.hpp"
#include "store/top_k.hpp"

namespace talyx::ai::store {
namespace {

// The tests index partitions 0 and 1, so at least two names must stay here.
constexpr std::array<std::string_view, 2> kPartitions{"first", "second"};

// Only a view: the text must outlive the call that uses it. Literals and named strings do.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The marker keeps a missing record apart from a stored empty value, which gives "". No test may
// store the marker's own text.
std::string text_of(const std::optional<std::vector<std::uint8_t>>& value) {
    return value ? std::string(value->begin(), value->end()) : "<absent>";
}

TEST(AiStore, KeysMustBeOneTo65535Bytes) {
    talyx::testing::TempDir dir;
    auto opened = Store::open(dir.path() / "s", kPartitions).value();
    const Partition first = opened.partition(0);
    // Both sides of each limit: 0 fails where 1 passes, and 65,535, the largest 16-bit number,
    // passes where 65,536 fails.
    const std::pair<std::size_t, bool> cases[] = {
        {0, false}, {1, true}, {65'535, true}, {65'536, false}};
    for (const auto& [length, accepted] : cases) {
        SCOPED_TRACE(length);
        const std::string key(length, 'k');
        auto put = first.put(key, bytes("v"));
        EXPECT_EQ(put.has_value(), accepted);
        if (!accepted) {
            EXPECT_EQ(put.error().message(),
                      "key must be 1 to 65535 bytes, got " + std::to_string(length));
        }
    }
}

TEST(AiStore, BatchWritesAllOrNothing) {
    talyx::testing::TempDir dir;
    auto opened = Store::open(dir.path() / "s", kPartitions).value();
    const Partition first = opened.partition(0);
    const Partition second = opened.partition(1);

    Batch refused;
    ASSERT_TRUE(refused.put(first, "a", bytes("1")).has_value());
    EXPECT_FALSE(refused.put(second, "", bytes("2")).has_value());
    // The put of "a" had been accepted before the empty key was refused. The batch is not
    // committed, so even that valid write must stay out of the store.
    EXPECT_EQ(text_of(first.get("a").value()), "<absent>");

    Batch batch;
    ASSERT_TRUE(batch.put(first, "a", bytes("1")).has_value());
    ASSERT_TRUE(batch.put(second, "a", bytes("2")).has_value());
    // Accepted puts wait in the batch; the partition shows them only after commit.
    EXPECT_FALSE(first.contains("a").value());
    ASSERT_TRUE(batch.commit().has_value());
    EXPECT_EQ(text_of(first.get("a").value()), "1");
    EXPECT_EQ(text_of(second.get("a").value()), "2");
}

TEST(AiStore, ReopeningFindsEveryRecord) {
    talyx::testing::TempDir dir;
    {
        // The inner scope destroys this store before the path is opened again, so the scan below
        // sees only what reached the disk.
        auto opened = Store::open(dir.path() / "s", kPartitions).value();
        for (int i = 0; i < 100; ++i) {
            // Even numbers go to partition 0, which therefore holds 50 of the 100 records.
            ASSERT_TRUE(opened.partition(i % 2).put(std::to_string(i), bytes("v")).has_value());
        }
    }
    auto reopened = Store::open(dir.path() / "s", kPartitions).value();
    std::vector<std::string> keys;
    ASSERT_TRUE(reopened.partition(0)
                    .scan([&](std::string_view key, std::span<const std::uint8_t>) {
                        keys.emplace_back(key);
                    })
                    .has_value());
    EXPECT_EQ(keys.size(), 50u);
    // The order is that of text, not of numbers: "10" comes before "2".
    EXPECT_TRUE(std::ranges::is_sorted(keys));
}

TEST(AiStore, TheUnnamedFamilyIsApartAndRemovesKeys) {
    talyx::testing::TempDir dir;
    auto opened = Store::open(dir.path() / "s", kPartitions).value();
    const Partition unnamed = opened.unnamed();
    ASSERT_TRUE(unnamed.put("a", bytes("0")).has_value());
    ASSERT_TRUE(opened.partition(0).put("a", bytes("1")).has_value());
    ASSERT_TRUE(unnamed.remove("a").has_value());
    // Removing a missing key is a success, not an error.
    ASSERT_TRUE(unnamed.remove("never written").has_value());
    EXPECT_EQ(text_of(unnamed.get("a").value()), "<absent>");
    EXPECT_EQ(text_of(opened.partition(0).get("a").value()), "1");
}

TEST(AiStore, OpeningAFileFails) {
    talyx::testing::TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // open meets it.
    std::ofstream(dir.path() / "s") << "not a store";
    EXPECT_FALSE(Store::open(dir.path() / "s", kPartitions).has_value());
}

// The reference: decode everything, stable sort by sort key descending over key order, cut.
TEST(AiStoreTopK, EqualsSortThenCut) {
    talyx::testing::TempDir dir;
    auto opened = Store::open(dir.path() / "s", kPartitions).value();
    const Partition first = opened.partition(0);
    // The fixed seed gives the same records on each run, so a failure can be repeated.
    std::mt19937 random(11);
    for (int i = 0; i < 500; ++i) {
        // Values: a sort key byte, or an empty value that does not rank. Few keys: many ties.
        std::string key(1 + random() % 6, '\0');
        // Keys take any byte value, zero and those above 127 included, so the key order is tested
        // beyond plain text.
        for (char& c : key) {
            c = static_cast<char>(random() % 256);
        }
        // The nine letters 'a' to 'i' give sort keys 97 to 105, shared by up to 500 records.
        const std::string value = random() % 7 == 0 ? "" : std::string(1, char('a' + random() % 9));
        ASSERT_TRUE(first.put(key, bytes(value)).has_value());
    }
    const auto rank = [](std::string_view, std::span<const std::uint8_t> value) {
        return value.empty() ? std::nullopt : std::optional<int>(value[0]);
    };
    // Filled from a scan rather than from the loop above, because random keys may repeat and the
    // store then holds fewer than 500 records.
    std::vector<std::pair<int, std::string>> all;
    ASSERT_TRUE(first
                    .scan([&](std::string_view key, std::span<const std::uint8_t> value) {
                        if (auto sort_key = rank(key, value)) {
                            all.emplace_back(*sort_key, std::string(key));
                        }
                    })
                    .has_value());
    // A stable sort by sort key, highest first: each sort key's entries in scan order.
    std::vector<std::pair<int, std::string>> sorted;
    for (int sort_key = 255; sort_key >= 0; --sort_key) {
        for (const auto& entry : all) {
            if (entry.first == sort_key) {
                sorted.push_back(entry);
            }
        }
    }
    all = std::move(sorted);
    // Zero keeps nothing, and 1000 exceeds the 500 puts, so the result must then hold every ranked
    // record.
    for (std::size_t limit : {0u, 1u, 7u, 50u, 1000u}) {
        SCOPED_TRACE(limit);
        const auto kept = top_k<int>(first, limit, rank).value();
        ASSERT_EQ(kept.size(), std::min(limit, all.size()));
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].sort_key, all[i].first);
            EXPECT_EQ(kept[i].key, all[i].second);
            // A ranked value is the single byte that rank read, so it can be rebuilt from the sort
            // key.
            EXPECT_EQ(kept[i].value,
                      std::vector<std::uint8_t>{static_cast<std::uint8_t>(all[i].first)});
        }
    }
}

TEST(AiStore, LossyTextReplacesIllFormedSequences) {
    EXPECT_EQ(lossy_text("abc"), "abc");
    // The literal is split because a hex escape takes every hex digit that follows, and "b" is
    // one.
    EXPECT_EQ(lossy_text("a\xff"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    // The first two bytes of a three-byte character, cut off by the end, become one replacement
    // rather than two.
    EXPECT_EQ(lossy_text("a\xE2\x82"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace talyx::ai::store
