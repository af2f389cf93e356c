// ML-DSA-87 verification of signatures and public keys from transactions. The input either
// patches a genuine (signature, public key, message) triple or gives all three outright; only
// the untouched triple may verify.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/crypto/signature.hpp>

#include "fuzz_check.hpp"

namespace {

struct Triple {
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> public_key;
    std::vector<std::uint8_t> message;
    bool operator==(const Triple&) const = default;
};

Triple make_genuine() {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(0x5a);
    auto key_pair = talyx::crypto::KeyPair::from_seed(seed);
    TALYX_FUZZ_CHECK(key_pair.has_value());
    std::vector<std::uint8_t> message{'t', 'a', 'l', 'y', 'x', '-', 'f', 'u', 'z', 'z'};
    auto signature = key_pair->sign(message);
    TALYX_FUZZ_CHECK(signature.has_value());
    return Triple{signature->bytes, key_pair->public_key().bytes, message};
}

const Triple& genuine() {
    static const Triple triple = make_genuine();
    return triple;
}

// Each patch is a 16-bit offset into signature, key and message laid end to end, and a byte to
// XOR there.
Triple patched(talyx::fuzz::Input& input) {
    Triple triple = genuine();
    const std::array<std::vector<std::uint8_t>*, 3> parts{&triple.signature, &triple.public_key,
                                                          &triple.message};
    const std::size_t total =
        triple.signature.size() + triple.public_key.size() + triple.message.size();
    while (input.rest().size() >= 3) {
        std::size_t offset = input.u16() % total;
        const std::uint8_t mask = input.byte();
        for (auto* part : parts) {
            if (offset < part->size()) {
                (*part)[offset] ^= mask;
                break;
            }
            offset -= part->size();
        }
    }
    return triple;
}

Triple outright(talyx::fuzz::Input& input) {
    Triple triple;
    const std::size_t signature_length = input.u16() % 5000;
    const std::size_t key_length = input.u16() % 3000;
    const auto signature = input.take(signature_length);
    const auto key = input.take(key_length);
    triple.signature.assign(signature.begin(), signature.end());
    triple.public_key.assign(key.begin(), key.end());
    triple.message.assign(input.rest().begin(), input.rest().end());
    return triple;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    talyx::fuzz::Input input(data, size);
    const Triple triple = input.byte() % 2 == 0 ? patched(input) : outright(input);
    const auto verified =
        talyx::crypto::verify_signature(triple.message, triple.signature, triple.public_key);
    TALYX_FUZZ_CHECK(verified.has_value() == (triple == genuine()));
    return 0;
}
