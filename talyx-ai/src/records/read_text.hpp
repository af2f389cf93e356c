#pragma once

#include <string>
#include <string_view>

#include <talyx/ai/records.hpp>

namespace talyx::ai::records {

// A text read as the record's Text type: copied into a string, or borrowed as a view.
template <typename Text>
DecodeResult<Text> read_text(Reader& in) {
    if constexpr (std::is_same_v<Text, std::string_view>) {
        return in.text_view();
    } else {
        return in.text();
    }
}

// An enumeration without fields: its variant index, checked against the last variant.
template <typename Enum>
DecodeResult<Enum> read_unit_enum(Reader& in, std::uint32_t variant_count) {
    TALYX_TRY(std::uint32_t index, in.variant_index(variant_count));
    return static_cast<Enum>(index);
}

}  // namespace talyx::ai::records
