/*
 * Defines the errors of the commitment and range-proof code as one small struct per case, joined
 * into a single ErrorEnum type. Each struct supplies a debug name, a readable message and
 * equality, and those with a payload also expose it for the debug form. Equality is defaulted, so
 * two errors of the same case are equal only if their payloads match.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::crypto {

namespace confidential_error {

struct RangeProofVerification {
    static constexpr std::string_view debug_name = "RangeProofVerification";
    std::string message() const { return "range proof verification failed"; }
    bool operator==(const RangeProofVerification&) const = default;
};

struct BalanceCheck {
    static constexpr std::string_view debug_name = "BalanceCheck";
    std::string message() const {
        return "balance check failed: input commitments do not equal output commitments + fee";
    }
    bool operator==(const BalanceCheck&) const = default;
};

// The payload is 128 bits wide, so it can hold a number that does not fit in 64 bits.
// std::to_string has no overload for that type, which is why message() is not written inline like
// the others.
struct ValueOutOfRange {
    static constexpr std::string_view debug_name = "ValueOutOfRange";
    unsigned __int128 value = 0;
    // The debug form prints the 128-bit payload, which the generic writer does not know.
    void debug_write(std::string& out) const;
    std::string message() const;
    bool operator==(const ValueOutOfRange&) const = default;
};

struct CommitmentDeserialization {
    static constexpr std::string_view debug_name = "CommitmentDeserialization";
    std::string message() const { return "commitment deserialization failed"; }
    bool operator==(const CommitmentDeserialization&) const = default;
};

struct RangeProofGeneration {
    static constexpr std::string_view debug_name = "RangeProofGeneration";
    std::string detail;
    // The tuple refers to detail instead of copying it, so it must not outlive the error.
    auto debug_values() const { return std::tie(detail); }
    std::string message() const { return "range proof generation failed: " + detail; }
    bool operator==(const RangeProofGeneration&) const = default;
};

struct EmptyInput {
    static constexpr std::string_view debug_name = "EmptyInput";
    std::string message() const { return "empty input: cannot create proof for zero outputs"; }
    bool operator==(const EmptyInput&) const = default;
};

struct TooManyOutputs {
    static constexpr std::string_view debug_name = "TooManyOutputs";
    std::uint64_t max = 0;
    std::uint64_t got = 0;
    // Gives the payload as named fields, whereas RangeProofGeneration exposes its detail without a
    // name.
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("max", max), runtime::debug::field("got", got)};
    }
    // With max 16 and got 20 the text is "too many outputs: maximum 16, got 20".
    std::string message() const {
        return "too many outputs: maximum " + std::to_string(max) + ", got " + std::to_string(got);
    }
    bool operator==(const TooManyOutputs&) const = default;
};

}  // namespace confidential_error

// Failures of commitment arithmetic and range-proof verification. Verification reports only
// RangeProofVerification and CommitmentDeserialization; the rest belong to proof creation.
struct ConfidentialError
    : runtime::ErrorEnum<confidential_error::RangeProofVerification,
                         confidential_error::BalanceCheck, confidential_error::ValueOutOfRange,
                         confidential_error::CommitmentDeserialization,
                         confidential_error::RangeProofGeneration, confidential_error::EmptyInput,
                         confidential_error::TooManyOutputs> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::crypto
