/*
 * Finds the first place where bytes stop being valid UTF-8, and builds text with replacement
 * characters from bytes that may be invalid. shape_of turns a lead byte into a length and a range
 * for the second byte, and find_invalid_utf8 checks each sequence against it. lossy_utf8 repeats
 * that search, using the position and length it returns to step over bad bytes.
 */
#include <talyx/primitives/record/utf8.hpp>

namespace talyx::primitives::record {

namespace {

struct SequenceShape {
    std::size_t length;  // 0 for a byte that cannot start a sequence
    // Both bounds are inclusive; a one-byte sequence leaves them unused.
    std::uint8_t second_min;
    std::uint8_t second_max;
};

// The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
SequenceShape shape_of(std::uint8_t lead) {
    if (lead < 0x80) {
        return {1, 0, 0};
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        return {2, 0x80, 0xbf};
    }
    if (lead == 0xe0) {
        return {3, 0xa0, 0xbf};
    }
    if (lead == 0xed) {
        return {3, 0x80, 0x9f};
    }
    if (lead >= 0xe1 && lead <= 0xef) {
        return {3, 0x80, 0xbf};
    }
    if (lead == 0xf0) {
        return {4, 0x90, 0xbf};
    }
    if (lead >= 0xf1 && lead <= 0xf3) {
        return {4, 0x80, 0xbf};
    }
    if (lead == 0xf4) {
        return {4, 0x80, 0x8f};
    }
    return {0, 0, 0};
}

bool is_continuation(std::uint8_t byte) {
    // The top two bits must be 10, which means 0x80 to 0xbf.
    return (byte & 0xc0) == 0x80;
}

}  // namespace

std::optional<decode_error::Utf8Position> find_invalid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    // Everything before i is whole, valid sequences, so i can be returned as the valid length.
    while (i < bytes.size()) {
        SequenceShape shape = shape_of(bytes[i]);
        if (shape.length == 0) {
            return decode_error::Utf8Position{i, 1};
        }
        if (shape.length == 1) {
            ++i;
            continue;
        }
        // Count the bytes that belong to the sequence; error_len is how many to skip.
        std::size_t good = 1;
        if (i + 1 < bytes.size() && bytes[i + 1] >= shape.second_min &&
            bytes[i + 1] <= shape.second_max) {
            good = 2;
            while (good < shape.length && i + good < bytes.size() &&
                   is_continuation(bytes[i + good])) {
                ++good;
            }
        }
        if (good == shape.length) {
            i += good;
            continue;
        }
        if (i + good == bytes.size()) {
            // For e2 82 the input ends with 2 of 3 bytes good; giving no length says that more
            // input could complete it.
            return decode_error::Utf8Position{i, std::nullopt};  // ends inside a sequence
        }
        // For f0 90 41 the third byte does not continue the sequence, so the length is 2 and a
        // search can resume at 41.
        return decode_error::Utf8Position{i, static_cast<std::uint8_t>(good)};
    }
    return std::nullopt;
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string text;
    while (true) {
        const auto invalid = find_invalid_utf8(bytes);
        const auto valid = bytes.first(invalid ? invalid->valid_up_to : bytes.size());
        text.append(valid.begin(), valid.end());
        if (!invalid) {
            return text;
        }
        text += kReplacement;
        if (!invalid->error_len) {
            return text;  // ends inside a sequence
        }
        // The bytes 61 ff 62 give a, the replacement and b. The skipped length is at least 1, so
        // the loop always moves on.
        bytes = bytes.subspan(invalid->valid_up_to + *invalid->error_len);
    }
}

}  // namespace talyx::primitives::record
