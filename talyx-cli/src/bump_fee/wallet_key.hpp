#pragma once

// The wallet key of a fee bump: the seed from a plain wallet file or from an encrypted key file,
// bare or inside the key generator's document.

#include <expected>
#include <optional>
#include <string>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/runtime/secure_buffer.hpp>

#include "console/console.hpp"

namespace talyx::cli::bump_fee {

// Reads the file named `wallet` (as typed) and opens it; a key file without `password` asks for
// it on the console. Fails with the line to print after "error: ".
std::expected<crypto::KeyPair, std::string> load_keypair(
    const std::string& wallet, const std::optional<runtime::SecureBuffer>& password,
    Console& console);

}  // namespace talyx::cli::bump_fee
