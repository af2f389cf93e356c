#include "main/option_parsers.hpp"

#include <cstdlib>
#include <ostream>
#include <unistd.h>

#include <fmt/format.h>

#include <talyx/runtime/ascii.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

constexpr std::size_t kAddressLength = 75;
constexpr std::string_view kAddressPrefix = "tlz";

}  // namespace

std::expected<primitives::NetworkKind, std::string> parse_network(std::string_view text) {
    std::string lower = runtime::ascii_lower(text);
    if (lower == "dev" || lower == "devnet") {
        return primitives::NetworkKind::devnet;
    }
    if (lower == "test" || lower == "testnet") {
        return primitives::NetworkKind::testnet;
    }
    if (lower == "main" || lower == "mainnet") {
        return primitives::NetworkKind::mainnet;
    }
    return std::unexpected(
        fmt::format("Invalid network: {}  (valid: mainnet, testnet, devnet)", text));
}

std::expected<std::array<std::uint8_t, 32>, std::string> parse_miner_address(
    std::string_view text) {
    std::string_view kept = text;
    if (text.size() == kAddressLength && text.starts_with(kAddressPrefix)) {
        std::string_view after_prefix = text.substr(kAddressPrefix.size());
        for (std::size_t i = 0; i < after_prefix.size(); ++i) {
            if (static_cast<unsigned char>(after_prefix[i]) >= 0x80) {
                return std::unexpected(
                    fmt::format("Invalid character '{}' at position {}", after_prefix[i], i));
            }
        }
        kept = text.substr(kAddressPrefix.size(), 64);
    }
    if (kept.size() % 2 != 0) {
        return std::unexpected(std::string("Odd number of digits"));
    }
    std::string bytes;
    for (std::size_t i = 0; i < kept.size(); i += 2) {
        int high = hex_value(kept[i]);
        int low = hex_value(kept[i + 1]);
        if (high < 0 || low < 0) {
            std::size_t position = high < 0 ? i : i + 1;
            return std::unexpected(
                fmt::format("Invalid character '{}' at position {}", kept[position], position));
        }
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    if (bytes.size() != 32) {
        return std::unexpected(
            std::string("Miner address must be 32 bytes (64 hex characters) or an tlz... address"));
    }
    std::array<std::uint8_t, 32> address;
    std::copy(bytes.begin(), bytes.end(), address.begin());
    return address;
}

void init_logging(std::string_view level_text, std::ostream& err) {
    auto level = runtime::log::parse_level(level_text);
    if (!level) {
        err << "Invalid log level '" << level_text << "', using 'info'\n";
        level = runtime::log::Level::info;
    }
    runtime::log::set_filter(runtime::log::Filter(*level));
    // Colours only on a terminal, and never against the operator's NO_COLOR.
    const bool colour = ::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr;
    runtime::log::write_to_stdout(colour ? runtime::log::Colour::on : runtime::log::Colour::off);
}

}  // namespace talyx::cli
