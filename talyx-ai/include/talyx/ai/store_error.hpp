#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::ai {

namespace store_error {

// The store's own failure, in its words.
struct Database {
    static constexpr std::string_view debug_name = "Database";
    std::string text;
    auto debug_values() const { return std::tie(text); }
    std::string message() const { return text; }
    bool operator==(const Database&) const = default;
};

// The store takes keys of 1 to 65,535 bytes; the services check before they write.
struct KeyLength {
    static constexpr std::string_view debug_name = "KeyLength";
    std::size_t length = 0;
    auto debug_values() const { return std::tie(length); }
    std::string message() const;
    bool operator==(const KeyLength&) const = default;
};

}  // namespace store_error

struct StoreError : runtime::ErrorEnum<store_error::Database, store_error::KeyLength> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::ai
