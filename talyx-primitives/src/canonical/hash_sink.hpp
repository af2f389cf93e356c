#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/sha256.hpp>

namespace talyx::primitives::canonical {

// Where the canonical writer puts its bytes: into a buffer, or straight into a hash so that a
// txid never materialises the encoding.
class HashSink {
  public:
    void append(std::span<const std::uint8_t> bytes) { hasher_.update(bytes); }
    void append(std::string_view text) {
        hasher_.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    Hash256 double_hash() {
        sha256::Digest first = hasher_.finish();
        return Hash256{sha256::hash(first)};
    }

  private:
    sha256::Hasher hasher_;
};

class BufferSink {
  public:
    explicit BufferSink(std::size_t expected_size) { bytes_.reserve(expected_size); }
    void append(std::span<const std::uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace talyx::primitives::canonical
