#pragma once

#include <atomic>
#include <cstddef>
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

// A share of every pass's nonces, [begin, end): the split search gives each thread its own.
struct NonceRange {
    std::uint32_t begin = 0;
    // At most 2^32.
    std::uint64_t end = std::uint64_t{1} << 32;

    bool operator==(const NonceRange&) const = default;
};

// Share `index` of `parts` (at least 1) disjoint shares that together cover all 2^32 nonces,
// as even as whole nonces allow.
NonceRange nonce_share(std::size_t index, std::size_t parts);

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
// Given a share of each pass, the search keeps to it: after the share's last nonce the timestamp
// is raised as after a whole pass and the search goes on at the share's first; `first` lies in
// the share. A `stop` flag, when given, is read before each batch of nonces (a few microseconds of
// hashing): once set, the search returns as when the limit is spent.
NonceSearchResult resume_nonce_search(primitives::BlockHeader& header, std::uint32_t first,
                                      std::uint64_t max_attempts, NonceRange share = {},
                                      const std::atomic<bool>* stop = nullptr);

}  // namespace talyx::consensus
