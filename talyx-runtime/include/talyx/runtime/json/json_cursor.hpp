#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <talyx/runtime/error.hpp>

namespace talyx::runtime::json {

// A fault of the JSON text itself, or a well-formed text that does not fit the record.
enum class JsonFault { syntax, data };

// A JSON error without its position yet, or already placed; `path` names the member or element
// ("kdf.m_cost", "[2]") whose value was being read.
struct JsonError {
    std::string text;
    JsonFault fault = JsonFault::syntax;
    bool placed = false;
    std::string path;

    // "path: text at line L column C", or the text alone outside any member.
    std::string message() const;
    // Records that the error was met inside the value of `segment` ("key" or "[i]").
    JsonError inside(std::string_view segment) &&;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// A JSON number as read: the integer forms when they fit, else a floating-point value.
struct JsonNumber {
    enum class Kind { unsigned_integer, negative_integer, floating_point };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t negative_value = 0;
    double floating_value = 0;

    // "integer `5`" or "floating point `1.5`", for type and value errors.
    std::string description() const;
};

// A pull reader over JSON text, reporting errors "at" the last byte taken, or "at" the byte
// looked at for a peek, with line and column.
class JsonCursor {
  public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    std::optional<char> skip_white_space();
    std::optional<char> peek() const;
    void take() { ++index_; }
    std::optional<char> next();

    // Syntax errors placed after the last byte taken, or at the byte peeked at.
    JsonError error(std::string_view text) const;
    JsonError peek_error(std::string_view text) const;
    // Gives an unplaced error the position after the last byte taken.
    JsonError place(JsonError error) const;

    // After the opening quote: the decoded text up to and including the closing quote. Bytes
    // that are not UTF-8 are refused.
    JsonResult<std::string> string();
    // After 'n', 't' or 'f': the rest of the word.
    JsonResult<void> word(std::string_view rest);
    // A number at the cursor, sign included.
    JsonResult<JsonNumber> number();
    // Skips one value of any kind and depth; the open containers are kept on the heap.
    JsonResult<void> skip_value();
    // Skips one value like skip_value and gives its text, without the white space before it.
    JsonResult<std::string_view> raw_value();
    // The data error for what stands at the cursor ("string \"x\"", "integer `5`", "map", ...)
    // when `expected` was wanted; a syntax error if that value is not well-formed.
    JsonError invalid_type(std::string_view expected);

  private:
    JsonError at(std::size_t index, std::string_view text) const;
    JsonResult<std::uint32_t> hex_escape();
    JsonResult<void> escape(std::string* out);
    JsonResult<void> utf8_sequence(std::string* out);
    JsonResult<void> scan_string(std::string* out);
    JsonResult<void> skip_number();

    std::string_view text_;
    std::size_t index_ = 0;
};

}  // namespace talyx::runtime::json
