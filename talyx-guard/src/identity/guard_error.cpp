/*
 * Turns failures to load or store the guard's identity into readable one-line messages.
 */
#include <fmt/format.h>

#include <talyx/guard/guard_error.hpp>

namespace talyx::guard::guard_error {

std::string ReadIdentity::message() const {
    return fmt::format("failed to read guard identity {}: {}", path, reason);
}

// The 32 is plain text and must follow crypto::KeyPair::kSecretLength, which read_seed checks
// against.
std::string SeedLength::message() const {
    return fmt::format("guard identity seed must be 32 bytes, got {}", length);
}

std::string WriteIdentity::message() const {
    return fmt::format("failed to write guard identity {}: {}", path, cause.message());
}

}  // namespace talyx::guard::guard_error
