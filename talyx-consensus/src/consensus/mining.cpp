#include <array>
#include <limits>

#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/primitives/sha256.hpp>

#include "consensus/nonce_search.hpp"

namespace talyx::consensus {

namespace {

constexpr std::uint64_t kNoncesPerPass = std::uint64_t{1} << 32;

}  // namespace

NonceRange nonce_share(std::size_t index, std::size_t parts) {
    const auto bound = [parts](std::size_t i) { return kNoncesPerPass * i / parts; };
    return {static_cast<std::uint32_t>(bound(index)), bound(index + 1)};
}

NonceSearchResult search_nonce(primitives::BlockHeader& header, std::uint32_t first,
                               std::uint64_t max_attempts, NonceRange range) {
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
        for (std::uint64_t next = start; next < range.end;) {
            const auto nonce = static_cast<std::uint32_t>(next);
            const std::uint64_t allowed = max_attempts - attempts;
            if (allowed == 0) {
                return {false, nonce};
            }
            // Four nonces per call where all are still within the limit and the pass.
            if (allowed >= 4 && next + 3 < range.end) {
                const std::array<std::uint32_t, 4> nonces = {nonce, nonce + 1, nonce + 2,
                                                             nonce + 3};
                const auto digests = midstate.double_hash_four(nonces);
                for (std::size_t lane = 0; lane < nonces.size(); ++lane) {
                    header.nonce = nonces[lane];
                    if (digests[lane] <= target) {
                        return {true, nonces[lane]};
                    }
                }
                next += 4;
                attempts += 4;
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
        start = range.begin;
    }
}

NonceSearchResult mine_nonce(primitives::BlockHeader& header,
                             std::optional<std::uint64_t> max_attempts) {
    return search_nonce(header, 0, max_attempts.value_or(std::numeric_limits<std::uint64_t>::max()),
                        NonceRange{});
}

NonceSearchResult resume_nonce_search(primitives::BlockHeader& header, std::uint32_t first,
                                      std::uint64_t max_attempts, NonceRange share) {
    return search_nonce(header, first, max_attempts, share);
}

}  // namespace talyx::consensus
