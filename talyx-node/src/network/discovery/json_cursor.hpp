#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <talyx/runtime/error.hpp>

namespace talyx::node::network::detail {

// A JSON error without its position yet, or already placed.
struct JsonError {
    std::string text;
    bool placed = false;
};

template <typename T>
using JsonResult = std::expected<T, JsonError>;

// Reads JSON text byte by byte and reports errors with the line and column conventions of the
// seeds file's reader: "at" the last byte taken, or "at" the byte looked at for a peek.
class JsonCursor {
  public:
    explicit JsonCursor(std::string_view text) : text_(text) {}

    std::optional<char> skip_white_space();
    std::optional<char> peek() const;
    void take() { ++index_; }
    std::optional<char> next();

    // Errors placed after the last byte taken, or at the byte peeked at.
    JsonError error(std::string_view text) const;
    JsonError peek_error(std::string_view text) const;
    // Gives an unplaced error the position after the last byte taken.
    JsonError place(JsonError error) const;

    // After the opening quote: the decoded text up to and including the closing quote.
    JsonResult<std::string> string();
    // After 'n', 't' or 'f': the rest of the word.
    JsonResult<void> word(std::string_view rest);
    // A number at the cursor, sign included; its serde-style "integer `5`" or
    // "floating point `1.5`" form for type errors.
    JsonResult<std::string> number_description();
    // Skips one value of any kind.
    JsonResult<void> skip_value();
    // "string \"x\"", "integer `5`", "map", ...: what stands at the cursor, for a type error
    // expecting `expected`.
    JsonError invalid_type(std::string_view expected);

  private:
    JsonError at(std::size_t index, std::string_view text) const;
    JsonResult<std::uint32_t> hex_escape();
    JsonResult<void> escape(std::string& out);
    JsonResult<void> skip_number();

    std::string_view text_;
    std::size_t index_ = 0;
};

}  // namespace talyx::node::network::detail
