// Commitment arithmetic on arbitrary 32-byte encodings, as confidential outputs and balance
// commitments carry them. The input is two operands, then a list for the sum.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <talyx/crypto/confidential.hpp>

#include "fuzz_check.hpp"

namespace confidential = talyx::crypto::confidential;
using confidential::Commitment;

namespace {

// The array starts zeroed, so bytes that the copy does not reach stay zero.
Commitment take_commitment(talyx::fuzz::Input& input) {
    Commitment commitment{};
    const auto bytes = input.take(commitment.size());
    std::copy(bytes.begin(), bytes.end(), commitment.begin());
    return commitment;
}

// A valid encoding is canonical, so it survives decompression and compression unchanged.
bool is_valid(const Commitment& commitment) {
    // A list of one makes the sum the element itself, so success means that it decodes.
    const auto alone = confidential::sum_commitments({&commitment, 1});
    TALYX_FUZZ_CHECK(!alone || *alone == commitment);
    return alone.has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talyx::fuzz::Input input(data, size);
    const Commitment a = take_commitment(input);
    const Commitment b = take_commitment(input);
    const bool both_valid = is_valid(a) && is_valid(b);

    // Both operations must succeed exactly when both operands decode; one bad operand has to fail
    // each of them.
    const auto sum = confidential::add_commitments(a, b);
    const auto difference = confidential::subtract_commitments(a, b);
    TALYX_FUZZ_CHECK(sum.has_value() == both_valid);
    TALYX_FUZZ_CHECK(difference.has_value() == both_valid);
    if (both_valid) {
        // Undoing each operation must give back a byte for byte, which holds only because results
        // are encoded canonically.
        const auto back = confidential::subtract_commitments(*sum, b);
        TALYX_FUZZ_CHECK(back.has_value() && *back == a);
        const auto forth = confidential::add_commitments(*difference, b);
        TALYX_FUZZ_CHECK(forth.has_value() && *forth == a);
        const Commitment pair[] = {a, b};
        const auto listed = confidential::sum_commitments(pair);
        TALYX_FUZZ_CHECK(listed.has_value() && *listed == *sum);
    }

    std::vector<Commitment> list;
    // Only whole commitments are taken: 70 bytes left give two, and the last 6 are ignored.
    while (input.rest().size() >= sizeof(Commitment)) {
        list.push_back(take_commitment(input));
    }
    const auto total = confidential::sum_commitments(list);
    // One invalid element must fail the whole sum. For an empty list all_of is true, so the empty
    // sum must succeed.
    TALYX_FUZZ_CHECK(total.has_value() == std::ranges::all_of(list, is_valid));
    return 0;
}
