/*
 * Appends values to a string in the form used for log lines and messages: quoted text with
 * escapes, and decimal integers. Each writer adds to the end of the caller's string and leaves
 * what it already holds.
 */
#include <charconv>

#include <talyx/runtime/debug.hpp>

namespace talyx::runtime::debug {

namespace {

// U+0080..U+009F, the C1 controls, are encoded C2 80..C2 9F.
bool starts_c1_control(std::string_view text) {
    return text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xc2 &&
           static_cast<unsigned char>(text[1]) < 0xa0;
}

void write_code_point(std::string& out, unsigned code_point) {
    char digits[8];
    auto end = std::to_chars(std::begin(digits), std::end(digits), code_point, 16).ptr;
    out += "\\u{";
    out.append(digits, end);
    out += '}';
}

}  // namespace

void write_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // No control character reaches a log line or an answer raw: a terminal would
                // act on it, and a JSON text must not carry one.
                if (byte < 0x20 || byte == 0x7f) {
                    write_code_point(out, byte);
                } else if (starts_c1_control(text.substr(i))) {
                    write_code_point(out, static_cast<unsigned char>(text[++i]));
                } else {
                    out += text[i];
                }
        }
    }
    out += '"';
}

void write_unsigned(std::string& out, std::uint64_t value) {
    // The largest value, 18446744073709551615, has exactly 20 digits.
    char digits[20];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

void write_signed(std::string& out, std::int64_t value) {
    // The smallest value, -9223372036854775808, takes 20 characters with its sign.
    char digits[20];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

}  // namespace talyx::runtime::debug
