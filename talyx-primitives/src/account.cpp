/*
 * Derives an account id by hashing a public key's bytes once with SHA-256.
 */
#include <talyx/primitives/account.hpp>
#include <talyx/primitives/sha256.hpp>

namespace talyx::primitives {

Hash256 account_id(const PublicKey& pubkey) {
    return Hash256{sha256::hash(pubkey.bytes)};
}

}  // namespace talyx::primitives
