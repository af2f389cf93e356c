/*
 * Gives each way of failing to obtain the guard's identity its own type, carrying the values that
 * explain it, and joins them into one error type. Two of the types wrap an error from the hex or
 * crypto layer under a tag; the others are plain structs that supply a debug name, their values
 * and a message.
 */
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/crypto/crypto_error.hpp>
#include <talyx/runtime/error.hpp>
#include <talyx/runtime/file_error.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::guard {

namespace guard_error {

// The key file exists but cannot be read.
struct ReadIdentity {
    static constexpr std::string_view debug_name = "ReadIdentity";
    std::string path;
    std::string reason;
    // Ties references to the members, not copies, so the tuple must not outlive this object.
    auto debug_values() const { return std::tie(path, reason); }
    std::string message() const;
    bool operator==(const ReadIdentity&) const = default;
};

// The tag makes this wrapper a distinct type, even next to another one around the same HexError.
TALYX_ERROR_TAG(InvalidHex, "invalid guard identity hex: ");
using InvalidHex = runtime::WrappedVariant<InvalidHexTag, runtime::HexError>;

struct SeedLength {
    static constexpr std::string_view debug_name = "SeedLength";
    std::size_t length;
    auto debug_values() const { return std::tie(length); }
    std::string message() const;
    bool operator==(const SeedLength&) const = default;
};

TALYX_ERROR_TAG(KeyPair, "guard identity keypair error: ");
using KeyPair = runtime::WrappedVariant<KeyPairTag, crypto::CryptoError>;

struct WriteIdentity {
    static constexpr std::string_view debug_name = "WriteIdentity";
    std::string path;
    // Kept as a typed error, where ReadIdentity has only the reason's text.
    runtime::FileError cause;
    auto debug_values() const { return std::tie(path, cause); }
    std::string message() const;
    bool operator==(const WriteIdentity&) const = default;
};

}  // namespace guard_error

// Why the guard could not start: its identity could not be loaded or created.
struct GuardError : runtime::ErrorEnum<guard_error::ReadIdentity, guard_error::InvalidHex,
                                       guard_error::SeedLength, guard_error::KeyPair,
                                       guard_error::WriteIdentity> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::guard
