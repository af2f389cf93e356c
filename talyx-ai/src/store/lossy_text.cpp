/*
 * Views a key's characters as unsigned bytes, without copying, and hands them to the shared UTF-8
 * converter.
 */
#include "store/lossy_text.hpp"

#include <cstdint>
#include <span>

#include <talyx/primitives/record/utf8.hpp>

namespace talyx::ai::store {

std::string lossy_text(std::string_view bytes) {
    return primitives::record::lossy_utf8(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace talyx::ai::store
