#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/guard/guard_error.hpp>
#include <talyx/primitives/keys.hpp>

namespace talyx::guard {

// The file in the data directory that holds the seed as 64 hex digits.
inline constexpr std::string_view kIdentityFileName = "guard_identity.key";

// The key pair the guard signs its alerts with, stable across restarts.
struct GuardIdentity {
    crypto::KeyPair keypair;
    primitives::PublicKey public_key;
    std::string address;
};

// Reads the identity's seed from its file in the data directory, or, when there is no file,
// makes a new seed and writes the file (owner only, never replacing a file that appeared
// meanwhile). An existing file is only read, never rewritten, even when it is damaged. The data
// directory must exist.
std::expected<GuardIdentity, GuardError> load_or_create_identity(
    const std::filesystem::path& data_dir);

}  // namespace talyx::guard
