#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <talyx/node/hash256_hasher.hpp>

namespace talyx::node {

namespace {

std::uint64_t process_key() {
    static const std::uint64_t key = (std::uint64_t{arc4random()} << 32) | arc4random();
    return key;
}

// The splitmix64 finaliser: every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9;
    value ^= value >> 27;
    value *= 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

}  // namespace

std::size_t Hash256Hasher::operator()(const primitives::Hash256& hash) const noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, hash.bytes.data(), sizeof word);
    return static_cast<std::size_t>(mix(word ^ process_key()));
}

}  // namespace talyx::node
