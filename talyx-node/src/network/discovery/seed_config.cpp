#include <optional>
#include <utility>

#include <talyx/node/network/seed_config.hpp>

#include "json_cursor.hpp"

namespace talyx::node::network {
namespace {

using detail::JsonCursor;
using detail::JsonError;
using detail::JsonResult;

constexpr std::string_view kRecord = "struct SeedConfig";

// The elements of a list after its '[': strings expected.
JsonResult<std::vector<std::string>> read_strings(JsonCursor& cursor) {
    std::vector<std::string> strings;
    while (true) {
        auto c = cursor.skip_white_space();
        if (c == ']')
            return strings;
        if (!c)
            return std::unexpected(cursor.peek_error("EOF while parsing a list"));
        if (!strings.empty()) {
            if (*c != ',')
                return std::unexpected(cursor.peek_error("expected `,` or `]`"));
            cursor.take();
            c = cursor.skip_white_space();
            if (c == ']')
                return std::unexpected(cursor.peek_error("trailing comma"));
            if (!c)
                return std::unexpected(cursor.peek_error("EOF while parsing a value"));
        }
        if (*c != '"')
            return std::unexpected(cursor.invalid_type("a string"));
        cursor.take();
        TALYX_TRY(auto text, cursor.string());
        strings.push_back(std::move(text));
    }
}

// Closes a list whose elements were read, or reports what stands in the way.
JsonResult<void> end_list(JsonCursor& cursor) {
    auto c = cursor.skip_white_space();
    if (c == ']') {
        cursor.take();
        return {};
    }
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a list"));
    if (*c == ',') {
        cursor.take();
        bool trailing_comma = cursor.skip_white_space() == ']';
        return std::unexpected(
            cursor.peek_error(trailing_comma ? "trailing comma" : "trailing characters"));
    }
    return std::unexpected(cursor.peek_error("trailing characters"));
}

JsonResult<void> end_object(JsonCursor& cursor) {
    auto c = cursor.skip_white_space();
    if (c == '}') {
        cursor.take();
        return {};
    }
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing an object"));
    return std::unexpected(cursor.peek_error(c == ',' ? "trailing comma" : "trailing characters"));
}

// The value of "seeds": a list of strings.
JsonResult<std::vector<std::string>> read_seeds(JsonCursor& cursor) {
    auto c = cursor.skip_white_space();
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a value"));
    if (*c != '[')
        return std::unexpected(cursor.invalid_type("a sequence"));
    cursor.take();
    auto strings = read_strings(cursor);
    auto ended = end_list(cursor);
    if (!strings)
        return std::unexpected(cursor.place(strings.error()));
    if (!ended)
        return std::unexpected(ended.error());
    return strings;
}

// The members after the object's '{'.
JsonResult<SeedConfig> read_members(JsonCursor& cursor) {
    std::optional<std::vector<std::string>> seeds;
    bool first = true;
    while (true) {
        auto c = cursor.skip_white_space();
        if (c == '}')
            break;
        if (!c)
            return std::unexpected(cursor.peek_error("EOF while parsing an object"));
        if (!first) {
            if (*c != ',')
                return std::unexpected(cursor.peek_error("expected `,` or `}`"));
            cursor.take();
            c = cursor.skip_white_space();
            if (!c)
                return std::unexpected(cursor.peek_error("EOF while parsing a value"));
        }
        first = false;
        if (*c == '}')
            return std::unexpected(cursor.peek_error("trailing comma"));
        if (*c != '"')
            return std::unexpected(cursor.peek_error("key must be a string"));
        cursor.take();
        TALYX_TRY(auto key, cursor.string());
        bool is_seeds = key == "seeds";
        if (is_seeds && seeds)
            return std::unexpected(JsonError{"duplicate field `seeds`"});
        auto colon = cursor.skip_white_space();
        if (!colon)
            return std::unexpected(cursor.peek_error("EOF while parsing an object"));
        if (*colon != ':')
            return std::unexpected(cursor.peek_error("expected `:`"));
        cursor.take();
        if (is_seeds) {
            TALYX_TRY(auto list, read_seeds(cursor));
            seeds = std::move(list);
        } else {
            TALYX_TRY_VOID(cursor.skip_value());
        }
    }
    if (!seeds)
        return std::unexpected(JsonError{"missing field `seeds`"});
    return SeedConfig{std::move(*seeds)};
}

// The one element of the array form, after its '['.
JsonResult<SeedConfig> read_elements(JsonCursor& cursor) {
    auto c = cursor.skip_white_space();
    if (c == ']') {
        return std::unexpected(
            JsonError{"invalid length 0, expected struct SeedConfig with 1 element"});
    }
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a list"));
    TALYX_TRY(auto list, read_seeds(cursor));
    return SeedConfig{std::move(list)};
}

JsonResult<SeedConfig> read_record(JsonCursor& cursor) {
    auto c = cursor.skip_white_space();
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a value"));
    if (*c != '{' && *c != '[')
        return std::unexpected(cursor.invalid_type(kRecord));
    cursor.take();
    bool is_object = *c == '{';
    auto record = is_object ? read_members(cursor) : read_elements(cursor);
    auto ended = is_object ? end_object(cursor) : end_list(cursor);
    if (!record)
        return std::unexpected(cursor.place(record.error()));
    if (!ended)
        return std::unexpected(ended.error());
    return record;
}

}  // namespace

std::expected<SeedConfig, SeedConfigError> read_seed_config(std::string_view text) {
    JsonCursor cursor(text);
    auto record = read_record(cursor);
    if (!record)
        return std::unexpected(SeedConfigError{std::move(record.error().text)});
    if (cursor.skip_white_space()) {
        return std::unexpected(SeedConfigError{cursor.peek_error("trailing characters").text});
    }
    return std::move(*record);
}

}  // namespace talyx::node::network
