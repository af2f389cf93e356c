/*
 * Scans a JSON text in place with one index that moves forward. Strings and numbers are decoded as
 * they are read, while skip_value checks a whole value and keeps nothing, which lets raw_value
 * return a slice of the text. The string functions start after the opening quote, which the caller
 * has taken. An error's line and column come from where the index stands, so it must be placed
 * before the cursor moves on.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/json/json_cursor.hpp>
#include <talyx/runtime/utf8.hpp>

namespace talyx::runtime::json {
namespace {

// The end of the text is not a digit, so loops over digits stop there by themselves.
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

// Shortest round-trip form that always shows it is a float ("1.0", "1.5", "1e20").
std::string float_text(double value) {
    auto text = fmt::format("{}", value);
    // The 'n' in the set keeps "inf" and "nan" from getting a ".0".
    if (text.find_first_of(".eEn") == std::string::npos) {
        text += ".0";
    }
    // fmt writes 1e+20; without the plus it reads 1e20.
    auto plus = text.find("e+");
    if (plus != std::string::npos) {
        text.erase(plus + 1, 1);
    }
    return text;
}

// A string found where another type was expected is quoted up to this many bytes, so that the
// message stays small whatever the input holds.
constexpr std::size_t kQuotedFoundBytes = 1024;

std::string found_string(std::string_view text) {
    std::string found = "string ";
    const std::string_view shown = runtime::leading_bytes(text, kQuotedFoundBytes);
    runtime::debug::write_quoted(found, shown);
    // A cut string also tells its full size, so the reader knows that the quote is not the whole
    // value.
    if (shown.size() < text.size()) {
        found += fmt::format(" (the first {} of {} bytes)", shown.size(), text.size());
    }
    return found;
}

}  // namespace

std::optional<char> JsonCursor::peek() const {
    if (index_ >= text_.size())
        return std::nullopt;
    return text_[index_];
}

// At the end of the text the index stays where it is, so it never passes the size and an error
// made there points at the last byte.
std::optional<char> JsonCursor::next() {
    auto c = peek();
    if (c)
        ++index_;
    return c;
}

// Returns the character it stops at without taking it, or nothing at the end of the text.
std::optional<char> JsonCursor::skip_white_space() {
    while (auto c = peek()) {
        if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r')
            return c;
        ++index_;
    }
    return std::nullopt;
}

// Lines count from 1, and the column is the number of bytes, not characters, before the index on
// its line. The index must not exceed the text's size. The text is rescanned from its start, a
// cost paid only when an error is made.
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
    JsonError error;
    error.text = fmt::format("{} at line {} column {}", text, line, column);
    error.placed = true;
    return error;
}

// For a character already taken: the index is one past it, so the column is that character's
// position counted from 1.
JsonError JsonCursor::error(std::string_view text) const {
    return at(index_, text);
}

JsonError JsonCursor::peek_error(std::string_view text) const {
    return at(std::min(text_.size(), index_ + 1), text);
}

// Gives an error made without a position the cursor's current one. One that already has a position
// keeps it, since it was made nearer to the fault.
JsonError JsonCursor::place(JsonError unplaced) const {
    if (unplaced.placed)
        return unplaced;
    auto placed = error(unplaced.text);
    // error() builds a new object, so the fault and the path have to be carried over.
    placed.fault = unplaced.fault;
    placed.path = std::move(unplaced.path);
    return placed;
}

// Takes the letters after the first one, which the caller has already taken: "ull" for null.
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
        // With fewer than four characters left, the index goes to the end so that the error is
        // placed there.
        index_ = text_.size();
        return std::unexpected(error("EOF while parsing a string"));
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        auto digit = hex_value(text_[index_++]);
        if (!digit)
            return std::unexpected(error("invalid escape"));
        // Each digit moves the earlier ones up by four bits: "00e9" ends as 0xe9. A bad digit has
        // been taken by then, so the error points at it.
        value = (value << 4) | *digit;
    }
    return value;
}

// Reads what follows a backslash that the caller has taken. With a null out the same checks run
// and nothing is stored.
JsonResult<void> JsonCursor::escape(std::string* out) {
    auto c = next();
    if (!c)
        return std::unexpected(error("EOF while parsing a string"));
    char simple = 0;
    switch (*c) {
        case '"':
        case '\\':
        case '/':
            simple = *c;
            break;
        case 'b':
            simple = '\b';
            break;
        case 'f':
            simple = '\f';
            break;
        case 'n':
            simple = '\n';
            break;
        case 'r':
            simple = '\r';
            break;
        case 't':
            simple = '\t';
            break;
        case 'u':
            break;
        default:
            return std::unexpected(error("invalid escape"));
    }
    if (simple != 0) {
        if (out)
            *out += simple;
        return {};
    }
    TALYX_TRY(auto first, hex_escape());
    // A code in DC00..DFFF is the second half of a surrogate pair and cannot come first.
    if (first >= 0xdc00 && first <= 0xdfff) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    // Outside the surrogate range, one escape is a whole code point.
    if (first < 0xd800 || first > 0xdbff) {
        if (out)
            append_utf8(*out, static_cast<char32_t>(first));
        return {};
    }
    if (next() != '\\' || next() != 'u') {
        return std::unexpected(error("unexpected end of hex escape"));
    }
    TALYX_TRY(auto second, hex_escape());
    if (second < 0xdc00 || second > 0xdfff) {
        return std::unexpected(error("lone leading surrogate in hex escape"));
    }
    if (out)
        append_utf8(*out,
                    static_cast<char32_t>(0x10000 + ((first - 0xd800) << 10) + (second - 0xdc00)));
    return {};
}

JsonResult<void> JsonCursor::utf8_sequence(std::string* out) {
    // The lead byte fixes the length and the range of the first continuation byte, which keeps
    // out overlong forms, surrogates and values above U+10FFFF.
    auto start = index_;
    // The caller has seen a byte of 0x80 or more here, so the read is within the text.
    auto lead = static_cast<unsigned char>(text_[index_++]);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // E0 followed by less than A0 would be an overlong form of a value below U+0800; ED
        // followed by more than 9F would be a surrogate.
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        // F0 followed by less than 90 would be overlong; F4 followed by more than 8F would pass
        // U+10FFFF.
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    } else {
        return std::unexpected(error("invalid unicode code point"));
    }
    for (std::size_t i = 1; i < length; ++i) {
        auto c = next();
        if (!c)
            return std::unexpected(error("EOF while parsing a string"));
        auto byte = static_cast<unsigned char>(*c);
        if (byte < low || byte > high)
            return std::unexpected(error("invalid unicode code point"));
        // Only the first continuation byte has a narrowed range; the later ones may be anything in
        // 80..BF.
        low = 0x80;
        high = 0xbf;
    }
    if (out)
        out->append(text_.substr(start, length));
    return {};
}

// Starts after the opening quote and, on success, ends just after the closing one. With a null out
// it checks the string without storing it.
JsonResult<void> JsonCursor::scan_string(std::string* out) {
    while (true) {
        auto start = index_;
        // Runs of plain ASCII are passed over and then appended in one piece. A quote, a
        // backslash, a control character or a byte outside ASCII ends the run and is handled
        // below.
        while (index_ < text_.size()) {
            auto byte = static_cast<unsigned char>(text_[index_]);
            if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80)
                break;
            ++index_;
        }
        if (out)
            out->append(text_.substr(start, index_ - start));
        auto c = peek();
        if (!c)
            return std::unexpected(error("EOF while parsing a string"));
        if (*c == '"') {
            take();
            return {};
        }
        if (*c == '\\') {
            take();
            TALYX_TRY_VOID(escape(out));
        } else if (static_cast<unsigned char>(*c) < 0x20) {
            // Taken first, so that the error's column is that of the control character.
            take();
            return std::unexpected(
                error("control character (\\u0000-\\u001F) found while parsing a string"));
        } else {
            TALYX_TRY_VOID(utf8_sequence(out));
        }
    }
}

JsonResult<std::string> JsonCursor::string() {
    std::string out;
    TALYX_TRY_VOID(scan_string(&out));
    return out;
}

// Checks the number's grammar and moves past it. It stops at the first character that cannot
// belong to the number and leaves it for the caller to judge.
JsonResult<void> JsonCursor::skip_number() {
    if (peek() == '-')
        take();
    auto first = next();
    if (first == '0') {
        // A leading zero stands alone: "0" and "0.5" pass, "01" does not.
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
        // A point needs a digit after it, so "1." is refused.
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

JsonResult<JsonNumber> JsonCursor::number() {
    auto start = index_;
    // The grammar is checked first because the conversions below are looser: strtod would also
    // take "1." or "inf".
    TALYX_TRY_VOID(skip_number());
    auto text = text_.substr(start, index_ - start);
    JsonNumber number;
    // "-0" has no integer form apart from 0: it reads as the floating-point -0.0.
    if (text.find_first_of(".eE") == std::string_view::npos && text != "-0") {
        const char* first = text.data();
        const char* last = text.data() + text.size();
        if (text.front() != '-') {
            // Returns without setting kind, so a new JsonNumber must start out as an unsigned
            // integer. An integer too large for its field falls through and is read as floating
            // point, as 18446744073709551616 is.
            if (std::from_chars(first, last, number.unsigned_value).ec == std::errc{})
                return number;
        } else if (std::from_chars(first, last, number.negative_value).ec == std::errc{}) {
            number.kind = JsonNumber::Kind::negative_integer;
            return number;
        }
    }
    number.kind = JsonNumber::Kind::floating_point;
    // strtod needs a terminated string, which a slice of the text is not, so the slice is copied.
    number.floating_value = std::strtod(std::string(text).c_str(), nullptr);
    // A number too large for a double, such as 1e400, comes back as infinity and is refused.
    if (std::isinf(number.floating_value))
        return std::unexpected(error("number out of range"));
    return number;
}

std::string JsonNumber::description() const {
    switch (kind) {
        case Kind::unsigned_integer:
            return fmt::format("integer `{}`", unsigned_value);
        case Kind::negative_integer:
            return fmt::format("integer `{}`", negative_value);
        case Kind::floating_point:
            break;
    }
    return fmt::format("floating point `{}`", float_text(floating_value));
}

std::string JsonError::message() const {
    return path.empty() ? text : fmt::format("{}: {}", path, text);
}

// Puts one more level in front of the path as an error travels outwards: "c" inside "[2]" becomes
// "[2].c", and that inside "items" becomes "items[2].c". A path that begins with a bracket gets no
// dot before it.
JsonError JsonError::inside(std::string_view segment) && {
    if (!path.empty() && path.front() != '[')
        path.insert(0, 1, '.');
    path.insert(0, segment);
    return std::move(*this);
}

// Must be called before the value is taken, because it reads the value to describe it. If the
// value is itself malformed, that syntax error is returned instead. Arrays and objects are named
// by their first bracket, which is not taken.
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
            found = found_string(*text);
            break;
        }
        case '[':
            found = "sequence";
            break;
        case '{':
            found = "map";
            break;
        default: {
            if (*c != '-' && !is_digit(c))
                return peek_error("expected value");
            auto read = number();
            if (!read)
                return read.error();
            found = read->description();
        }
    }
    auto invalid = error(fmt::format("invalid type: {}, expected {}", found, expected));
    // The JSON read so far is well formed but of the wrong type, which callers can tell from a
    // syntax error by this mark.
    invalid.fault = JsonFault::data;
    return invalid;
}

// White space goes first so that the slice begins at the value; skip_value stops right after its
// last character. The result is a view into the cursor's text and must not outlive it.
JsonResult<std::string_view> JsonCursor::raw_value() {
    skip_white_space();
    const std::size_t start = index_;
    TALYX_TRY_VOID(skip_value());
    return text_.substr(start, index_ - start);
}

JsonResult<void> JsonCursor::skip_value() {
    // Open arrays and objects as '[' and '{'; kept on the heap so that deep nesting cannot
    // exhaust the stack.
    std::vector<char> open;
    while (true) {
        auto c = skip_white_space();
        if (!c)
            return std::unexpected(peek_error("EOF while parsing a value"));
        // The container to go on with: one that has just opened, or, after a finished value, the
        // innermost open one. Without either, the value was the whole input asked for.
        std::optional<char> frame;
        if (*c == 'n' || *c == 't' || *c == 'f') {
            take();
            TALYX_TRY_VOID(word(*c == 'n' ? "ull" : *c == 't' ? "rue" : "alse"));
        } else if (*c == '-' || is_digit(c)) {
            // Converts the number although the result is dropped, so a number out of range fails
            // in a skipped value too.
            TALYX_TRY_VOID(number());
        } else if (*c == '"') {
            take();
            TALYX_TRY_VOID(scan_string(nullptr));
        } else if (*c == '[' || *c == '{') {
            take();
            frame = c;
        } else {
            return std::unexpected(peek_error("expected value"));
        }
        // A container that has just opened may close at once, but a comma must follow a value.
        bool accept_comma = !frame;
        if (!frame) {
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
                // The container has just opened and its first entry comes next. Whatever stands
                // here is judged when that entry is read, so "[," fails at the comma with
                // "expected value".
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
            // A closed container is itself a finished value of the one around it. For "[1,[]]" the
            // first ']' ends the inner list, the outer frame is popped, and the next ']' ends that
            // and returns.
            take();
            if (open.empty())
                return {};
            frame = open.back();
            open.pop_back();
            accept_comma = true;
        }
        // In an object, the key and its colon are read here, so that the outer loop always begins
        // at a value.
        if (*frame == '{') {
            auto quote = skip_white_space();
            if (!quote)
                return std::unexpected(peek_error("EOF while parsing an object"));
            if (*quote != '"')
                return std::unexpected(peek_error("key must be a string"));
            take();
            TALYX_TRY_VOID(scan_string(nullptr));
            auto colon = skip_white_space();
            if (!colon)
                return std::unexpected(peek_error("EOF while parsing an object"));
            if (*colon != ':')
                return std::unexpected(peek_error("expected `:`"));
            take();
        }
        // The frame was off the stack while its end was looked for; it goes back as its next value
        // is read.
        open.push_back(*frame);
    }
}

}  // namespace talyx::runtime::json
