/*
 * Checks how ModelRegistry stores, refuses and lists model records in a temporary directory. The
 * model hash is the key: it is validated first, kept exactly as received, and can be registered
 * only once, even when several threads try together. One test writes a damaged value through the
 * underlying store to show how listing and lookup treat it differently.
 */
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include <talyx/ai/registry.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "store/store.hpp"

namespace talyx::ai {
namespace {

const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

ModelRecord model(std::string hash, std::uint64_t registered_at) {
    return ModelRecord{std::move(hash), "name", "1", "", "tlz", registered_at};
}

class ModelRegistryTest : public ::testing::Test {
  protected:
    // Declared before the registry, so the directory object exists when the registry opens and is
    // destroyed after it.
    talyx::testing::TempDir dir;
    ModelRegistry registry = ModelRegistry::open(dir.path()).value();
};

TEST_F(ModelRegistryTest, RegistersOnceAndLooksUp) {
    ASSERT_TRUE(registry.register_model(ModelRecord{kHash, "", "", "", "", 0}).has_value());
    EXPECT_EQ(registry.get(kHash).value(), (ModelRecord{kHash, "", "", "", "", 0}));
    auto again = registry.register_model(model(kHash, 5));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "model already registered: " + kHash);
    // The refused registration carried time 5, so reading 0 shows that the first record was not
    // overwritten.
    EXPECT_EQ(registry.get(kHash).value()->registered_at, 0u);
    // An unknown hash is not an error: the call succeeds and holds an empty optional.
    EXPECT_EQ(registry.get(std::string(64, 'f')).value(), std::nullopt);
}

TEST_F(ModelRegistryTest, HashCaseMakesSeparateKeys) {
    std::string upper = kHash;
    // Uppercase hex passes validation and is not folded, so both spellings can be registered side
    // by side.
    std::ranges::transform(upper, upper.begin(), [](char c) { return std::toupper(c); });
    ASSERT_TRUE(registry.register_model(model(upper, 1)).has_value());
    EXPECT_EQ(registry.get(kHash).value(), std::nullopt);
    ASSERT_TRUE(registry.register_model(model(kHash, 2)).has_value());
    EXPECT_EQ(registry.get(upper).value()->registered_at, 1u);
}

TEST_F(ModelRegistryTest, RefusesMalformedHashesAsReceived) {
    // The cases are 63 and 65 digits, then a non-hex letter, a space and a two-byte character that
    // keep the length at 64 bytes, then nothing at all. Length and digits are thus tested apart.
    const std::string cases[] = {kHash.substr(1),
                                 kHash + "0",
                                 kHash.substr(1) + "g",
                                 kHash.substr(1) + " ",
                                 kHash.substr(2) + "\xC3\xA9",
                                 ""};
    for (const auto& hash : cases) {
        SCOPED_TRACE(hash);
        auto result = registry.register_model(model(hash, 1));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message(),
                  "invalid model hash (expected 64 lowercase hex chars): " + hash);
    }
    EXPECT_TRUE(registry.list_recent(10).value().empty());
}

TEST_F(ModelRegistryTest, ListsNewestFirstWithTiesInHashOrder) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
    // Inserted out of order on purpose. With a limit of 3 the oldest, c, drops out; b and d tie at
    // 200 and d goes in first, so b before d shows hash order, not insertion order.
    const std::pair<std::string, std::uint64_t> entries[] = {
        {c, 100}, {a, 300}, {d, 200}, {b, 200}};
    for (const auto& [hash, time] : entries) {
        ASSERT_TRUE(registry.register_model(model(hash, time)).has_value());
    }
    const auto listed = registry.list_recent(3).value();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].model_hash, a);
    EXPECT_EQ(listed[1].model_hash, b);
    EXPECT_EQ(listed[2].model_hash, d);
    EXPECT_TRUE(registry.list_recent(0).value().empty());
}

TEST(ModelRegistry, SkipsUndecodableValuesInListsAndReportsThemOnLookup) {
    talyx::testing::TempDir dir;
    const std::string bad(64, 'b');
    {
        // The partition and directory names must match the ones the registry uses, or it would not
        // see the damaged value. The scope closes the raw store before the registry opens the same
        // directory.
        constexpr std::array<std::string_view, 1> partitions{"models"};
        auto raw = store::Store::open(dir.path() / "ai_registry", partitions).value();
        // The length byte promises five characters but one follows, so decoding runs out of input.
        const std::uint8_t truncated[] = {0x05, 'a'};
        ASSERT_TRUE(raw.partition(0).put(bad, truncated).has_value());
    }
    auto registry = ModelRegistry::open(dir.path()).value();
    ASSERT_TRUE(registry.register_model(model(kHash, 1)).has_value());
    // One damaged value must not hide the readable ones.
    const auto listed = registry.list_recent(10).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].model_hash, kHash);
    auto lookup = registry.get(bad);
    ASSERT_FALSE(lookup.has_value());
    EXPECT_TRUE(lookup.error().is<service_error::Serialization>());
    EXPECT_TRUE(lookup.error().message().starts_with("serialization error: UnexpectedEnd"));
}

TEST_F(ModelRegistryTest, OfSimultaneousRegistrationsOneWins) {
    constexpr int kThreads = 8;
    std::atomic<int> registered = 0;
    std::atomic<int> refused = 0;
    std::barrier start(kThreads);
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto result = registry.register_model(model(kHash, static_cast<std::uint64_t>(i)));
            // A different error raises neither counter, so the two totals below would expose it.
            if (result) {
                ++registered;
            } else if (result.error().is<registry_error::AlreadyRegistered>()) {
                ++refused;
            }
        });
    }
    // Destroying a jthread joins it, so both counters are final before they are read.
    threads.clear();
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(refused, kThreads - 1);
}

}  // namespace
}  // namespace talyx::ai
