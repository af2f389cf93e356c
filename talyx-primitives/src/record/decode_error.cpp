/*
 * Gives decode errors their debug text: the name of an integer width and the form of a tag range.
 */
#include <talyx/primitives/record/decode_error.hpp>

namespace talyx::primitives::record {

std::string_view debug_variant_name(IntegerWidth width) {
    switch (width) {
        case IntegerWidth::u16:
            return "U16";
        case IntegerWidth::u32:
            return "U32";
        case IntegerWidth::u64:
            return "U64";
        case IntegerWidth::u128:
            return "U128";
        case IntegerWidth::reserved:
            return "Reserved";
    }
    // Reached only by a value that no case names; having no default lets the compiler warn when an
    // enumerator is added.
    return {};
}

void decode_error::TagRange::debug_write(std::string& out) const {
    runtime::debug::write(out, first);
    out += "..=";
    runtime::debug::write(out, last);
}

}  // namespace talyx::primitives::record
