/*
 * Builds two small error enums, one able to hold the other, and checks the conventions they share.
 * A failure starts in parse() as an InnerError, passes through TALYX_TRY in use() and arrives as
 * an OuterError, whose message and debug form are then compared. A second test covers equality.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <talyx/runtime/error.hpp>

namespace talyx::runtime {
namespace {

namespace inner_error {
struct Broken {
    static constexpr std::string_view debug_name = "Broken";
    std::size_t at;
    auto debug_values() const { return std::tie(at); }
    std::string message() const { return fmt::format("broken at {}", at); }
    bool operator==(const Broken&) const = default;
};
}  // namespace inner_error

struct InnerError : ErrorEnum<inner_error::Broken> {
    using ErrorEnum::ErrorEnum;
};

namespace outer_error {
struct Plain {
    static constexpr std::string_view debug_name = "Plain";
    std::string message() const { return "plain failure"; }
    bool operator==(const Plain&) const = default;
};
// An InnerError that becomes an OuterError ends up in this variant. The inner error is kept whole,
// so its own message follows the prefix and its payload still counts in comparisons.
struct Wrapped {
    using Inner = InnerError;
    static constexpr std::string_view debug_name = "Wrapped";
    InnerError inner;
    auto debug_values() const { return std::tie(inner); }
    std::string message() const { return fmt::format("inner error: {}", inner.message()); }
    bool operator==(const Wrapped&) const = default;
};
}  // namespace outer_error

struct OuterError : ErrorEnum<outer_error::Plain, outer_error::Wrapped> {
    using ErrorEnum::ErrorEnum;
};

std::expected<int, InnerError> parse(bool ok) {
    if (!ok) {
        return std::unexpected(inner_error::Broken{3});
    }
    return 41;
}

std::expected<int, OuterError> use(bool ok) {
    // On failure this returns from use() with the error converted to OuterError; otherwise `value`
    // is 41 and the function gives 42.
    TALYX_TRY(int value, parse(ok));
    return value + 1;
}

TEST(ErrorConvention, OuterErrorWrapsInnerWithItsPrefix) {
    auto failed = use(false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().is<outer_error::Wrapped>());
    EXPECT_EQ(failed.error().message(), "inner error: broken at 3");
    // The debug form names the variants on both levels but neither enum, and leaves out the
    // message's prefix.
    EXPECT_EQ(debug::to_string(failed.error()), "Wrapped(Broken(3))");
    EXPECT_EQ(use(true).value(), 42);
}

TEST(ErrorConvention, ErrorsCompareByVariantAndPayload) {
    OuterError plain = outer_error::Plain{};
    EXPECT_EQ(plain, OuterError(outer_error::Plain{}));
    // Both sides are the same variant on both levels, so only the payloads 1 and 2 can make them
    // differ.
    EXPECT_NE(OuterError(InnerError(inner_error::Broken{1})),
              OuterError(InnerError(inner_error::Broken{2})));
    EXPECT_EQ(plain.message(), "plain failure");
}

}  // namespace
}  // namespace talyx::runtime
