#pragma once

#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/keys.hpp>

namespace talyx::primitives {

// The account a public key owns: the single SHA-256 of the key's bytes. Outputs pay to it and
// sender nonces are kept under it.
Hash256 account_id(const PublicKey& pubkey);

}  // namespace talyx::primitives
