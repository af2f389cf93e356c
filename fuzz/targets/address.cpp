// The address text that users type and HTTP clients send. A parsed address formats back to the
// same hash, and to the same text up to letter case.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include <talyx/wallet/address.hpp>

#include "fuzz_check.hpp"

namespace address = talyx::wallet::address;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = talyx::fuzz::Input(data, size).rest_as_text();
    const auto account = address::parse_address(text);
    if (!account) {
        (void)account.error().message();
        return 0;
    }
    const std::string formatted = address::format_address(*account);
    const auto again = address::parse_address(formatted);
    TALYX_FUZZ_CHECK(again.has_value() && *again == *account);

    std::string lowered(text);
    std::ranges::transform(lowered, lowered.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    TALYX_FUZZ_CHECK(formatted.starts_with(lowered));
    return 0;
}
