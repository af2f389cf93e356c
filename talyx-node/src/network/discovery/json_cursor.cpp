/*
 * Walks JSON text with one forward position, index_, to skip values or describe them in error
 * messages without building a tree. Results are returned as values or as a JsonError carrying line
 * and column. The helpers rely on what has been consumed: word, escape and string start after the
 * first character of their token, while skip_number, invalid_type and skip_value start in front of
 * it. skip_value and invalid_type share the string, word and number readers, so both report the
 * same syntax errors.
 */
#include "json_cursor.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <talyx/runtime/debug.hpp>

namespace talyx::node::network::detail {
namespace {

// The end of the text counts as no digit, which lets the number loops stop there without a
// separate test.
bool is_digit(std::optional<char> c) {
    return c && *c >= '0' && *c <= '9';
}

std::optional<std::uint32_t> hex_value(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint32_t>(c - 'A' + 10);
    return std::nullopt;
}

// Writes one to four bytes by the size of the code point: 0x20ac becomes e2 82 ac. Surrogates must
// be kept out by the caller, as escape does.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

// Shortest round-trip form that always shows it is a float ("1.0", "1.5", "1e20").
std::string float_text(double value) {
    auto text = fmt::format("{}", value);
    // The 'n' in the search leaves "inf" and "nan" without a ".0".
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    auto plus = text.find("e+");
    if (plus != std::string::npos) {
        // Drops just the plus sign, so "1e+20" becomes "1e20" while a negative exponent keeps its
        // sign.
        text.erase(plus + 1, 1);
    }
    return text;
}

}  // namespace

std::optional<char> JsonCursor::peek() const {
    if (index_ >= text_.size())
        return std::nullopt;
    return text_[index_];
}

// At the end of the text index_ stays put, so it cannot run past text_.size().
std::optional<char> JsonCursor::next() {
    auto c = peek();
    if (c)
        ++index_;
    return c;
}

// Returns the first character that is not white space without consuming it.
std::optional<char> JsonCursor::skip_white_space() {
    while (auto c = peek()) {
        if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r')
            return c;
        ++index_;
    }
    return std::nullopt;
}

JsonError JsonCursor::at(std::size_t index, std::string_view text) const {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < index; ++i) {
        if (text_[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return JsonError{fmt::format("{} at line {} column {}", text, line, column), true};
}

JsonError JsonCursor::error(std::string_view text) const {
    return at(index_, text);
}

// Blames the character not yet consumed, hence one further than error, but no further than the
// end. At the start of "x" this reports column 1 where error would report column 0.
JsonError JsonCursor::peek_error(std::string_view text) const {
    return at(std::min(text_.size(), index_ + 1), text);
}

// An error that already has its position keeps it, so passing it up through several callers does
// not append a second one.
JsonError JsonCursor::place(JsonError unplaced) const {
    return unplaced.placed ? std::move(unplaced) : error(unplaced.text);
}

// rest is the word without its first letter, which the caller has taken. "nul" fails as an early
// end and "nulx" as a wrong letter; whatever follows a full word is left to the caller.
JsonResult<void> JsonCursor::word(std::string_view rest) {
    for (char expected : rest) {
        auto c = next();
        if (!c)
            return std::unexpected(error("EOF while parsing a value"));
        if (*c != expected)
            return std::unexpected(error("expected ident"));
    }
    return {};
}

JsonResult<std::uint32_t> JsonCursor::hex_escape() {
    if (index_ + 4 > text_.size()) {
        // Moving to the end makes the error point to where the text ran out.
        index_ = text_.size();
        return std::unexpected(error("EOF while parsing a string"));
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        auto digit = hex_value(text_[index_++]);
        if (!digit)
            return std::unexpected(error("invalid escape"));
        // Four bits per digit, highest first: "00e9" gives 0xe9.
        value = (value << 4) | *digit;
    }
    return value;
}

// Starts after the backslash and appends the decoded character to out.
JsonResult<void> JsonCursor::escape(std::string& out) {
    auto c = next();
    if (!c)
        return std::unexpected(error("EOF while parsing a string"));
    switch (*c) {
        case '"':
            out += '"';
            return {};
        case '\\':
            out += '\\';
            return {};
        case '/':
            out += '/';
            return {};
        case 'b':
            out += '\b';
            return {};
        case 'f':
            out += '\f';
            return {};
        case 'n':
            out += '\n';
            return {};
        case 'r':
            out += '\r';
            return {};
        case 't':
            out += '\t';
            return {};
        case 'u':
            break;
        default:
            return std::unexpected(error("invalid escape"));
    }
    TALYX_TRY(auto first, hex_escape());
    // A low surrogate cannot come first; it has meaning only after a high one.
    if (first >= 0xdc00 && first <= 0xdfff) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    if (first < 0xd800 || first > 0xdbff) {
        append_utf8(out, first);
        return {};
    }
    if (next() != '\\' || next() != 'u') {
        return std::unexpected(error("unexpected end of hex escape"));
    }
    TALYX_TRY(auto second, hex_escape());
    if (second < 0xdc00 || second > 0xdfff) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    // Each half carries ten bits above 0x10000: d83d and de00 give 0x10000 + 0xf400 + 0x200 =
    // 0x1f600.
    append_utf8(out, 0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00));
    return {};
}

// The opening quote must be taken already; the closing one is consumed here. Bytes from 0x80 up
// are copied as they are, without a UTF-8 check.
JsonResult<std::string> JsonCursor::string() {
    std::string out;
    while (true) {
        auto c = next();
        if (!c)
            return std::unexpected(error("EOF while parsing a string"));
        if (*c == '"')
            return out;
        if (*c == '\\') {
            // The cast in the next test keeps bytes from 0x80 up from turning negative where char
            // is signed and being refused as control characters.
            TALYX_TRY_VOID(escape(out));
        } else if (static_cast<unsigned char>(*c) < 0x20) {
            return std::unexpected(
                error("control character (\\u0000-\\u001F) found while parsing a string"));
        } else {
            out += *c;
        }
    }
}

// Checks the JSON number grammar and stops at the first character that cannot belong to it. Errors
// about a character only looked at use peek_error, those about one already taken use error.
JsonResult<void> JsonCursor::skip_number() {
    if (peek() == '-')
        take();
    auto first = next();
    if (first == '0') {
        // A leading zero must stand alone: "01" is refused, "0.5" and "-0" pass.
        if (is_digit(peek()))
            return std::unexpected(peek_error("invalid number"));
    } else if (is_digit(first)) {
        while (is_digit(peek()))
            take();
    } else {
        return std::unexpected(error("invalid number"));
    }
    if (peek() == '.') {
        take();
        if (!is_digit(peek()))
            return std::unexpected(peek_error("invalid number"));
        while (is_digit(peek()))
            take();
    }
    if (peek() == 'e' || peek() == 'E') {
        take();
        if (peek() == '+' || peek() == '-')
            take();
        if (!is_digit(next()))
            return std::unexpected(error("invalid number"));
        while (is_digit(peek()))
            take();
    }
    return {};
}

// Whole numbers are shown as integers when they fit 64 bits, unsigned or, with a minus, signed.
// Larger ones fall through to the double: 18446744073709551616 is described as
// 1.8446744073709552e19. "-0" takes the same way and shows as -0.0, since an integer would lose
// the sign.
JsonResult<std::string> JsonCursor::number_description() {
    auto start = index_;
    TALYX_TRY_VOID(skip_number());
    std::string text(text_.substr(start, index_ - start));
    if (text.find_first_of(".eE") == std::string::npos) {
        bool negative = text.front() == '-';
        if (!negative) {
            std::uint64_t value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc{})
                return fmt::format("integer `{}`", value);
        } else if (text != "-0") {
            std::int64_t value = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (ec == std::errc{})
                return fmt::format("integer `{}`", value);
        }
    }
    double value = std::strtod(text.c_str(), nullptr);
    // strtod returns infinity on overflow, so "1e400" ends here.
    if (std::isinf(value))
        return std::unexpected(error("number out of range"));
    return fmt::format("floating point `{}`", float_text(value));
}

JsonError JsonCursor::invalid_type(std::string_view expected) {
    auto c = skip_white_space();
    if (!c)
        return peek_error("EOF while parsing a value");
    std::string found;
    switch (*c) {
        case 'n':
        case 't':
        case 'f': {
            take();
            std::string_view rest = *c == 'n' ? "ull" : *c == 't' ? "rue" : "alse";
            if (auto read = word(rest); !read)
                return read.error();
            found = *c == 'n' ? "null" : *c == 't' ? "boolean `true`" : "boolean `false`";
            break;
        }
        case '"': {
            take();
            auto text = string();
            if (!text)
                return text.error();
            found = "string ";
            runtime::debug::write_quoted(found, *text);
            break;
        }
        // Containers are named by their bracket alone and not consumed, so the position reported
        // is just before it.
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            if (*c != '-' && !is_digit(c))
                return peek_error("expected value");
            auto number = number_description();
            if (!number)
                return number.error();
            found = *number;
        }
    }
    return error(fmt::format("invalid type: {}, expected {}", found, expected));
}

JsonResult<void> JsonCursor::skip_value() {
    // Open arrays and objects as '[' and '{'; kept on the heap so that deep nesting cannot
    // exhaust the stack.
    std::vector<char> open;
    // Each round reads one value or opening bracket, closes what ends there and, inside an object,
    // takes the next key. In [1,{"a":2}] open holds '[' and '{' when 2 is read; then '}' and ']'
    // are closed in one run and the empty stack ends the skip.
    while (true) {
        auto c = skip_white_space();
        if (!c)
            return std::unexpected(peek_error("EOF while parsing a value"));
        std::optional<char> frame;
        if (*c == 'n' || *c == 't' || *c == 'f') {
            take();
            TALYX_TRY_VOID(word(*c == 'n' ? "ull" : *c == 't' ? "rue" : "alse"));
        } else if (*c == '-' || is_digit(c)) {
            TALYX_TRY_VOID(skip_number());
        } else if (*c == '"') {
            take();
            TALYX_TRY_VOID(string());
        } else if (*c == '[' || *c == '{') {
            take();
            frame = c;
        } else {
            return std::unexpected(peek_error("expected value"));
        }
        // False means the container was just opened: it may close at once, but a comma may not
        // come yet.
        bool accept_comma = !frame;
        if (!frame) {
            // A scalar outside a container is the whole value.
            if (open.empty())
                return {};
            frame = open.back();
            open.pop_back();
        }
        // Close every container that ends here.
        while (true) {
            auto after = skip_white_space();
            bool closes = after == (*frame == '[' ? ']' : '}');
            if (after == ',' && accept_comma) {
                take();
                break;
            }
            if (!closes) {
                // A first element follows, so the outer loop reads it. In "[," the comma is then
                // refused there as "expected value".
                if (!accept_comma)
                    break;
                if (!after) {
                    return std::unexpected(peek_error(*frame == '['
                                                          ? "EOF while parsing a list"
                                                          : "EOF while parsing an object"));
                }
                return std::unexpected(
                    peek_error(*frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
            }
            take();
            if (open.empty())
                return {};
            frame = open.back();
            open.pop_back();
            // The container just closed was an element of its parent, so the parent may now go on
            // with a comma.
            accept_comma = true;
        }
        // An object's key and colon are taken here, leaving the outer loop at the value. After a
        // trailing comma, '}' is refused as a key, just as ']' is refused as a value in an array.
        if (*frame == '{') {
            auto quote = skip_white_space();
            if (!quote)
                return std::unexpected(peek_error("EOF while parsing an object"));
            if (*quote != '"')
                return std::unexpected(peek_error("key must be a string"));
            take();
            TALYX_TRY_VOID(string());
            auto colon = skip_white_space();
            if (!colon)
                return std::unexpected(peek_error("EOF while parsing an object"));
            if (*colon != ':')
                return std::unexpected(peek_error("expected `:`"));
            take();
        }
        // The container is still open, so it goes back on the stack until its next value has been
        // read.
        open.push_back(*frame);
    }
}

}  // namespace talyx::node::network::detail
