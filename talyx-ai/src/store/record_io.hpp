#pragma once

// One record read or written under its key, with the failures every service reports the same
// way: the store's as Storage, the codec's as Serialization.

#include <expected>
#include <optional>
#include <string_view>

#include <talyx/ai/records.hpp>
#include <talyx/ai/service_error.hpp>

#include "store/store.hpp"

namespace talyx::ai::store {

// The record under key, or none when the key is absent.
template <typename Error, typename Decode>
auto read_record(const Partition& partition, std::string_view key, Decode decode)
    -> std::expected<std::optional<typename decltype(decode(std::declval<Reader&>()))::value_type>,
                     Error> {
    TALYX_TRY(auto value, partition.get(key));
    if (!value) {
        return std::nullopt;
    }
    auto record = decode_value(*value, decode);
    if (!record) {
        return std::unexpected(service_error::Serialization{record.error().message()});
    }
    return std::move(*record);
}

template <typename Error, typename Record>
std::expected<void, Error> write_record(const Partition& partition, std::string_view key,
                                        const Record& record) {
    TALYX_TRY_VOID(partition.put(key, encode_record(record)));
    return {};
}

// The records of ranked entries whose values a view of the same decoder has already checked, so
// the decode cannot fail.
template <typename Entries, typename Decode>
auto decode_checked(const Entries& entries, Decode decode) {
    std::vector<typename decltype(decode(std::declval<Reader&>()))::value_type> records;
    records.reserve(entries.size());
    for (const auto& entry : entries) {
        records.push_back(*decode_value(entry.value, decode));
    }
    return records;
}

}  // namespace talyx::ai::store
