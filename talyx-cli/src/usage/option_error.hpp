/*
 * Holds the reasons an option's text can be refused, each a small type with its own message, and
 * joins them into one error type that a parser can return. Two carry the offending input as data,
 * two are bare tags with a fixed message, and one wraps an error raised elsewhere. Defaulted
 * equality lets the data-carrying reasons be compared by content.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include <talyx/runtime/error.hpp>

namespace talyx::cli {

namespace option_error {

struct InvalidNetwork {
    static constexpr std::string_view debug_name = "InvalidNetwork";
    std::string text;
    // The tuple holds references to the fields, so it must not outlive this object.
    auto debug_values() const { return std::tie(text); }
    std::string message() const {
        return fmt::format("Invalid network: {}  (valid: mainnet, testnet, devnet)", text);
    }
    bool operator==(const InvalidNetwork&) const = default;
};

struct InvalidCharacter {
    static constexpr std::string_view debug_name = "InvalidCharacter";
    char character;
    std::size_t position;
    auto debug_values() const { return std::tie(character, position); }
    std::string message() const {
        // The character 'g' with position 3 reads "Invalid character 'g' at position 3".
        return fmt::format("Invalid character '{}' at position {}", character, position);
    }
    bool operator==(const InvalidCharacter&) const = default;
};

TALYX_ERROR_TAG(OddLength, "Odd number of digits");
TALYX_ERROR_TAG(InvalidLength,
                "Miner address must be 32 bytes (64 hex characters) or an tlz... address");
TALYX_ERROR_TAG(InvalidAddress, "");

using OddLength = runtime::UnitVariant<OddLengthTag>;
using InvalidLength = runtime::UnitVariant<InvalidLengthTag>;
// The wallet's own refusal of a "tlz" address, shown as the wallet words it.
using InvalidAddress = runtime::WrappedVariant<InvalidAddressTag, runtime::RenderedError>;

}  // namespace option_error

// Why an option's text is not a value of the node.
struct OptionError : runtime::ErrorEnum<option_error::InvalidNetwork,
                                        option_error::InvalidCharacter, option_error::OddLength,
                                        option_error::InvalidLength, option_error::InvalidAddress> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::cli
