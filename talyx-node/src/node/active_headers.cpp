#include <algorithm>

#include <talyx/node/node.hpp>

namespace talyx::node {

NodeResult<std::vector<primitives::BlockHeader>> Node::active_headers_after(const Hash256& from,
                                                                            std::size_t max) const {
    std::vector<primitives::BlockHeader> headers;
    const auto best = chain_state_.best_height();
    if (!best || max == 0) {
        return headers;
    }
    const Storage& storage = chain_state_.storage();
    auto indexed_at = [&](std::uint64_t height) -> NodeResult<std::optional<Hash256>> {
        auto indexed = storage.get_block_hash_at_height(static_cast<std::uint32_t>(height));
        if (!indexed) {
            return std::unexpected(StateError(indexed.error()));
        }
        return *indexed;
    };
    std::uint64_t start = 0;
    if (from != Hash256{}) {
        TALYX_TRY(bool stored, has_block(from));
        if (stored) {
            TALYX_TRY(std::uint32_t height, block_height(from));
            TALYX_TRY(auto indexed, indexed_at(height));
            if (indexed == from) {
                start = std::uint64_t{height} + 1;
            }
        }
    }
    if (start > *best) {
        return headers;
    }
    const std::uint64_t last = start + std::min<std::uint64_t>(max - 1, *best - start);
    TALYX_TRY(auto last_hash, indexed_at(last));
    if (last_hash) {
        // Back from the last one by parent hashes: the parents of an active block are the
        // active chain, and a header costs one read instead of two.
        auto ending =
            storage.get_headers_ending_at(*last_hash, static_cast<std::size_t>(last - start + 1));
        if (!ending) {
            return std::unexpected(StateError(ending.error()));
        }
        return std::move(*ending);
    }
    // An index that ends early is followed as far as it goes.
    for (std::uint64_t height = start; height <= last; ++height) {
        TALYX_TRY(auto hash, indexed_at(height));
        if (!hash) {
            break;
        }
        auto header = storage.get_header(*hash);
        if (!header) {
            return std::unexpected(StateError(header.error()));
        }
        headers.push_back(*header);
    }
    return headers;
}

}  // namespace talyx::node
