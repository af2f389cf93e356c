// The primitive readers that every record, and the wire payloads still to come, are built from.
// The input is a short list of operations, then the bytes they read in that order. Each value
// read is written back and read again; texts are also checked against a plain UTF-8 validator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/writer.hpp>

#include "fuzz_check.hpp"

using talyx::primitives::record::Reader;
using talyx::primitives::record::Writer;
namespace decode_error = talyx::primitives::record::decode_error;

namespace {

// Well-formed UTF-8 as the Unicode standard's table of byte sequences gives it: where it first
// fails, and how many bytes the failing sequence took (none when the input ends inside it).
std::optional<decode_error::Utf8Position> reference_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t first = bytes[i];
        std::size_t length = 1;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xbf;
        if (first >= 0xc2 && first <= 0xdf) {
            length = 2;
        } else if (first >= 0xe0 && first <= 0xef) {
            length = 3;
            low = first == 0xe0 ? 0xa0 : 0x80;
            high = first == 0xed ? 0x9f : 0xbf;
        } else if (first >= 0xf0 && first <= 0xf4) {
            length = 4;
            low = first == 0xf0 ? 0x90 : 0x80;
            high = first == 0xf4 ? 0x8f : 0xbf;
        } else if (first >= 0x80) {
            return decode_error::Utf8Position{i, 1};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= bytes.size()) {
                return decode_error::Utf8Position{i, std::nullopt};
            }
            const std::uint8_t next = bytes[i + k];
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf)) {
                return decode_error::Utf8Position{i, static_cast<std::uint8_t>(k)};
            }
        }
        i += length;
    }
    return std::nullopt;
}

// Reads one value with read, writes it with write and reads it again from those bytes alone.
template <typename Read, typename Write>
bool check_value(Reader& in, Read read, Write write) {
    auto value = read(in);
    if (!value) {
        (void)value.error().message();
        return false;
    }
    std::vector<std::uint8_t> bytes;
    Writer out(bytes);
    write(out, *value);
    Reader again(bytes);
    auto copy = read(again);
    TALYX_FUZZ_CHECK(copy.has_value() && again.remaining().empty());
    // A NaN read back is a NaN, though unequal to itself.
    TALYX_FUZZ_CHECK(*copy == *value || (*copy != *copy && *value != *value));
    return true;
}

bool check_text(Reader& in) {
    Reader peek = in;
    const auto length = peek.varint64();
    if (length && *length <= peek.remaining().size()) {
        const auto expected = reference_utf8(peek.remaining().first(*length));
        Reader probe = in;
        const auto text = probe.text();
        TALYX_FUZZ_CHECK(text.has_value() == !expected.has_value());
        if (!text) {
            const auto* utf8 = text.error().get_if<decode_error::Utf8>();
            TALYX_FUZZ_CHECK(utf8 != nullptr && utf8->inner == *expected);
        }
    }
    return check_value(
        in, [](Reader& r) { return r.text(); },
        [](Writer& out, const std::string& value) { out.text(value); });
}

bool step(std::uint8_t operation, Reader& in) {
    const auto varint = [](Writer& out, auto value) { out.varint(value); };
    switch (operation % 12) {
        case 0:
            return check_value(
                in, [](Reader& r) { return r.u8(); },
                [](Writer& out, std::uint8_t value) { out.u8(value); });
        case 1:
            return check_value(
                in, [](Reader& r) { return r.boolean(); },
                [](Writer& out, bool value) { out.boolean(value); });
        case 2:
            return check_value(in, [](Reader& r) { return r.varint16(); }, varint);
        case 3:
            return check_value(in, [](Reader& r) { return r.varint32(); }, varint);
        case 4:
            return check_value(in, [](Reader& r) { return r.varint64(); }, varint);
        case 5:
            return check_value(
                in, [](Reader& r) { return r.byte_string(); },
                [](Writer& out, const auto& value) { out.byte_string(value); });
        case 6:
            return check_value(
                in, [](Reader& r) { return r.byte_list(); },
                [](Writer& out, const auto& value) { out.byte_string(value); });
        case 7:
            return check_text(in);
        case 8:
            return check_value(
                in, [](Reader& r) { return r.option_tag(); },
                [](Writer& out, bool value) { out.option_tag(value); });
        case 9:
            return check_value(in, [](Reader& r) { return r.variant_index(4); }, varint);
        case 10:
            return check_value(
                in, [](Reader& r) { return r.f64(); },
                [](Writer& out, double value) { out.f64(value); });
        default:
            return check_value(
                in,
                [](Reader& r) {
                    return r.list<std::uint16_t>(
                        [](Reader& element) { return element.varint16(); });
                },
                [](Writer& out, const std::vector<std::uint16_t>& values) {
                    out.count(values.size());
                    for (const auto value : values) {
                        out.varint(value);
                    }
                });
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talyx::fuzz::Input input(data, size);
    const auto operations = input.take(input.byte() % 16);
    Reader in(input.rest());
    for (const std::uint8_t operation : operations) {
        if (!step(operation, in)) {
            break;
        }
    }
    return 0;
}
