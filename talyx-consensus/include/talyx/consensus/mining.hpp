#pragma once

#include <cstdint>
#include <optional>

#include <talyx/primitives/block.hpp>

namespace talyx::consensus {

struct NonceSearchResult {
    bool found = false;
    // The winning nonce, or the first untried one when the attempt limit stopped the search.
    std::uint32_t nonce = 0;

    bool operator==(const NonceSearchResult&) const = default;
};

// Tries nonces 0, 1, ... on the header until its hash meets its target. After all 2^32 nonces
// fail, the timestamp is raised by 1 (saturating) and the search starts again at nonce 0.
// Attempts count across these passes; without a limit the search returns only on success. On
// success the header holds the winning nonce.
NonceSearchResult mine_nonce(primitives::BlockHeader& header,
                             std::optional<std::uint64_t> max_attempts = std::nullopt);

// The same search resumed at nonce `first` of the header's current timestamp, for at most
// `max_attempts` nonces, so that a long search can run in slices and stop between them. Without
// success the result's nonce is where the next slice starts; the header's timestamp may have moved
// on to the next pass. Slices resumed this way try exactly the nonces of one mine_nonce call.
NonceSearchResult resume_nonce_search(primitives::BlockHeader& header, std::uint32_t first,
                                      std::uint64_t max_attempts);

}  // namespace talyx::consensus
