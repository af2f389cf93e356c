#pragma once

// The diagnostic text form of values, used in logs and in error texts that print a value's
// structure. One grammar for the whole system:
//   records      Name { field: value, other: value }
//   tuples       Name(value, value)
//   units        Name
//   sequences    [value, value]
//   optionals    None | Some(value)
//   texts        "quoted, with \" and \\ escaped"
//   integers     plain decimal
//
// A type opts in by declaring `static constexpr std::string_view debug_name` and, for the record
// form, `auto debug_fields() const` returning a tuple of `debug::field(...)`, or, for the tuple
// form, `auto debug_values() const` returning a tuple of references. A type with its own form
// declares `void debug_write(std::string&) const` instead. An enumeration prints its variant
// name through a `debug_variant_name(E)` function found next to it.

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace talyx::runtime::debug {

template <typename T>
struct Field {
    std::string_view name;
    const T& value;
};

template <typename T>
Field<T> field(std::string_view name, const T& value) {
    return Field<T>{name, value};
}

template <typename T>
concept HasOwnForm = requires(const T& value, std::string& out) { value.debug_write(out); };

template <typename T>
concept NamedEnum = std::is_enum_v<T> && requires(T value) {
    { debug_variant_name(value) } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept HasName = requires {
    { T::debug_name } -> std::convertible_to<std::string_view>;
};

template <typename T>
concept RecordForm = HasName<T> && requires(const T& value) { value.debug_fields(); };

template <typename T>
concept TupleForm = HasName<T> && requires(const T& value) { value.debug_values(); };

template <typename T>
void write(std::string& out, const T& value);

void write_quoted(std::string& out, std::string_view text);
void write_unsigned(std::string& out, std::uint64_t value);
void write_signed(std::string& out, std::int64_t value);

template <typename Range>
void write_sequence(std::string& out, const Range& range) {
    out += '[';
    bool first = true;
    for (const auto& element : range) {
        if (!first) {
            out += ", ";
        }
        first = false;
        write(out, element);
    }
    out += ']';
}

template <typename T>
void write(std::string& out, const T& value) {
    if constexpr (HasOwnForm<T>) {
        value.debug_write(out);
    } else if constexpr (RecordForm<T>) {
        out += T::debug_name;
        out += " {";
        bool first = true;
        std::apply(
            [&](const auto&... fields) {
                ((out += first ? " " : ", ", first = false, out += fields.name, out += ": ",
                  write(out, fields.value)),
                 ...);
            },
            value.debug_fields());
        out += first ? "}" : " }";
    } else if constexpr (TupleForm<T>) {
        out += T::debug_name;
        out += '(';
        bool first = true;
        std::apply(
            [&](const auto&... values) {
                ((out += first ? "" : ", ", first = false, write(out, values)), ...);
            },
            value.debug_values());
        out += ')';
    } else if constexpr (HasName<T>) {
        out += T::debug_name;
    } else if constexpr (NamedEnum<T>) {
        out += debug_variant_name(value);
    } else if constexpr (std::same_as<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::unsigned_integral<T>) {
        write_unsigned(out, value);
    } else if constexpr (std::signed_integral<T>) {
        write_signed(out, value);
    } else if constexpr (std::convertible_to<const T&, std::string_view>) {
        write_quoted(out, value);
    } else if constexpr (requires {
                             typename T::value_type;
                             value.has_value();
                             *value;
                         }) {
        if (value.has_value()) {
            out += "Some(";
            write(out, *value);
            out += ')';
        } else {
            out += "None";
        }
    } else if constexpr (requires { std::variant_size<T>::value; }) {
        std::visit([&](const auto& alternative) { write(out, alternative); }, value);
    } else if constexpr (requires {
                             std::begin(value);
                             std::end(value);
                         }) {
        write_sequence(out, value);
    } else {
        static_assert(sizeof(T) == 0, "type has no diagnostic form");
    }
}

// The diagnostic text of any value with a form above.
template <typename T>
std::string to_string(const T& value) {
    std::string out;
    write(out, value);
    return out;
}

}  // namespace talyx::runtime::debug
