#pragma once

// Keccak-f[1600] and the FIPS 202 functions built on it: SHAKE128, SHAKE256, SHA3-256 and
// SHA3-512. One Keccak for the whole system: ML-DSA-87 uses the sponges, and transcript
// constructions (STROBE-128) drive the bare permutation themselves.
//
// The sponges absorb and squeeze incrementally: any number of absorb() calls, then any number of
// squeeze() calls that together yield one continuous output stream (OpenSSL 3.0 cannot squeeze
// twice). Their state is wiped when they are destroyed or reset, since callers hash secrets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace talyx::crypto {

// The 25 lanes of the state; lane (x, y) is state[x + 5 * y], and byte i of the sponge's byte
// view is byte i % 8 (little-endian) of lane i / 8.
using KeccakState = std::array<std::uint64_t, 25>;

// Keccak-f[1600]: the 24-round permutation, in place.
void keccak_f1600(KeccakState& state);

// A Keccak sponge with a byte-granular rate, the pad10*1 rule and a domain-separation suffix
// (0x1f for SHAKE, 0x06 for SHA3), as FIPS 202 defines them.
class KeccakSponge {
  public:
    // rate_bytes is below 200 and a multiple of 8; domain_suffix holds the suffix bits followed
    // by the first bit of the padding.
    KeccakSponge(std::size_t rate_bytes, std::uint8_t domain_suffix);
    ~KeccakSponge();

    KeccakSponge(const KeccakSponge&) = default;
    KeccakSponge& operator=(const KeccakSponge&) = default;

    // Appends input. Calling it after the first squeeze() is a programmer error.
    void absorb(std::span<const std::uint8_t> data);

    // The next out.size() bytes of output; the first call finishes the input.
    void squeeze(std::span<std::uint8_t> out);

    // Back to the empty input; the old state is wiped.
    void reset();

    std::size_t rate() const { return rate_; }

  private:
    void finish_absorbing();

    KeccakState state_{};
    std::size_t rate_;
    std::size_t position_ = 0;  // byte offset within the current block
    std::uint8_t suffix_;
    bool squeezing_ = false;
};

// SHAKE128, the extendable-output function of rate 168 bytes.
class Shake128 : public KeccakSponge {
  public:
    static constexpr std::size_t kRate = 168;
    Shake128() : KeccakSponge(kRate, 0x1f) {}
};

// SHAKE256, the extendable-output function of rate 136 bytes.
class Shake256 : public KeccakSponge {
  public:
    static constexpr std::size_t kRate = 136;
    Shake256() : KeccakSponge(kRate, 0x1f) {}
};

// A SHA-3 hash with a fixed digest length.
template <std::size_t DigestBytes>
class Sha3 {
  public:
    using Digest = std::array<std::uint8_t, DigestBytes>;
    static constexpr std::size_t kRate = 200 - 2 * DigestBytes;

    void update(std::span<const std::uint8_t> data) { sponge_.absorb(data); }

    // The digest; the hasher is spent afterwards.
    Digest finish() {
        Digest digest;
        sponge_.squeeze(digest);
        return digest;
    }

    static Digest hash(std::span<const std::uint8_t> data) {
        Sha3 hasher;
        hasher.update(data);
        return hasher.finish();
    }

  private:
    KeccakSponge sponge_{kRate, 0x06};
};

using Sha3_256 = Sha3<32>;
using Sha3_512 = Sha3<64>;

}  // namespace talyx::crypto
