// The records of the compute protocol: jobs, disputes, settlements, workers and verifiers.

#include <tuple>
#include <variant>

#include <talyx/ai/records.hpp>

#include "records/read_text.hpp"

namespace talyx::ai {

namespace {

// Workers and verifiers share one layout; the field names differ only in their meaning.
struct RegistrationFields {
    std::string id;
    std::uint64_t stake_sat = 0;
    std::uint64_t registered_at = 0;
    bool active = false;
    double reputation_score = 0.0;
    // By position: total, successful and fraud convictions for a worker; total, successful and
    // false challenges for a verifier.
    std::uint64_t counters[3] = {};
};

// The order of these calls is the stored layout. No field names or tags are written, so
// decode_registration must read in exactly this order, and a change here makes stored
// registrations unreadable or misread.
void encode_registration(Writer& out, const RegistrationFields& fields) {
    out.text(fields.id);
    out.varint(fields.stake_sat);
    out.varint(fields.registered_at);
    out.boolean(fields.active);
    out.f64(fields.reputation_score);
    // No count is written before the counters: the reader relies on there being three.
    for (std::uint64_t counter : fields.counters) {
        out.varint(counter);
    }
}

// Stops at the first field that fails and returns that error, so a partly filled value never
// reaches the caller.
DecodeResult<RegistrationFields> decode_registration(Reader& in) {
    RegistrationFields fields;
    TALYX_TRY(fields.id, in.text());
    TALYX_TRY(fields.stake_sat, in.varint64());
    TALYX_TRY(fields.registered_at, in.varint64());
    TALYX_TRY(fields.active, in.boolean());
    TALYX_TRY(fields.reputation_score, in.f64());
    for (std::uint64_t& counter : fields.counters) {
        TALYX_TRY(counter, in.varint64());
    }
    return fields;
}

// One overload per alternative, picked by std::visit in write_variant. A status without fields
// writes nothing here, so its index alone represents it. A new alternative needs an overload both
// here and in read_fields, or the templates below do not compile.
void write_fields(Writer&, const compute_status::Submitted&) {}
void write_fields(Writer& out, const compute_status::Assigned& status) {
    out.text(status.worker);
}
void write_fields(Writer& out, const compute_status::Computing& status) {
    out.text(status.worker);
}
void write_fields(Writer& out, const compute_status::Completed& status) {
    out.text(status.worker);
    out.text(status.result_hash);
    out.text(status.commitment_hash);
    out.varint(status.submitted_at);
}
// The worker's own result and commitment hashes from Completed have no place in this status; the
// hash kept is the challenger's.
void write_fields(Writer& out, const compute_status::Challenged& status) {
    out.text(status.worker);
    out.text(status.verifier);
    out.text(status.challenge_result_hash);
    out.varint(status.challenged_at);
}
// Carries no worker: the address is gone from the job once it is finalized.
void write_fields(Writer& out, const compute_status::Finalized& status) {
    out.text(status.result_hash);
    out.varint(status.finalized_at);
}
void write_fields(Writer&, const compute_status::Cancelled&) {}
void write_fields(Writer&, const compute_status::Expired&) {}
// The two amounts come before the time, and FalseAccusation below has the same shape of three
// integers. Just the variant index tells them apart in the stored bytes.
void write_fields(Writer& out, const dispute_resolution::FraudConfirmed& resolution) {
    out.varint(resolution.worker_slash_sat);
    out.varint(resolution.verifier_reward_sat);
    out.varint(resolution.resolved_at);
}
void write_fields(Writer& out, const dispute_resolution::FalseAccusation& resolution) {
    out.varint(resolution.verifier_slash_sat);
    out.varint(resolution.worker_bonus_sat);
    out.varint(resolution.resolved_at);
}
void write_fields(Writer& out, const dispute_resolution::Inconclusive& resolution) {
    out.varint(resolution.resolved_at);
}

// The reading overloads mirror write_fields one for one. Each fills a default-constructed
// alternative made by read_variant_fields, and one without fields consumes no input.
DecodeResult<void> read_fields(Reader&, compute_status::Submitted&) {
    return {};
}
DecodeResult<void> read_fields(Reader& in, compute_status::Assigned& status) {
    TALYX_TRY(status.worker, in.text());
    return {};
}
DecodeResult<void> read_fields(Reader& in, compute_status::Computing& status) {
    TALYX_TRY(status.worker, in.text());
    return {};
}
// Three texts in a row: swapping two of these reads would still decode without error but put the
// hashes in each other's place.
DecodeResult<void> read_fields(Reader& in, compute_status::Completed& status) {
    TALYX_TRY(status.worker, in.text());
    TALYX_TRY(status.result_hash, in.text());
    TALYX_TRY(status.commitment_hash, in.text());
    TALYX_TRY(status.submitted_at, in.varint64());
    return {};
}
DecodeResult<void> read_fields(Reader& in, compute_status::Challenged& status) {
    TALYX_TRY(status.worker, in.text());
    TALYX_TRY(status.verifier, in.text());
    TALYX_TRY(status.challenge_result_hash, in.text());
    TALYX_TRY(status.challenged_at, in.varint64());
    return {};
}
DecodeResult<void> read_fields(Reader& in, compute_status::Finalized& status) {
    TALYX_TRY(status.result_hash, in.text());
    TALYX_TRY(status.finalized_at, in.varint64());
    return {};
}
DecodeResult<void> read_fields(Reader&, compute_status::Cancelled&) {
    return {};
}
DecodeResult<void> read_fields(Reader&, compute_status::Expired&) {
    return {};
}
// Must follow the order in write_fields, since all three values are plain integers and a swap
// would go unnoticed.
DecodeResult<void> read_fields(Reader& in, dispute_resolution::FraudConfirmed& resolution) {
    TALYX_TRY(resolution.worker_slash_sat, in.varint64());
    TALYX_TRY(resolution.verifier_reward_sat, in.varint64());
    TALYX_TRY(resolution.resolved_at, in.varint64());
    return {};
}
DecodeResult<void> read_fields(Reader& in, dispute_resolution::FalseAccusation& resolution) {
    TALYX_TRY(resolution.verifier_slash_sat, in.varint64());
    TALYX_TRY(resolution.worker_bonus_sat, in.varint64());
    TALYX_TRY(resolution.resolved_at, in.varint64());
    return {};
}
DecodeResult<void> read_fields(Reader& in, dispute_resolution::Inconclusive& resolution) {
    TALYX_TRY(resolution.resolved_at, in.varint64());
    return {};
}

// An enumeration with fields: the variant index, then the fields of that variant.
template <typename Variant>
void write_variant(Writer& out, const Variant& value) {
    // The index is the alternative's position in the variant's declaration. Reordering
    // alternatives, or inserting one before the end, changes what already stored indexes mean.
    out.variant_index(static_cast<std::uint32_t>(value.index()));
    std::visit([&out](const auto& alternative) { write_fields(out, alternative); }, value);
}

// Turns the run-time index into a compile-time one by trying positions from 0 upwards. For index 2
// it passes positions 0 and 1, then default-constructs the third alternative, reads its fields and
// wraps it.
template <typename Variant, std::size_t Index = 0>
DecodeResult<Variant> read_variant_fields(Reader& in, std::uint32_t index) {
    // The last position is taken without a comparison, so an index past the end would be read as
    // the last alternative. The caller must have bounded the index first, as read_variant does.
    if constexpr (Index + 1 < std::variant_size_v<Variant>) {
        if (index != Index) {
            return read_variant_fields<Variant, Index + 1>(in, index);
        }
    }
    std::variant_alternative_t<Index, Variant> alternative;
    TALYX_TRY_VOID(read_fields(in, alternative));
    // Built by position rather than by type, so the result holds the very alternative whose index
    // was read.
    return Variant(std::in_place_index<Index>, std::move(alternative));
}

template <typename Variant>
DecodeResult<Variant> read_variant(Reader& in) {
    // Passes the number of alternatives as the bound that read_variant_fields depends on; it
    // follows the variant by itself when one is added.
    TALYX_TRY(std::uint32_t index,
              in.variant_index(static_cast<std::uint32_t>(std::variant_size_v<Variant>)));
    return read_variant_fields<Variant>(in, index);
}

}  // namespace

void encode(Writer& out, const ComputeJobStatus& status) {
    write_variant(out, status);
}

// Writes the fields bare, in the order decode_compute_job reads them. The status sits in the
// middle with a length that depends on its alternative, so created_at and the size limit can be
// reached only by decoding it first.
void encode(Writer& out, const ComputeJob& job) {
    out.text(job.job_id);
    // Stored as the enumerator's number, so existing job types must keep their numbers.
    out.variant_index(static_cast<std::uint32_t>(job.job_type));
    out.text(job.model_hash);
    out.text(job.input_hash);
    out.text(job.requester);
    out.varint(job.fee_sat);
    out.varint(job.deadline_ts);
    out.varint(job.challenge_window_secs);
    encode(out, job.status);
    out.varint(job.created_at);
    out.varint(job.result_size_limit_bytes);
}

void encode(Writer& out, const DisputeResolution& resolution) {
    write_variant(out, resolution);
}

// An open dispute ends with the option tag; a resolved one has the resolution's index and fields
// after it. resolve_dispute writes the whole record again rather than appending to it.
void encode(Writer& out, const DisputeRecord& dispute) {
    out.text(dispute.dispute_id);
    out.text(dispute.job_id);
    out.text(dispute.challenger);
    out.text(dispute.challenger_result_hash);
    out.text(dispute.commitment_hash);
    // Raw bytes, unlike the texts around it; file_challenge stores it empty.
    out.byte_string(dispute.challenger_signature);
    out.varint(dispute.challenge_deposit_sat);
    out.varint(dispute.filed_at);
    out.varint(dispute.evidence_deadline_ts);
    out.option_tag(dispute.resolution.has_value());
    if (dispute.resolution) {
        encode(out, *dispute.resolution);
    }
}

// The four amounts stand in a row as worker reward, verifier reward, protocol fee and slash, the
// same order in which the settlement builders fill the record.
void encode(Writer& out, const SettlementRecord& settlement) {
    out.text(settlement.job_id);
    out.varint(settlement.worker_reward_sat);
    out.varint(settlement.verifier_reward_sat);
    out.varint(settlement.protocol_fee_sat);
    out.varint(settlement.slash_sat);
    out.varint(settlement.settled_at);
    out.variant_index(static_cast<std::uint32_t>(settlement.outcome));
}

// Maps the worker's counters to their positions in the shared layout; decode_worker_registration
// must take them back in the same order.
void encode(Writer& out, const WorkerRegistration& worker) {
    encode_registration(out,
                        {worker.worker_id,
                         worker.stake_sat,
                         worker.registered_at,
                         worker.active,
                         worker.reputation_score,
                         {worker.total_jobs, worker.successful_jobs, worker.fraud_convictions}});
}

// The bytes have the same shape as a worker's and say nothing of which kind they are, so the
// reader has to know from the place they were stored.
void encode(Writer& out, const VerifierRegistration& verifier) {
    encode_registration(out, {verifier.verifier_id,
                              verifier.stake_sat,
                              verifier.registered_at,
                              verifier.active,
                              verifier.reputation_score,
                              {verifier.total_challenges, verifier.successful_challenges,
                               verifier.false_challenges}});
}

DecodeResult<ComputeJobStatus> decode_compute_job_status(Reader& in) {
    return read_variant<ComputeJobStatus>(in);
}

// Also runs on the values scanned when jobs are listed, where a failure means the value is
// skipped; get_job reads with it too.
DecodeResult<ComputeJob> decode_compute_job(Reader& in) {
    ComputeJob job;
    TALYX_TRY(job.job_id, in.text());
    // The 3 has to grow with ComputeJobType when a job type is added.
    TALYX_TRY(job.job_type, records::read_unit_enum<ComputeJobType>(in, 3));
    TALYX_TRY(job.model_hash, in.text());
    TALYX_TRY(job.input_hash, in.text());
    TALYX_TRY(job.requester, in.text());
    TALYX_TRY(job.fee_sat, in.varint64());
    TALYX_TRY(job.deadline_ts, in.varint64());
    TALYX_TRY(job.challenge_window_secs, in.varint64());
    TALYX_TRY(job.status, decode_compute_job_status(in));
    TALYX_TRY(job.created_at, in.varint64());
    TALYX_TRY(job.result_size_limit_bytes, in.varint64());
    return job;
}

DecodeResult<DisputeResolution> decode_dispute_resolution(Reader& in) {
    return read_variant<DisputeResolution>(in);
}

// Each read matches one write in the encoder; a field added to one side must be added at the same
// place in the other.
DecodeResult<DisputeRecord> decode_dispute_record(Reader& in) {
    DisputeRecord dispute;
    TALYX_TRY(dispute.dispute_id, in.text());
    TALYX_TRY(dispute.job_id, in.text());
    TALYX_TRY(dispute.challenger, in.text());
    TALYX_TRY(dispute.challenger_result_hash, in.text());
    TALYX_TRY(dispute.commitment_hash, in.text());
    TALYX_TRY(dispute.challenger_signature, in.byte_string());
    TALYX_TRY(dispute.challenge_deposit_sat, in.varint64());
    TALYX_TRY(dispute.filed_at, in.varint64());
    TALYX_TRY(dispute.evidence_deadline_ts, in.varint64());
    // Without the tag set, the resolution stays empty and nothing more is read, which
    // resolve_dispute takes as a dispute still open.
    TALYX_TRY(bool resolved, in.option_tag());
    if (resolved) {
        TALYX_TRY(dispute.resolution, decode_dispute_resolution(in));
    }
    return dispute;
}

// The amounts are read in the encoder's order; list_recent_settlements needs the decoded
// settled_at to rank a record.
DecodeResult<SettlementRecord> decode_settlement_record(Reader& in) {
    SettlementRecord settlement;
    TALYX_TRY(settlement.job_id, in.text());
    TALYX_TRY(settlement.worker_reward_sat, in.varint64());
    TALYX_TRY(settlement.verifier_reward_sat, in.varint64());
    TALYX_TRY(settlement.protocol_fee_sat, in.varint64());
    TALYX_TRY(settlement.slash_sat, in.varint64());
    TALYX_TRY(settlement.settled_at, in.varint64());
    TALYX_TRY(settlement.outcome, records::read_unit_enum<SettlementOutcome>(in, 5));
    return settlement;
}

// Hands the counters over by position, so the order of the fields in WorkerRegistration matters
// here as much as the stored order does.
DecodeResult<WorkerRegistration> decode_worker_registration(Reader& in) {
    TALYX_TRY(RegistrationFields fields, decode_registration(in));
    return WorkerRegistration{std::move(fields.id), fields.stake_sat,        fields.registered_at,
                              fields.active,        fields.reputation_score, fields.counters[0],
                              fields.counters[1],   fields.counters[2]};
}

// Counter 2 becomes the false challenges here, where for a worker it holds the fraud convictions.
DecodeResult<VerifierRegistration> decode_verifier_registration(Reader& in) {
    TALYX_TRY(RegistrationFields fields, decode_registration(in));
    return VerifierRegistration{std::move(fields.id), fields.stake_sat,        fields.registered_at,
                                fields.active,        fields.reputation_score, fields.counters[0],
                                fields.counters[1],   fields.counters[2]};
}

}  // namespace talyx::ai
