/*
 * Defines the marketplace's records together with the functions that turn them into stored bytes
 * and back. On the way out, encode_record picks the encode overload by the record's type and
 * collects the bytes; on the way in, decode_value puts a Reader over stored bytes and runs the
 * decoder the caller names. Job statuses and dispute resolutions are variants nested inside their
 * records and travel with them. Declaration order is the stored format, so moving a field, an
 * enumerator or a variant alternative changes how existing values are read.
 */
#pragma once

// The records the AI marketplace stores, in the record encoding: fields in declaration order,
// enumerations as their variant index followed by the variant's fields. A decoder reads exactly
// the declared fields from the start of its input; bytes after a complete record are ignored.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <talyx/primitives/record/decode_error.hpp>
#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/writer.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::ai {

using primitives::record::Reader;
using primitives::record::RecordDecodeError;
using primitives::record::Writer;

template <typename T>
using DecodeResult = std::expected<T, RecordDecodeError>;

// Text is std::string for a record of its own, std::string_view for one borrowed from the bytes
// it was read from (lists check values that way without copying their texts).
template <typename Text>
struct BasicModelRecord {
    // In the view form these texts point into the bytes that were decoded, so those bytes must
    // outlive the record.
    Text model_hash;
    Text name;
    Text version;
    Text description;
    Text registered_by;
    std::uint64_t registered_at = 0;  // UNIX seconds
    bool operator==(const BasicModelRecord&) const = default;
};
using ModelRecord = BasicModelRecord<std::string>;
using ModelRecordView = BasicModelRecord<std::string_view>;

// Stored as an index: pending is 0, completed 1 and cancelled 2. A new state belongs at the end,
// or stored jobs would change their meaning.
enum class InferenceStatus : std::uint8_t { pending, completed, cancelled };

template <typename Text>
struct BasicInferenceJob {
    Text job_id;
    Text model_hash;
    Text requester;
    Text provider;
    std::uint64_t amount_sat = 0;
    InferenceStatus status = InferenceStatus::pending;
    // Empty while the job is pending; InferenceRegistry::finish takes the hash as an optional
    // because a cancellation has none to give.
    std::optional<Text> result_hash;
    // The unit differs from the seconds in the other records: 1700000000000 here is the moment
    // that registered_at of a model would hold as 1700000000. Comparing the two without converting
    // is off by a factor of 1000.
    std::uint64_t created_at = 0;               // UNIX milliseconds
    std::optional<std::uint64_t> completed_at;  // UNIX milliseconds
    bool operator==(const BasicInferenceJob&) const = default;
};
using InferenceJob = BasicInferenceJob<std::string>;
using InferenceJobView = BasicInferenceJob<std::string_view>;

// Keeps running totals instead of an average: a sum of 12 over a count of 3 gives 4.0. A fresh
// accumulator has count 0, so that case must be handled before any division.
struct RatingAccumulator {
    std::uint64_t count = 0;
    std::uint64_t sum = 0;
    std::uint64_t completions = 0;
    bool operator==(const RatingAccumulator&) const = default;
};

// A model's standing as the reputation registry answers it; computed, never stored.
struct ModelReputation {
    std::string model_hash;
    std::uint64_t total_ratings = 0;
    double avg_rating = 0.0;
    std::uint64_t completions = 0;
    double score = 0.0;
    // Compares the floating-point members exactly, so values that differ only by rounding are
    // unequal, and a NaN makes a record unequal even to itself.
    bool operator==(const ModelReputation&) const = default;
};

struct ProviderStake {
    std::string provider;
    std::uint64_t staked_sat = 0;
    std::uint64_t last_updated = 0;  // UNIX seconds
    bool operator==(const ProviderStake&) const = default;
};

// The enumerators stand in the order of the request texts "inference", "validation" and
// "benchmark", and are stored as 0, 1 and 2.
enum class ComputeJobType : std::uint8_t { inference, validation, benchmark };

// Statuses and resolutions also have the diagnostic form (runtime::debug) that error texts
// show: Completed { worker: "w1", submitted_at: 5 }.
namespace compute_status {
// Without fields there is nothing to store after the variant index, here 0. As the first
// alternative it is also what a default-constructed status holds.
struct Submitted {
    static constexpr std::string_view debug_name = "Submitted";
    bool operator==(const Submitted&) const = default;
};
struct Assigned {
    static constexpr std::string_view debug_name = "Assigned";
    std::string worker;
    auto debug_fields() const { return std::tuple{runtime::debug::field("worker", worker)}; }
    bool operator==(const Assigned&) const = default;
};
// Has the same field as Assigned but is a separate type, so the variant index (2 against 1) and
// the diagnostic name keep the two states apart.
struct Computing {
    static constexpr std::string_view debug_name = "Computing";
    std::string worker;
    auto debug_fields() const { return std::tuple{runtime::debug::field("worker", worker)}; }
    bool operator==(const Computing&) const = default;
};
struct Completed {
    static constexpr std::string_view debug_name = "Completed";
    std::string worker;
    std::string result_hash;
    // The hash that ComputeProtocol::job_commitment forms from the job id, this worker and this
    // result hash; changing one of them without the others breaks the binding.
    std::string commitment_hash;
    std::uint64_t submitted_at = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("worker", worker),
                          runtime::debug::field("result_hash", result_hash),
                          runtime::debug::field("commitment_hash", commitment_hash),
                          runtime::debug::field("submitted_at", submitted_at)};
    }
    bool operator==(const Completed&) const = default;
};
// Replacing a Completed status with this one drops the worker's result hash, commitment and
// submission time, because a variant holds one alternative at a time. Whatever is still needed
// from them must be copied out first.
struct Challenged {
    static constexpr std::string_view debug_name = "Challenged";
    std::string worker;
    std::string verifier;
    std::string challenge_result_hash;
    std::uint64_t challenged_at = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("worker", worker),
                          runtime::debug::field("verifier", verifier),
                          runtime::debug::field("challenge_result_hash", challenge_result_hash),
                          runtime::debug::field("challenged_at", challenged_at)};
    }
    bool operator==(const Challenged&) const = default;
};
// Names no worker, so the worker to be credited has to be read from the earlier status before this
// one overwrites it.
struct Finalized {
    static constexpr std::string_view debug_name = "Finalized";
    std::string result_hash;
    std::uint64_t finalized_at = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("result_hash", result_hash),
                          runtime::debug::field("finalized_at", finalized_at)};
    }
    bool operator==(const Finalized&) const = default;
};
struct Cancelled {
    static constexpr std::string_view debug_name = "Cancelled";
    bool operator==(const Cancelled&) const = default;
};
struct Expired {
    static constexpr std::string_view debug_name = "Expired";
    bool operator==(const Expired&) const = default;
};
}  // namespace compute_status

// The alternatives stand in the order of their variant index.
using ComputeJobStatus =
    std::variant<compute_status::Submitted, compute_status::Assigned, compute_status::Computing,
                 compute_status::Completed, compute_status::Challenged, compute_status::Finalized,
                 compute_status::Cancelled, compute_status::Expired>;

struct ComputeJob {
    std::string job_id;
    ComputeJobType job_type = ComputeJobType::inference;
    std::string model_hash;
    std::string input_hash;
    std::string requester;
    std::uint64_t fee_sat = 0;
    // A point in time, whereas the request gives a span from now: 600 seconds asked for at
    // 1700000000 become 1700000600.
    std::uint64_t deadline_ts = 0;
    std::uint64_t challenge_window_secs = 0;
    // The encoded status varies in length with its alternative and texts, so the fields after it
    // have no fixed offset and are reached only by decoding through it.
    ComputeJobStatus status;
    std::uint64_t created_at = 0;
    std::uint64_t result_size_limit_bytes = 0;
    bool operator==(const ComputeJob&) const = default;
};

namespace dispute_resolution {
// ComputeProtocol takes no amounts from here, so editing them changes the stored dispute but
// neither a stake nor the settlement.
struct FraudConfirmed {
    static constexpr std::string_view debug_name = "FraudConfirmed";
    std::uint64_t worker_slash_sat = 0;
    std::uint64_t verifier_reward_sat = 0;
    std::uint64_t resolved_at = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("worker_slash_sat", worker_slash_sat),
                          runtime::debug::field("verifier_reward_sat", verifier_reward_sat),
                          runtime::debug::field("resolved_at", resolved_at)};
    }
    bool operator==(const FraudConfirmed&) const = default;
};
struct FalseAccusation {
    static constexpr std::string_view debug_name = "FalseAccusation";
    std::uint64_t verifier_slash_sat = 0;
    std::uint64_t worker_bonus_sat = 0;
    std::uint64_t resolved_at = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("verifier_slash_sat", verifier_slash_sat),
                          runtime::debug::field("worker_bonus_sat", worker_bonus_sat),
                          runtime::debug::field("resolved_at", resolved_at)};
    }
    bool operator==(const FalseAccusation&) const = default;
};
// SettlementOutcome has no value of this name, so resolutions and outcomes do not map one to one
// by name.
struct Inconclusive {
    static constexpr std::string_view debug_name = "Inconclusive";
    std::uint64_t resolved_at = 0;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("resolved_at", resolved_at)};
    }
    bool operator==(const Inconclusive&) const = default;
};
}  // namespace dispute_resolution

using DisputeResolution =
    std::variant<dispute_resolution::FraudConfirmed, dispute_resolution::FalseAccusation,
                 dispute_resolution::Inconclusive>;

struct DisputeRecord {
    // Derived from the job id and the challenger's address, so the same verifier challenging the
    // same job arrives at the same id again.
    std::string dispute_id;
    std::string job_id;
    std::string challenger;
    std::string challenger_result_hash;
    std::string commitment_hash;
    // Raw bytes, unlike the hashes beside it, which are texts; the JSON form turns them into hex.
    std::vector<std::uint8_t> challenger_signature;
    // A tenth of the job's fee: a fee of 2500 records 250.
    std::uint64_t challenge_deposit_sat = 0;
    std::uint64_t filed_at = 0;
    std::uint64_t evidence_deadline_ts = 0;
    // Empty means the dispute is still open, which resolve_dispute requires; once set it is final.
    std::optional<DisputeResolution> resolution;
    bool operator==(const DisputeRecord&) const = default;
};

// Stored by position, success being 0 and expired 4, so a new outcome goes after the last one.
enum class SettlementOutcome : std::uint8_t {
    success,
    fraud_convicted,
    false_accusation,
    cancelled,
    expired
};

struct SettlementRecord {
    std::string job_id;
    std::uint64_t worker_reward_sat = 0;
    std::uint64_t verifier_reward_sat = 0;
    std::uint64_t protocol_fee_sat = 0;
    std::uint64_t slash_sat = 0;
    std::uint64_t settled_at = 0;
    SettlementOutcome outcome = SettlementOutcome::success;
    bool operator==(const SettlementRecord&) const = default;
};

// A default-constructed registration is inactive with a score of 0.0, so registering has to set
// both the flag and the starting score of 1.0.
struct WorkerRegistration {
    std::string worker_id;
    std::uint64_t stake_sat = 0;
    std::uint64_t registered_at = 0;
    bool active = false;
    // Each slash multiplies this by 0.85. From 1.0, with no successes in between, eleven slashes
    // leave about 0.167 and the twelfth about 0.142, which is under the 0.15 limit and deactivates
    // the worker.
    double reputation_score = 0.0;
    std::uint64_t total_jobs = 0;
    std::uint64_t successful_jobs = 0;
    std::uint64_t fraud_convictions = 0;
    bool operator==(const WorkerRegistration&) const = default;
};

// The field types match WorkerRegistration one for one and the encoding adds no type mark, so the
// bytes do not tell the two apart: the caller must pick the decoder that fits the store.
struct VerifierRegistration {
    std::string verifier_id;
    std::uint64_t stake_sat = 0;
    std::uint64_t registered_at = 0;
    bool active = false;
    double reputation_score = 0.0;
    std::uint64_t total_challenges = 0;
    std::uint64_t successful_challenges = 0;
    std::uint64_t false_challenges = 0;
    bool operator==(const VerifierRegistration&) const = default;
};

// These overloads take the owning records; the view forms have none and exist for reading only.
// They must stay declared above encode_record: statuses and resolutions are std::variant aliases,
// for which argument-dependent lookup would not search this namespace.
void encode(Writer& out, const ModelRecord& record);
void encode(Writer& out, const InferenceJob& job);
void encode(Writer& out, const RatingAccumulator& accumulator);
void encode(Writer& out, const ProviderStake& stake);
void encode(Writer& out, const ComputeJobStatus& status);
void encode(Writer& out, const ComputeJob& job);
void encode(Writer& out, const DisputeResolution& resolution);
void encode(Writer& out, const DisputeRecord& dispute);
void encode(Writer& out, const SettlementRecord& settlement);
void encode(Writer& out, const WorkerRegistration& worker);
void encode(Writer& out, const VerifierRegistration& verifier);

// The whole value stored for a record.
template <typename Record>
std::vector<std::uint8_t> encode_record(const Record& record) {
    // Declared before the writer, which is built on it and fills it; the vector is handed back
    // once the record is complete.
    std::vector<std::uint8_t> bytes;
    Writer out(bytes);
    encode(out, record);
    return bytes;
}

DecodeResult<ModelRecord> decode_model_record(Reader& in);
// Borrows its texts from the reader's bytes, so a list can examine a value cheaply and make an
// owning copy only of what it keeps.
DecodeResult<ModelRecordView> view_model_record(Reader& in);
DecodeResult<InferenceJob> decode_inference_job(Reader& in);
DecodeResult<InferenceJobView> view_inference_job(Reader& in);
DecodeResult<RatingAccumulator> decode_rating_accumulator(Reader& in);
DecodeResult<ProviderStake> decode_provider_stake(Reader& in);
DecodeResult<ComputeJobStatus> decode_compute_job_status(Reader& in);
DecodeResult<ComputeJob> decode_compute_job(Reader& in);
DecodeResult<DisputeResolution> decode_dispute_resolution(Reader& in);
DecodeResult<DisputeRecord> decode_dispute_record(Reader& in);
DecodeResult<SettlementRecord> decode_settlement_record(Reader& in);
DecodeResult<WorkerRegistration> decode_worker_registration(Reader& in);
DecodeResult<VerifierRegistration> decode_verifier_registration(Reader& in);

// Decodes a stored value with one of the decoders above.
template <typename Decode>
auto decode_value(std::span<const std::uint8_t> bytes, Decode decode) {
    // The reader is local, so the caller does not learn how many bytes were left over. A borrowed
    // record stays usable after the return because it points into `bytes`, not into the reader.
    Reader in(bytes);
    return decode(in);
}

}  // namespace talyx::ai
