/*
 * Finds the block at which two branches part. When the given tip is the active one, only the
 * candidate's branch is walked and the height index answers for the active chain. For another tip,
 * its ancestors are gathered in a set and the candidate's branch is walked until it meets them. A
 * candidate walk that meets a missing block or the start of the chain returns the default hash.
 */
#include <unordered_set>

#include <talyx/consensus/block_contents.hpp>
#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/state.hpp>

namespace talyx::node {

namespace {

// A stored block: NotFound ends a walk, other failures end the search.
std::expected<std::optional<Block>, ReorgError> load(const Storage& storage, const Hash256& hash) {
    auto block = storage.get_block(hash);
    if (!block) {
        if (block.error().is<storage_error::NotFound>()) {
            return std::optional<Block>{};
        }
        return std::unexpected(StateError(block.error()));
    }
    return std::optional<Block>(std::move(*block));
}

}  // namespace

StorageResult<bool> ChainState::on_active_chain(const Hash256& hash, std::uint32_t height) const {
    if (!best_height_ || height > *best_height_) {
        return false;
    }
    TALYX_TRY(auto indexed, storage_.get_block_hash_at_height(height));
    // An empty optional is unequal to any hash, so a height without an index entry gives false.
    return indexed == hash;
}

std::expected<Hash256, ReorgError> ChainState::find_fork_point(const Hash256& tip,
                                                               const Hash256& candidate) const {
    if (candidate == tip) {
        return candidate;
    }

    if (best_block_hash_ && tip == *best_block_hash_) {
        // The height index describes the active chain: walk only the candidate's branch and ask
        // the index whether each ancestor sits at the height its coinbase claims.
        Hash256 hash = candidate;
        while (hash != Hash256{}) {
            TALYX_TRY(auto block, load(storage_, hash));
            if (!block) {
                return Hash256{};
            }
            // A block that yields no height is passed over, and the walk goes on with its parent.
            if (auto height = consensus::block_height(*block)) {
                auto on_chain = on_active_chain(hash, *height);
                if (!on_chain) {
                    return std::unexpected(StateError(on_chain.error()));
                }
                if (*on_chain) {
                    return hash;
                }
            }
            hash = block->header.prev_block_hash;
        }
        return Hash256{};
    }

    // Any other tip: collect its whole chain first.
    std::unordered_set<Hash256, Hash256Hasher> tip_chain{tip};
    for (Hash256 hash = tip;;) {
        TALYX_TRY(auto block, load(storage_, hash));
        if (!block) {
            break;
        }
        hash = block->header.prev_block_hash;
        tip_chain.insert(hash);
        if (hash == Hash256{}) {
            break;
        }
    }
    if (tip_chain.contains(candidate)) {
        return candidate;
    }
    // The candidate itself was tested above, so only parents are compared. With a tip chain C, B,
    // A and a candidate E on D on B, the walk tries D, then returns B.
    for (Hash256 hash = candidate;;) {
        TALYX_TRY(auto block, load(storage_, hash));
        if (!block) {
            return Hash256{};
        }
        hash = block->header.prev_block_hash;
        if (tip_chain.contains(hash) || hash == Hash256{}) {
            return hash;
        }
    }
}

}  // namespace talyx::node
