/*
 * Gathers the failures of the compute operations into one type, ComputeError, which ComputeResult
 * carries in place of a value. Each failure is a type of its own: most pair a tag's fixed text
 * with a caller's text, some are the fixed text alone, and those reporting two values are structs
 * with named fields. Callers can therefore tell failures apart by type, while people read the
 * message. The wording is part of the interface too, since clients read it.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/ai/service_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::ai {

// Some variants also report a condition other than their name says (a duplicate job is a
// JobNotFound with the text "Job {} already exists"); clients read the text after the prefix.
namespace compute_error {

// The caller's text follows the prefix, so a duplicate reads "job not found: Job ab already
// exists". Code that branches on this type alone cannot tell a missing job from a duplicate one.
TALYX_ERROR_TAG(JobNotFound, "job not found: ");
using JobNotFound = runtime::TextVariant<JobNotFoundTag>;

TALYX_ERROR_TAG(WorkerNotFound, "worker not found: ");
using WorkerNotFound = runtime::TextVariant<WorkerNotFoundTag>;

TALYX_ERROR_TAG(VerifierNotFound, "verifier not found: ");
using VerifierNotFound = runtime::TextVariant<VerifierNotFoundTag>;

TALYX_ERROR_TAG(DisputeNotFound, "dispute not found: ");
using DisputeNotFound = runtime::TextVariant<DisputeNotFoundTag>;

// `got` is the found state in its diagnostic form (or a fixed text for the challenge window).
struct InvalidStateTransition {
    static constexpr std::string_view debug_name = "InvalidStateTransition";
    // Both states are held as text rather than as status values, which lets `got` carry a fixed
    // phrase where no status describes the condition.
    std::string expected;
    std::string got;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("expected", expected),
                          runtime::debug::field("got", got)};
    }
    std::string message() const;  // "invalid state transition: expected {}, got {}"
    bool operator==(const InvalidStateTransition&) const = default;
};

TALYX_ERROR_TAG(InvalidJobFee, "invalid job fee: ");
using InvalidJobFee = runtime::TextVariant<InvalidJobFeeTag>;

// compute::validate_hex64 reports with this variant and puts the rejected text after the prefix.
TALYX_ERROR_TAG(InvalidInputHash, "invalid input hash: ");
using InvalidInputHash = runtime::TextVariant<InvalidInputHashTag>;

TALYX_ERROR_TAG(ModelNotRegistered, "model not registered: ");
using ModelNotRegistered = runtime::TextVariant<ModelNotRegisteredTag>;

TALYX_ERROR_TAG(WorkerNotActive, "worker not active: ");
using WorkerNotActive = runtime::TextVariant<WorkerNotActiveTag>;

TALYX_ERROR_TAG(VerifierNotActive, "verifier not active: ");
using VerifierNotActive = runtime::TextVariant<VerifierNotActiveTag>;

// The limit comes first here: {1000, 400} reads "insufficient stake: required 1000, have 400".
// Both fields have the same type, so swapped values would compile and only the message would be
// wrong.
struct InsufficientStake {
    static constexpr std::string_view debug_name = "InsufficientStake";
    std::uint64_t required = 0;
    std::uint64_t have = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("required", required),
                          runtime::debug::field("have", have)};
    }
    std::string message() const;  // "insufficient stake: required {}, have {}"
    bool operator==(const InsufficientStake&) const = default;
};

TALYX_ERROR_TAG(TooManyActiveJobs, "too many active jobs for address: ");
using TooManyActiveJobs = runtime::TextVariant<TooManyActiveJobsTag>;

// The order is the reverse of InsufficientStake, with the measured value before the limit: {2048,
// 1024} reads "result payload too large: 2048 bytes (max 1024)".
struct ResultTooLarge {
    static constexpr std::string_view debug_name = "ResultTooLarge";
    std::uint64_t size = 0;
    std::uint64_t max = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("size", size), runtime::debug::field("max", max)};
    }
    std::string message() const;  // "result payload too large: {} bytes (max {})"
    bool operator==(const ResultTooLarge&) const = default;
};

// A unit variant carries no text, which is why its message has no trailing colon, unlike the
// prefixes above.
TALYX_ERROR_TAG(ChallengeWindowExpired, "challenge window expired");
using ChallengeWindowExpired = runtime::UnitVariant<ChallengeWindowExpiredTag>;

TALYX_ERROR_TAG(DeadlinePassed, "deadline already passed");
using DeadlinePassed = runtime::UnitVariant<DeadlinePassedTag>;

TALYX_ERROR_TAG(InvalidSignature, "invalid signature");
using InvalidSignature = runtime::UnitVariant<InvalidSignatureTag>;

TALYX_ERROR_TAG(CommitmentMismatch, "commitment mismatch");
using CommitmentMismatch = runtime::UnitVariant<CommitmentMismatchTag>;

}  // namespace compute_error

// Storage and Serialization are the same types InferenceError lists, so both services report those
// failures alike. A new failure has to be added to this list before a ComputeResult can carry it.
struct ComputeError
    : runtime::ErrorEnum<service_error::Storage, service_error::Serialization,
                         compute_error::JobNotFound, compute_error::WorkerNotFound,
                         compute_error::VerifierNotFound, compute_error::DisputeNotFound,
                         compute_error::InvalidStateTransition, compute_error::InvalidJobFee,
                         compute_error::InvalidInputHash, compute_error::ModelNotRegistered,
                         compute_error::WorkerNotActive, compute_error::VerifierNotActive,
                         compute_error::InsufficientStake, compute_error::TooManyActiveJobs,
                         compute_error::ResultTooLarge, compute_error::ChallengeWindowExpired,
                         compute_error::DeadlinePassed, compute_error::InvalidSignature,
                         compute_error::CommitmentMismatch> {
    using ErrorEnum::ErrorEnum;
};

// T may be void for plain checks. Lookups use an optional as T, which keeps "no such record" apart
// from a failed read.
template <typename T>
using ComputeResult = std::expected<T, ComputeError>;

}  // namespace talyx::ai
