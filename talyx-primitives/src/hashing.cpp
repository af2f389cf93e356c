/*
 * Hashes data twice with SHA-256, optionally behind a domain text.
 */
#include <talyx/primitives/hashing.hpp>
#include <talyx/primitives/sha256.hpp>

#include "canonical/hash_sink.hpp"

namespace talyx::primitives {

Hash256 double_sha256(std::span<const std::uint8_t> data) {
    return Hash256{sha256::double_hash(data)};
}

Hash256 domain_double_sha256(std::string_view domain, std::span<const std::uint8_t> data) {
    canonical::HashSink sink;
    // The domain goes in first and the data follows directly, so no joined buffer is built.
    sink.append(domain);
    sink.append(data);
    return sink.double_hash();
}

}  // namespace talyx::primitives
