#pragma once

// Byte access to the lanes of a Keccak state, little-endian whatever the host order.

#include <bit>
#include <cstdint>
#include <cstring>

#include <talyx/crypto/keccak.hpp>

namespace talyx::crypto {

inline std::uint64_t load_le64(const std::uint8_t* bytes) {
    std::uint64_t value;
    std::memcpy(&value, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) {
        value = std::byteswap(value);
    }
    return value;
}

inline void store_le64(std::uint8_t* bytes, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        value = std::byteswap(value);
    }
    std::memcpy(bytes, &value, 8);
}

// count lanes into 8 * count bytes: one copy on little-endian hosts.
inline void store_le64s(std::uint8_t* bytes, const std::uint64_t* lanes, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, lanes, 8 * count);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            store_le64(bytes + 8 * i, lanes[i]);
        }
    }
}

inline void xor_byte(KeccakState& state, std::size_t position, std::uint8_t byte) {
    state[position / 8] ^= std::uint64_t{byte} << (8 * (position % 8));
}

inline std::uint8_t read_byte(const KeccakState& state, std::size_t position) {
    return static_cast<std::uint8_t>(state[position / 8] >> (8 * (position % 8)));
}

}  // namespace talyx::crypto
