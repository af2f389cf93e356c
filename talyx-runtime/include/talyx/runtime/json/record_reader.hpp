#pragma once

// Binds JSON text to a fixed record in one pass, driven by a table of the record's fields. A
// record is read from an object (members in any order, unknown members skipped) or from an array
// of its fields in declaration order.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <talyx/runtime/json/json_cursor.hpp>

namespace talyx::runtime::json {

template <typename Record>
struct Field {
    std::string_view name;
    std::function<JsonResult<void>(JsonCursor&, Record&)> read;
    // An absent field keeps the value the record was created with instead of being refused.
    bool has_default = false;
};

// `name` is the record's name in messages ("struct <name>", "struct <name> with N elements").
template <typename Record>
struct RecordShape {
    std::string_view name;
    std::vector<Field<Record>> fields;
};

// The record-independent part of the binder.
class FieldTable {
  public:
    virtual ~FieldTable() = default;
    virtual std::string_view record_name() const = 0;
    virtual std::size_t size() const = 0;
    virtual std::string_view name(std::size_t field) const = 0;
    virtual bool has_default(std::size_t field) const = 0;
    virtual JsonResult<void> read(std::size_t field, JsonCursor& cursor) = 0;
};

JsonResult<void> read_fields(JsonCursor& cursor, FieldTable& table);

// Values by kind.
JsonResult<std::string> read_text(JsonCursor& cursor);
// `type_name` ("u8", "u64") names the kind in value errors.
JsonResult<std::uint64_t> read_unsigned(JsonCursor& cursor, std::uint64_t max,
                                        std::string_view type_name);
JsonResult<void> read_sequence(JsonCursor& cursor,
                               const std::function<JsonResult<void>(JsonCursor&)>& element);
// After the value: only white space may follow.
JsonResult<void> expect_end(JsonCursor& cursor);

template <typename Value>
struct ValueReader;

template <>
struct ValueReader<std::string> {
    static JsonResult<std::string> read(JsonCursor& cursor) { return read_text(cursor); }
};

template <typename Unsigned>
    requires std::is_unsigned_v<Unsigned>
struct ValueReader<Unsigned> {
    static JsonResult<Unsigned> read(JsonCursor& cursor) {
        static_assert(sizeof(Unsigned) == 1 || sizeof(Unsigned) == 4 || sizeof(Unsigned) == 8);
        constexpr std::string_view kName = sizeof(Unsigned) == 1   ? "u8"
                                           : sizeof(Unsigned) == 4 ? "u32"
                                                                   : "u64";
        auto value = read_unsigned(cursor, std::numeric_limits<Unsigned>::max(), kName);
        if (!value)
            return std::unexpected(std::move(value.error()));
        return static_cast<Unsigned>(*value);
    }
};

template <typename Element>
struct ValueReader<std::vector<Element>> {
    static JsonResult<std::vector<Element>> read(JsonCursor& cursor) {
        std::vector<Element> elements;
        TALYX_TRY_VOID(read_sequence(cursor, [&](JsonCursor& at) -> JsonResult<void> {
            TALYX_TRY(auto element, ValueReader<Element>::read(at));
            elements.push_back(std::move(element));
            return {};
        }));
        return elements;
    }
};

template <typename Record>
JsonResult<Record> read_record(JsonCursor& cursor, const RecordShape<Record>& shape) {
    class Table final : public FieldTable {
      public:
        Table(const RecordShape<Record>& shape, Record& record) : shape_(shape), record_(record) {}
        std::string_view record_name() const override { return shape_.name; }
        std::size_t size() const override { return shape_.fields.size(); }
        std::string_view name(std::size_t field) const override {
            return shape_.fields[field].name;
        }
        bool has_default(std::size_t field) const override {
            return shape_.fields[field].has_default;
        }
        JsonResult<void> read(std::size_t field, JsonCursor& at) override {
            return shape_.fields[field].read(at, record_);
        }

      private:
        const RecordShape<Record>& shape_;
        Record& record_;
    };
    Record record{};
    Table table(shape, record);
    TALYX_TRY_VOID(read_fields(cursor, table));
    return record;
}

// A field read by its value's kind: text, unsigned integers, sequences of these.
template <typename Record, typename Value>
Field<Record> field(std::string_view name, Value Record::* member, bool has_default = false) {
    return {name,
            [member](JsonCursor& cursor, Record& record) -> JsonResult<void> {
                TALYX_TRY(record.*member, ValueReader<Value>::read(cursor));
                return {};
            },
            has_default};
}

// A field holding a record of its own; `shape` must outlive the returned field.
template <typename Record, typename Nested>
Field<Record> nested(std::string_view name, Nested Record::* member,
                     const RecordShape<Nested>& shape) {
    return {name, [member, &shape](JsonCursor& cursor, Record& record) -> JsonResult<void> {
                TALYX_TRY(record.*member, read_record(cursor, shape));
                return {};
            }};
}

// The record at the start of `text`; what follows it is not examined.
template <typename Record>
JsonResult<Record> read_leading_record(std::string_view text, const RecordShape<Record>& shape) {
    JsonCursor cursor(text);
    return read_record(cursor, shape);
}

// The record as the whole of `text`: only white space may follow it.
template <typename Record>
JsonResult<Record> read_whole_record(std::string_view text, const RecordShape<Record>& shape) {
    JsonCursor cursor(text);
    TALYX_TRY(auto record, read_record(cursor, shape));
    TALYX_TRY_VOID(expect_end(cursor));
    return record;
}

}  // namespace talyx::runtime::json
