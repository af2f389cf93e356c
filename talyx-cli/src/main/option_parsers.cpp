/*
 * Turns two option texts into values the node can use: the miner's account and the console log
 * level. They treat bad input differently: a bad miner address is returned as an OptionError,
 * while a bad log level is only reported and replaced.
 */
#include "main/option_parsers.hpp"

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <unistd.h>

#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/wallet/address.hpp>

namespace talyx::cli {

namespace {

constexpr std::size_t kAddressLength = 75;
constexpr std::string_view kAddressPrefix = "tlz";

}  // namespace

std::expected<std::array<std::uint8_t, 32>, OptionError> parse_miner_address(
    std::string_view text) {
    // Length and prefix together select the address form. A "tlz" text of 74 characters is
    // therefore read as hex and fails there, since 't' is no hex digit.
    if (text.size() == kAddressLength && text.starts_with(kAddressPrefix)) {
        auto account = wallet::address::parse_address(text);
        if (!account) {
            return std::unexpected(
                option_error::InvalidAddress{runtime::RenderedError::of(account.error())});
        }
        return account->bytes;
    }
    auto bytes = runtime::from_hex(text);
    if (!bytes) {
        // The decoder gives only the position of a bad digit, so the character is looked up in the
        // text. Its other failure is reported as an odd length.
        if (const auto* digit = bytes.error().get_if<runtime::hex_error::InvalidDigit>()) {
            return std::unexpected(
                option_error::InvalidCharacter{text[digit->position], digit->position});
        }
        return std::unexpected(option_error::OddLength{});
    }
    std::array<std::uint8_t, 32> address;
    // The copy below needs exactly 32 bytes: 62 digits decode to 31 and are refused here.
    if (bytes->size() != address.size()) {
        return std::unexpected(option_error::InvalidLength{});
    }
    std::copy(bytes->begin(), bytes->end(), address.begin());
    return address;
}

void init_logging(std::string_view level_text, std::ostream& err) {
    auto level = runtime::log::parse_level(level_text);
    if (!level) {
        err << "Invalid log level '" << level_text << "', using 'info'\n";
        level = runtime::log::Level::info;
    }
    // By now level holds a value, parsed or substituted, so the dereference is valid.
    runtime::log::set_filter(runtime::log::Filter(*level));
    // Colours only on a terminal, and never against the operator's NO_COLOR.
    const bool colour = ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
    runtime::log::write_to_stdout(colour ? runtime::log::Colour::on : runtime::log::Colour::off);
}

}  // namespace talyx::cli
