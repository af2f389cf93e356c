// The range-proof record of a confidential output and its verifier. The input is a count of
// commitments, the commitments, then the record. No commitment in the seeds belongs to any proof,
// so nothing the fuzzer builds may verify, alone or in a batch.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <talyx/crypto/range_proof.hpp>

#include "fuzz_check.hpp"

using talyx::crypto::TalyxRangeProof;
using talyx::crypto::confidential::Commitment;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talyx::fuzz::Input input(data, size);
    std::vector<Commitment> commitments(input.byte() % 9);
    for (auto& commitment : commitments) {
        const auto bytes = input.take(commitment.size());
        std::copy(bytes.begin(), bytes.end(), commitment.begin());
    }

    auto proof = TalyxRangeProof::from_bytes(input.rest());
    if (!proof) {
        (void)proof.error().message();
        return 0;
    }
    const std::uint64_t count = proof->n_outputs();
    TALYX_FUZZ_CHECK(!proof->verify(commitments, count).has_value());

    const talyx::crypto::RangeProofCheck check{*proof, commitments, count};
    TALYX_FUZZ_CHECK(!talyx::crypto::verify_range_proofs({&check, 1}).has_value());
    return 0;
}
