#include "store/lossy_text.hpp"

#include <cstdint>
#include <span>

#include <talyx/primitives/record/utf8.hpp>

namespace talyx::ai::store {

std::string lossy_text(std::string_view bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    while (true) {
        const std::span<const std::uint8_t> rest(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const auto invalid = primitives::record::find_invalid_utf8(rest);
        if (!invalid) {
            text += bytes;
            return text;
        }
        text += bytes.substr(0, invalid->valid_up_to);
        text += kReplacement;
        if (!invalid->error_len) {
            return text;  // ends inside a sequence
        }
        bytes.remove_prefix(invalid->valid_up_to + *invalid->error_len);
    }
}

}  // namespace talyx::ai::store
