#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <talyx/node/hash256_hasher.hpp>

namespace talyx::node {

namespace {

const Hash256Hasher::Key& process_key() {
    static const Hash256Hasher::Key key = [] {
        Hash256Hasher::Key drawn;
        arc4random_buf(drawn.data(), sizeof drawn);
        return drawn;
    }();
    return key;
}

// The splitmix64 finaliser: a bijection in which every input bit reaches every output bit.
std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9;
    value ^= value >> 27;
    value *= 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

}  // namespace

std::size_t Hash256Hasher::keyed(const primitives::Hash256& hash, const Key& key) noexcept {
    static_assert(sizeof hash.bytes == sizeof(std::uint64_t) * std::tuple_size_v<Key>);
    // Each word is mixed on its own, so the four run side by side; a bijection per word and a
    // sum keep a change in any one word from ever cancelling out.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        std::uint64_t word = 0;
        std::memcpy(&word, hash.bytes.data() + i * sizeof word, sizeof word);
        sum += mix(word ^ key[i]);
    }
    return static_cast<std::size_t>(sum);
}

std::size_t Hash256Hasher::operator()(const primitives::Hash256& hash) const noexcept {
    return keyed(hash, process_key());
}

}  // namespace talyx::node
