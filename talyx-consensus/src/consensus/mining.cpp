/*
 * Searches for a header nonce whose double SHA-256 meets the header's target, in batches where
 * possible. Each pass covers one nonce range, then the timestamp moves on and the range starts
 * over. The header is changed as the search goes, and a result without a find gives the next
 * untried nonce, so a later call with the same header can continue there.
 */
#include <limits>

#include <talyx/consensus/mining.hpp>
#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/primitives/sha256.hpp>

#include "consensus/nonce_search.hpp"

namespace talyx::consensus {

namespace {

constexpr std::uint64_t kNoncesPerPass = std::uint64_t{1} << 32;

}  // namespace

// The end is exclusive and 64-bit because the last share ends at 2^32. With 3 parts, share 0 is 0
// to 1431655765 and share 2 is 2863311530 to 4294967296, so neighbouring shares meet without gap
// or overlap. Needs index < parts.
NonceRange nonce_share(std::size_t index, std::size_t parts) {
    const auto bound = [parts](std::size_t i) { return kNoncesPerPass * i / parts; };
    return {static_cast<std::uint32_t>(bound(index)), bound(index + 1)};
}

// The range must not be empty, or the passes would go on without using up any attempts.
NonceSearchResult search_nonce(primitives::BlockHeader& header, std::uint32_t first,
                               std::uint64_t max_attempts, NonceRange range,
                               const std::atomic<bool>* stop) {
    const Target target = compact_to_target(header.difficulty_target);
    std::uint64_t attempts = 0;
    std::uint64_t start = first;
    primitives::sha256::HeaderMidstate::Batch digests;
    while (true) {
        // Checked before the midstate is built, so a spent limit hashes nothing.
        if (attempts == max_attempts) {
            return {false, static_cast<std::uint32_t>(start)};
        }
        // The timestamp lies in the header's last 16 bytes, so the midstate is rebuilt per pass.
        const primitives::sha256::HeaderMidstate midstate(header.serialize());
        const std::size_t batch = midstate.batch_size();
        for (std::uint64_t next = start; next < range.end;) {
            const auto nonce = static_cast<std::uint32_t>(next);
            const std::uint64_t allowed = max_attempts - attempts;
            // A batch takes microseconds on any CPU, so a stop is seen at once.
            if (allowed == 0 || (stop != nullptr && stop->load(std::memory_order_relaxed))) {
                return {false, nonce};
            }
            // A whole batch where all its nonces are still within the limit and the pass.
            if (allowed >= batch && next + batch <= range.end) {
                midstate.double_hash_batch(nonce, digests);
                for (std::uint32_t lane = 0; lane < batch; ++lane) {
                    // Lanes are read in rising order, so the lowest matching nonce of the batch
                    // wins.
                    if (digests[lane] <= target) {
                        header.nonce = nonce + lane;
                        return {true, header.nonce};
                    }
                }
                header.nonce = static_cast<std::uint32_t>(nonce + batch - 1);
                next += batch;
                attempts += batch;
            } else {
                // Handles the tail: with a batch of 8 and a range of 0 to 10, nonces 8 and 9 are
                // hashed singly.
                header.nonce = nonce;
                if (midstate.double_hash(nonce) <= target) {
                    return {true, nonce};
                }
                next += 1;
                attempts += 1;
            }
        }
        // At its maximum the timestamp stays put, as one more step would wrap it to 0.
        if (header.timestamp != std::numeric_limits<std::uint32_t>::max()) {
            ++header.timestamp;
        }
        // Only the first pass begins at first.
        start = range.begin;
    }
}

NonceSearchResult mine_nonce(primitives::BlockHeader& header,
                             std::optional<std::uint64_t> max_attempts) {
    return search_nonce(header, 0, max_attempts.value_or(std::numeric_limits<std::uint64_t>::max()),
                        NonceRange{}, nullptr);
}

NonceSearchResult resume_nonce_search(primitives::BlockHeader& header, std::uint32_t first,
                                      std::uint64_t max_attempts, NonceRange share,
                                      const std::atomic<bool>* stop) {
    return search_nonce(header, first, max_attempts, share, stop);
}

}  // namespace talyx::consensus
