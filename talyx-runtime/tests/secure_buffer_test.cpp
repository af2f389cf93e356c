/*
 * Checks what happens to secret bytes when their holder is moved, cloned or wiped: the bytes
 * arrive at the new holder and the old one keeps none of them.
 */
#include <gtest/gtest.h>

#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::runtime {
namespace {

TEST(SecureBuffer, MoveLeavesTheSourceEmptyAndKeepsTheBytes) {
    const std::array<std::uint8_t, 3> secret{1, 2, 3};
    SecureBuffer buffer(secret);
    SecureBuffer moved(std::move(buffer));
    EXPECT_TRUE(buffer.empty());  // NOLINT(bugprone-use-after-move): checking the moved-from state
    // Stops the test on a wrong size, because std::equal below reads three bytes from
    // moved.data().
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), moved.data()));
    SecureBuffer copy = moved.clone();
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), copy.data()));
}

TEST(SecretArray, MovingWipesTheSource) {
    std::array<std::uint8_t, 4> bytes{9, 9, 9, 9};
    SecretArray<4> secret{std::span<const std::uint8_t, 4>(bytes)};
    SecretArray<4> moved(std::move(secret));
    // NOLINTNEXTLINE(bugprone-use-after-move): the moved-from state is what is checked.
    EXPECT_EQ(std::count(secret.data(), secret.data() + 4, 0), 4);
    EXPECT_EQ(std::count(moved.data(), moved.data() + 4, 9), 4);
}

TEST(SecureWipe, ZeroesTheMemory) {
    std::array<std::uint8_t, 16> bytes;
    // Starts from a nonzero pattern, so that the 16 zeros counted below can only come from the
    // wipe.
    bytes.fill(0xaa);
    secure_wipe(bytes.data(), bytes.size());
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 16);
}

}  // namespace
}  // namespace talyx::runtime
