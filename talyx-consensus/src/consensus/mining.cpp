#include <limits>

#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/primitives/sha256.hpp>

#include "consensus/nonce_search.hpp"

namespace talyx::consensus {

namespace {

constexpr std::uint64_t kNoncesPerPass = std::uint64_t{1} << 32;

}  // namespace

NonceSearchResult search_nonce(primitives::BlockHeader& header, std::uint32_t first,
                               std::uint64_t max_attempts, std::uint64_t pass_size) {
    const Target target = compact_to_target(header.difficulty_target);
    std::uint64_t attempts = 0;
    std::uint64_t start = first;
    while (true) {
        // Checked before the midstate is built, so a spent limit hashes nothing.
        if (attempts == max_attempts) {
            return {false, static_cast<std::uint32_t>(start)};
        }
        // The timestamp lies in the header's last 16 bytes, so the midstate is rebuilt per pass.
        const primitives::sha256::HeaderMidstate midstate(header.serialize());
        for (std::uint64_t next = start; next < pass_size;) {
            const auto nonce = static_cast<std::uint32_t>(next);
            const std::uint64_t allowed = max_attempts - attempts;
            if (allowed == 0) {
                return {false, nonce};
            }
            // Two nonces per call where both are still within the limit and the pass.
            if (allowed >= 2 && next + 1 < pass_size) {
                const auto digests = midstate.double_hash_pair(nonce, nonce + 1);
                header.nonce = nonce;
                if (digests[0] <= target) {
                    return {true, nonce};
                }
                header.nonce = nonce + 1;
                if (digests[1] <= target) {
                    return {true, nonce + 1};
                }
                next += 2;
                attempts += 2;
            } else {
                header.nonce = nonce;
                if (midstate.double_hash(nonce) <= target) {
                    return {true, nonce};
                }
                next += 1;
                attempts += 1;
            }
        }
        if (header.timestamp != std::numeric_limits<std::uint32_t>::max()) {
            ++header.timestamp;
        }
        start = 0;
    }
}

NonceSearchResult mine_nonce(primitives::BlockHeader& header,
                             std::optional<std::uint64_t> max_attempts) {
    return search_nonce(header, 0, max_attempts.value_or(std::numeric_limits<std::uint64_t>::max()),
                        kNoncesPerPass);
}

NonceSearchResult resume_nonce_search(primitives::BlockHeader& header, std::uint32_t first,
                                      std::uint64_t max_attempts) {
    return search_nonce(header, first, max_attempts, kNoncesPerPass);
}

}  // namespace talyx::consensus
