/*
 * Turns the AI records into Json values, mostly objects keyed by field name. Enums become their
 * names, absent optionals become null, and variants become either a bare name or an object with
 * the name as its one key. The converters for compute jobs and disputes call those for the status
 * and the resolution, which use std::visit to pick the helper for the alternative held. The
 * helpers keep no state, so the calls may come in any order.
 */
#include <array>
#include <string_view>

#include <talyx/ai/json.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::ai {

namespace {

// An absent value keeps its key with null instead of dropping the key, so a record has the same
// keys at every stage of its life.
template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The enum's numeric value is the index, so a value of 1 with kInferenceStatusNames gives
// "Completed". The index is not range-checked: each table needs a name for every enumerator, in
// the order of their values, and a new enumerator needs its name at the same position.
template <typename Enum, std::size_t N>
Json name_of(Enum value, const std::array<std::string_view, N>& names) {
    return Json(names[static_cast<std::size_t>(value)]);
}

constexpr std::array<std::string_view, 3> kInferenceStatusNames{"Pending", "Completed",
                                                                "Cancelled"};
constexpr std::array<std::string_view, 3> kComputeJobTypeNames{"Inference", "Validation",
                                                               "Benchmark"};
// A settlement says "FraudConvicted" where a dispute resolution says "FraudConfirmed". These are
// separate strings in the output, and readers cannot compare one with the other.
constexpr std::array<std::string_view, 5> kSettlementOutcomeNames{
    "Success", "FraudConvicted", "FalseAccusation", "Cancelled", "Expired"};

// A variant with fields: {name: {fields}}.
Json tagged(std::string_view name, Json fields) {
    // With the name "Assigned" and the fields {"worker": "w1"}, the result is {"Assigned":
    // {"worker": "w1"}}.
    Json object = Json::object();
    object[std::string(name)] = std::move(fields);
    return object;
}

// An alternative without fields is a bare string, not an object with an empty body. Readers of a
// status must therefore accept both a string and a one-key object.
Json status_json(const compute_status::Submitted&) {
    return "Submitted";
}
Json status_json(const compute_status::Assigned& status) {
    return tagged("Assigned", {{"worker", status.worker}});
}
// Has the same body as Assigned, so only the tag tells the two apart.
Json status_json(const compute_status::Computing& status) {
    return tagged("Computing", {{"worker", status.worker}});
}
Json status_json(const compute_status::Completed& status) {
    return tagged("Completed", {{"worker", status.worker},
                                {"result_hash", status.result_hash},
                                {"commitment_hash", status.commitment_hash},
                                {"submitted_at", status.submitted_at}});
}
// The result and commitment hashes of the Completed form are not repeated here; the only hash
// shown is the challenger's.
Json status_json(const compute_status::Challenged& status) {
    return tagged("Challenged", {{"worker", status.worker},
                                 {"verifier", status.verifier},
                                 {"challenge_result_hash", status.challenge_result_hash},
                                 {"challenged_at", status.challenged_at}});
}
// Names no worker, unlike the four forms before it.
Json status_json(const compute_status::Finalized& status) {
    return tagged("Finalized",
                  {{"result_hash", status.result_hash}, {"finalized_at", status.finalized_at}});
}
Json status_json(const compute_status::Cancelled&) {
    return "Cancelled";
}
Json status_json(const compute_status::Expired&) {
    return "Expired";
}

// Each of the three resolutions carries at least resolved_at, so a resolution is an object and not
// a bare string.
Json resolution_json(const dispute_resolution::FraudConfirmed& resolution) {
    return tagged("FraudConfirmed", {{"worker_slash_sat", resolution.worker_slash_sat},
                                     {"verifier_reward_sat", resolution.verifier_reward_sat},
                                     {"resolved_at", resolution.resolved_at}});
}
Json resolution_json(const dispute_resolution::FalseAccusation& resolution) {
    return tagged("FalseAccusation", {{"verifier_slash_sat", resolution.verifier_slash_sat},
                                      {"worker_bonus_sat", resolution.worker_bonus_sat},
                                      {"resolved_at", resolution.resolved_at}});
}
// Has no amounts: the slash, reward and bonus keys are absent rather than 0.
Json resolution_json(const dispute_resolution::Inconclusive& resolution) {
    return tagged("Inconclusive", {{"resolved_at", resolution.resolved_at}});
}

}  // namespace

// The library makes an object from a braced list only if every element is a pair that starts with
// a string. One entry of another shape would turn the whole result into an array, or fail, so each
// field must stay a key and a value. The other converters rely on this too.
Json to_json(const ModelRecord& record) {
    return {{"model_hash", record.model_hash},
            {"name", record.name},
            {"version", record.version},
            {"description", record.description},
            {"registered_by", record.registered_by},
            {"registered_at", record.registered_at}};
}

// A pending job normally shows null for both result_hash and completed_at. A cancelled one shows
// null for result_hash but a number for completed_at, since cancelling also records the time;
// status is what tells how a job ended.
Json to_json(const InferenceJob& job) {
    return {{"job_id", job.job_id},
            {"model_hash", job.model_hash},
            {"requester", job.requester},
            {"provider", job.provider},
            {"amount_sat", job.amount_sat},
            {"status", name_of(job.status, kInferenceStatusNames)},
            {"result_hash", or_null(job.result_hash)},
            {"created_at", job.created_at},
            {"completed_at", or_null(job.completed_at)}};
}

Json to_json(const ProviderStake& stake) {
    return {{"provider", stake.provider},
            {"staked_sat", stake.staked_sat},
            {"last_updated", stake.last_updated}};
}

// The average is given with its count but without the sum of the ratings.
Json to_json(const ModelReputation& reputation) {
    return {{"model_hash", reputation.model_hash},
            {"total_ratings", reputation.total_ratings},
            {"avg_rating", reputation.avg_rating},
            {"completions", reputation.completions},
            {"score", reputation.score}};
}

// The overload is chosen at compile time for each alternative, so adding one to the variant does
// not build until it has a status_json.
Json to_json(const ComputeJobStatus& status) {
    return std::visit([](const auto& alternative) { return status_json(alternative); }, status);
}

// The status is nested under one key and may be a string or an object, while job_type is a string.
Json to_json(const ComputeJob& job) {
    return {{"job_id", job.job_id},
            {"job_type", name_of(job.job_type, kComputeJobTypeNames)},
            {"model_hash", job.model_hash},
            {"input_hash", job.input_hash},
            {"requester", job.requester},
            {"fee_sat", job.fee_sat},
            {"deadline_ts", job.deadline_ts},
            {"challenge_window_secs", job.challenge_window_secs},
            {"status", to_json(job.status)},
            {"created_at", job.created_at},
            {"result_size_limit_bytes", job.result_size_limit_bytes}};
}

Json to_json(const DisputeResolution& resolution) {
    return std::visit([](const auto& alternative) { return resolution_json(alternative); },
                      resolution);
}

// The signature is held as bytes and written as hex. The resolution is tested here instead of
// through or_null, which builds a Json directly from the value, whereas a resolution has to go
// through its own converter. A null resolution means none has been recorded.
Json to_json(const DisputeRecord& dispute) {
    return {{"dispute_id", dispute.dispute_id},
            {"job_id", dispute.job_id},
            {"challenger", dispute.challenger},
            {"challenger_result_hash", dispute.challenger_result_hash},
            {"commitment_hash", dispute.commitment_hash},
            {"challenger_signature", runtime::to_hex(dispute.challenger_signature)},
            {"challenge_deposit_sat", dispute.challenge_deposit_sat},
            {"filed_at", dispute.filed_at},
            {"evidence_deadline_ts", dispute.evidence_deadline_ts},
            {"resolution", dispute.resolution ? to_json(*dispute.resolution) : Json(nullptr)}};
}

// The four amounts are written whatever the outcome is, including those that are 0.
Json to_json(const SettlementRecord& settlement) {
    return {{"job_id", settlement.job_id},
            {"worker_reward_sat", settlement.worker_reward_sat},
            {"verifier_reward_sat", settlement.verifier_reward_sat},
            {"protocol_fee_sat", settlement.protocol_fee_sat},
            {"slash_sat", settlement.slash_sat},
            {"settled_at", settlement.settled_at},
            {"outcome", name_of(settlement.outcome, kSettlementOutcomeNames)}};
}

// Parallel to the verifier's form below, but the id and the last three counters have different
// keys, so one reader cannot serve both unchanged.
Json to_json(const WorkerRegistration& worker) {
    return {{"worker_id", worker.worker_id},
            {"stake_sat", worker.stake_sat},
            {"registered_at", worker.registered_at},
            {"active", worker.active},
            {"reputation_score", worker.reputation_score},
            {"total_jobs", worker.total_jobs},
            {"successful_jobs", worker.successful_jobs},
            {"fraud_convictions", worker.fraud_convictions}};
}

Json to_json(const VerifierRegistration& verifier) {
    return {{"verifier_id", verifier.verifier_id},
            {"stake_sat", verifier.stake_sat},
            {"registered_at", verifier.registered_at},
            {"active", verifier.active},
            {"reputation_score", verifier.reputation_score},
            {"total_challenges", verifier.total_challenges},
            {"successful_challenges", verifier.successful_challenges},
            {"false_challenges", verifier.false_challenges}};
}

}  // namespace talyx::ai
