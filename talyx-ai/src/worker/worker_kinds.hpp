/*
 * Supplies the traits that turn the RegistrationBook template into a worker book and a verifier
 * book. The book takes the store's place, the stake floor, the decoder and the error type from the
 * kind, and reaches the differently named record fields through its reference-returning functions.
 * Both kinds must offer the same member names, since the template uses them by name.
 */
#pragma once

// The two kinds of registration: workers, who deliver results, and verifiers, who challenge them.

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <talyx/ai/compute_error.hpp>
#include <talyx/ai/records.hpp>

#include "worker/registration_book.hpp"

namespace talyx::ai::worker {

struct WorkerKind {
    using Record = WorkerRegistration;
    using NotFound = compute_error::WorkerNotFound;
    // The book opens data_dir / folder and creates it when absent, so a changed name would start
    // an empty store and leave earlier registrations behind.
    static constexpr std::string_view folder = "ai_workers";
    static constexpr std::string_view partition = "workers";
    // The lowest stake accepted: enroll takes 1000 and refuses 999.
    static constexpr std::uint64_t minimum_stake = 1000;
    static constexpr auto decode = decode_worker_registration;
    static std::string duplicate_text(std::string_view id) {
        return fmt::format("Worker {} already registered", id);
    }
    // Two overloads: enroll assigns the id through this one, while the book's put reads the key
    // from a const record.
    static std::string& id(Record& record) { return record.worker_id; }
    static const std::string& id(const Record& record) { return record.worker_id; }
    static std::uint64_t& slashes(Record& record) { return record.fraud_convictions; }
    static std::uint64_t& outcomes(Record& record) { return record.total_jobs; }
    static std::uint64_t& successes(Record& record) { return record.successful_jobs; }
};

struct VerifierKind {
    using Record = VerifierRegistration;
    using NotFound = compute_error::VerifierNotFound;
    static constexpr std::string_view folder = "ai_verifiers";
    static constexpr std::string_view partition = "verifiers";
    static constexpr std::uint64_t minimum_stake = 5000;
    static constexpr auto decode = decode_verifier_registration;
    static std::string duplicate_text(std::string_view id) {
        return fmt::format("Verifier {} already registered", id);
    }
    static std::string& id(Record& record) { return record.verifier_id; }
    static const std::string& id(const Record& record) { return record.verifier_id; }
    // Raised by one for each slash, whatever its amount.
    static std::uint64_t& slashes(Record& record) { return record.false_challenges; }
    static std::uint64_t& outcomes(Record& record) { return record.total_challenges; }
    static std::uint64_t& successes(Record& record) { return record.successful_challenges; }
};

using WorkerRegistry = RegistrationBook<WorkerKind>;
using VerifierRegistry = RegistrationBook<VerifierKind>;

}  // namespace talyx::ai::worker
