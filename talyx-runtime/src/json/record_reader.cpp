/*
 * Reads typed values from a JsonCursor: records, strings, unsigned integers and sequences.
 * read_fields fills a FieldTable from an object, by key, or from an array, by position. Each
 * reader checks the first character before taking it, so that invalid_type can still describe a
 * value of the wrong type. On failure each level places the error while the cursor is near the
 * fault and then puts its key or index in front of the path.
 */
#include <optional>
#include <utility>

#include <fmt/format.h>

#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::runtime::json {
namespace {

// The error has no position yet; read_fields places it.
JsonError data_fault(std::string text) {
    JsonError error;
    error.text = std::move(text);
    error.fault = JsonFault::data;
    return error;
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
        // For a record of two fields, "[1,2,]" is told as a trailing comma and "[1,2,3]" as
        // trailing characters.
        bool trailing_comma = cursor.skip_white_space() == ']';
        return std::unexpected(
            cursor.peek_error(trailing_comma ? "trailing comma" : "trailing characters"));
    }
    return std::unexpected(cursor.peek_error("trailing characters"));
}

// After a good read the cursor stands at the '}', which read_members leaves for this function to
// take. The errors here arise when the read has failed, and read_fields then reports the read's
// own error.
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

// Before each element after the '[': true while one follows, false at the closing bracket.
JsonResult<bool> next_element(JsonCursor& cursor, bool first) {
    auto c = cursor.skip_white_space();
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a list"));
    // The bracket is not taken: end_list does that, and until then a repeated call gives false
    // again.
    if (*c == ']')
        return false;
    // No comma comes before the first element.
    if (first)
        return true;
    if (*c != ',')
        return std::unexpected(cursor.peek_error("expected `,` or `]`"));
    cursor.take();
    c = cursor.skip_white_space();
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a value"));
    // A comma promises another element, so "[1,]" is an error and not the end of the list.
    if (*c == ']')
        return std::unexpected(cursor.peek_error("trailing comma"));
    return true;
}

std::string element_segment(std::size_t index) {
    return fmt::format("[{}]", index);
}

// The members after the object's '{'.
JsonResult<void> read_members(JsonCursor& cursor, FieldTable& table) {
    // One flag per field of the table, to find duplicates and, at the end, missing fields.
    std::vector<bool> met(table.size(), false);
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
        // Reached only after a comma, since a '}' without one has ended the loop above.
        if (*c == '}')
            return std::unexpected(cursor.peek_error("trailing comma"));
        if (*c != '"')
            return std::unexpected(cursor.peek_error("key must be a string"));
        cursor.take();
        TALYX_TRY(auto key, cursor.string());
        std::optional<std::size_t> field;
        for (std::size_t i = 0; i < table.size() && !field; ++i) {
            if (table.name(i) == key)
                field = i;
        }
        // Checked before the value is read, so a second value never reaches the field. Unknown
        // keys may repeat.
        if (field && met[*field])
            return std::unexpected(data_fault(fmt::format("duplicate field `{}`", key)));
        auto colon = cursor.skip_white_space();
        if (!colon)
            return std::unexpected(cursor.peek_error("EOF while parsing an object"));
        if (*colon != ':')
            return std::unexpected(cursor.peek_error("expected `:`"));
        cursor.take();
        // The value of an unknown key is passed over, but its syntax is still checked.
        auto read = field ? table.read(*field, cursor) : cursor.skip_value();
        // The position is set before the key is added, while the cursor is still where the field's
        // reader stopped.
        if (!read)
            return std::unexpected(cursor.place(std::move(read.error())).inside(key));
        if (field)
            met[*field] = true;
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Reports the first field in table order that was not met and has no default. Fields with
        // a default are not touched here.
        if (!met[i] && !table.has_default(i))
            return std::unexpected(data_fault(fmt::format("missing field `{}`", table.name(i))));
    }
    return {};
}

// The fields in declaration order after the array's '['.
JsonResult<void> read_elements(JsonCursor& cursor, FieldTable& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        TALYX_TRY(auto more, next_element(cursor, i == 0));
        if (!more) {
            // The list ended early. Each remaining field meets the same bracket again and is
            // passed over if it has a default; the first without one is an error, such as "invalid
            // length 1" when only one element was given.
            if (table.has_default(i))
                continue;
            auto count = table.size();
            return std::unexpected(
                data_fault(fmt::format("invalid length {}, expected struct {} with {} element{}", i,
                                       table.record_name(), count, count == 1 ? "" : "s")));
        }
        auto read = table.read(i, cursor);
        if (!read)
            return std::unexpected(
                cursor.place(std::move(read.error())).inside(element_segment(i)));
    }
    // Elements beyond the last field are not looked at here; end_list reports them.
    return {};
}

}  // namespace

JsonResult<void> read_fields(JsonCursor& cursor, FieldTable& table) {
    auto c = cursor.skip_white_space();
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a value"));
    if (*c != '{' && *c != '[')
        return std::unexpected(cursor.invalid_type(fmt::format("struct {}", table.record_name())));
    cursor.take();
    bool is_object = *c == '{';
    auto read = is_object ? read_members(cursor, table) : read_elements(cursor, table);
    // Runs even when the read has failed, and before the error is placed: a missing field is thus
    // reported just after the closing '}'. The read's error comes first, as a failed read leaves
    // the cursor short of the end and makes this one a mere consequence.
    auto ended = is_object ? end_object(cursor) : end_list(cursor);
    if (!read)
        return std::unexpected(cursor.place(std::move(read.error())));
    if (!ended)
        return std::unexpected(std::move(ended.error()));
    return {};
}

JsonResult<std::string> read_text(JsonCursor& cursor) {
    auto c = cursor.skip_white_space();
    // The end of the text lands here too, and invalid_type then reports it as such.
    if (c != '"')
        return std::unexpected(cursor.invalid_type("a string"));
    cursor.take();
    return cursor.string();
}

JsonResult<std::uint64_t> read_unsigned(JsonCursor& cursor, std::uint64_t max,
                                        std::string_view type_name) {
    auto c = cursor.skip_white_space();
    // A minus sign is let through so that a negative number is reported with its value. An empty c
    // compares below every character and goes to invalid_type.
    if (c != '-' && !(c >= '0' && c <= '9'))
        return std::unexpected(cursor.invalid_type(type_name));
    TALYX_TRY(auto number, cursor.number());
    std::string_view problem = "invalid value";
    switch (number.kind) {
        case JsonNumber::Kind::unsigned_integer:
            // A value above max falls out of the switch as an "invalid value": with max 255, 256
            // is refused and 255 returned.
            if (number.unsigned_value <= max)
                return number.unsigned_value;
            break;
        case JsonNumber::Kind::negative_integer:
            break;
        case JsonNumber::Kind::floating_point:
            // Covers 1.0 and "-0" as well as integers too large for the cursor's integer form,
            // which number() returns as floating point.
            problem = "invalid type";
            break;
    }
    auto error =
        cursor.error(fmt::format("{}: {}, expected {}", problem, number.description(), type_name));
    error.fault = JsonFault::data;
    return std::unexpected(std::move(error));
}

// Calls element once for each list entry, with the cursor at the entry's start. The callback must
// take exactly that value, since a comma or the closing bracket is expected next.
JsonResult<void> read_sequence(JsonCursor& cursor,
                               const std::function<JsonResult<void>(JsonCursor&)>& element) {
    auto c = cursor.skip_white_space();
    if (!c)
        return std::unexpected(cursor.peek_error("EOF while parsing a value"));
    if (*c != '[')
        return std::unexpected(cursor.invalid_type("a sequence"));
    cursor.take();
    std::optional<JsonError> failed;
    for (std::size_t i = 0; !failed; ++i) {
        auto more = next_element(cursor, i == 0);
        if (!more) {
            failed = std::move(more.error());
        } else if (!*more) {
            break;
        } else if (auto read = element(cursor); !read) {
            failed = cursor.place(std::move(read.error())).inside(element_segment(i));
        }
    }
    // Takes the closing bracket after a good read. After a failure its result is dropped, and the
    // first error, already placed, is returned.
    auto ended = end_list(cursor);
    if (failed)
        return std::unexpected(std::move(*failed));
    return ended;
}

// For use after the outermost value: only white space may follow it.
JsonResult<void> expect_end(JsonCursor& cursor) {
    if (cursor.skip_white_space())
        return std::unexpected(cursor.peek_error("trailing characters"));
    return {};
}

}  // namespace talyx::runtime::json
