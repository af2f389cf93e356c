#pragma once

// The first `limit` entries of a partition in the order a stable sort by a sort key, highest
// first, gives to a scan in key order: sort key descending, then key bytes ascending. Streams the
// partition once and holds at most `limit` entries, so a page costs memory by its size only.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"

namespace talyx::ai::store {

template <typename SortKey>
struct RankedEntry {
    SortKey sort_key;
    std::string key;
    std::vector<std::uint8_t> value;
};

// rank(key, value) gives an entry's sort key, or nothing to leave the entry out. The result comes
// best first.
template <typename SortKey, typename Rank>
StoreResult<std::vector<RankedEntry<SortKey>>> top_k(const Partition& partition, std::size_t limit,
                                                     Rank rank) {
    using Entry = RankedEntry<SortKey>;
    const auto comes_first = [](const Entry& a, const Entry& b) {
        if (a.sort_key != b.sort_key) {
            return a.sort_key > b.sort_key;
        }
        return a.key < b.key;
    };
    std::vector<Entry> kept;  // a heap whose front is the last of the kept entries
    if (limit == 0) {
        return kept;
    }
    kept.reserve(std::min<std::size_t>(limit, 1024));
    TALYX_TRY_VOID(partition.scan([&](std::string_view key, std::span<const std::uint8_t> value) {
        std::optional<SortKey> sort_key = rank(key, value);
        if (!sort_key) {
            return;
        }
        if (kept.size() == limit) {
            // Keys come in ascending order: a later entry with an equal sort key comes after.
            if (!(*sort_key > kept.front().sort_key)) {
                return;
            }
            std::ranges::pop_heap(kept, comes_first);
            kept.pop_back();
        }
        kept.push_back(Entry{*sort_key, std::string(key), {value.begin(), value.end()}});
        std::ranges::push_heap(kept, comes_first);
    }));
    std::ranges::sort_heap(kept, comes_first);
    return kept;
}

}  // namespace talyx::ai::store
