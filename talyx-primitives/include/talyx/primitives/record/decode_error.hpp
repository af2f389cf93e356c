#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::primitives::record {

// The width a variable-length integer field allows, or the width its tag announced.
enum class IntegerWidth : std::uint8_t { u16, u32, u64, u128, reserved };

std::string_view debug_variant_name(IntegerWidth width);

namespace decode_error {

struct UnexpectedEnd {
    static constexpr std::string_view debug_name = "UnexpectedEnd";
    std::uint64_t additional = 0;  // bytes still needed
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("additional", additional)};
    }
    bool operator==(const UnexpectedEnd&) const = default;
};

struct InvalidIntegerType {
    static constexpr std::string_view debug_name = "InvalidIntegerType";
    IntegerWidth expected = IntegerWidth::u64;
    IntegerWidth found = IntegerWidth::u64;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("expected", expected),
                          runtime::debug::field("found", found)};
    }
    bool operator==(const InvalidIntegerType&) const = default;
};

// The inclusive range of tags a field allows, written `0..=1`.
struct TagRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    void debug_write(std::string& out) const;
    bool operator==(const TagRange&) const = default;
};

struct UnexpectedVariant {
    static constexpr std::string_view debug_name = "UnexpectedVariant";
    std::string type_name;
    TagRange allowed;
    std::uint32_t found = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("type_name", type_name),
                          runtime::debug::field("allowed", allowed),
                          runtime::debug::field("found", found)};
    }
    bool operator==(const UnexpectedVariant&) const = default;
};

// Where a text stops being valid UTF-8: the length of its valid prefix, and the length of the
// invalid sequence, absent when the text ends inside a sequence.
struct Utf8Position {
    static constexpr std::string_view debug_name = "Utf8Error";
    std::uint64_t valid_up_to = 0;
    std::optional<std::uint8_t> error_len;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("valid_up_to", valid_up_to),
                          runtime::debug::field("error_len", error_len)};
    }
    bool operator==(const Utf8Position&) const = default;
};

struct Utf8 {
    static constexpr std::string_view debug_name = "Utf8";
    Utf8Position inner;
    auto debug_fields() const { return std::tuple{runtime::debug::field("inner", inner)}; }
    bool operator==(const Utf8&) const = default;
};

struct InvalidBooleanValue {
    static constexpr std::string_view debug_name = "InvalidBooleanValue";
    std::uint8_t value = 0;
    auto debug_values() const { return std::tie(value); }
    bool operator==(const InvalidBooleanValue&) const = default;
};

// A record reader's own check failed.
struct OtherString {
    static constexpr std::string_view debug_name = "OtherString";
    std::string text;
    auto debug_values() const { return std::tie(text); }
    bool operator==(const OtherString&) const = default;
};

}  // namespace decode_error

struct RecordDecodeError
    : runtime::ErrorEnum<decode_error::UnexpectedEnd, decode_error::InvalidIntegerType,
                         decode_error::UnexpectedVariant, decode_error::Utf8,
                         decode_error::InvalidBooleanValue, decode_error::OtherString> {
    using ErrorEnum::ErrorEnum;

    // The text of a failure is its diagnostic form, e.g. `UnexpectedEnd { additional: 1 }`.
    std::string message() const { return runtime::debug::to_string(*this); }
};

}  // namespace talyx::primitives::record
