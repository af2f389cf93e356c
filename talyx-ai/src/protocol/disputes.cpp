// How a completed job ends: challenged inside its window and resolved, or finalized after it.
// Each end writes the job's one settlement. Every operation here writes several records, all
// through the journal, so a crash leaves each one whole or absent.

#include <talyx/runtime/saturating.hpp>

#include "hash_text.hpp"
#include "protocol/protocol_state.hpp"
#include "protocol/settlement.hpp"
#include "protocol/status_text.hpp"
#include "store/record_io.hpp"

namespace talyx::ai {

namespace {

// Added to the filing time to give a dispute's evidence_deadline_ts; the challenge window is a
// separate length, kept in the job itself.
constexpr std::uint64_t kEvidencePeriodSecs = 300;

using Workers = worker::WorkerRegistry;
using Verifiers = worker::VerifierRegistry;

// Last second at which a challenge is accepted. With submitted_at 1000 and a window of 300 this is
// 1300: file_challenge still accepts at 1300 and finalize_job starts at 1301, so no second allows
// both. The addition saturates because a wrapped sum would be a time long past and close the
// window at once.
std::uint64_t window_end(const ComputeJob& job, const compute_status::Completed& completed) {
    return runtime::saturating_add(completed.submitted_at, job.challenge_window_secs);
}

}  // namespace

// Derived from the job and the verifier alone, so the same pair gives the same id and
// file_challenge can find an earlier filing without a scan.
std::string ComputeProtocol::dispute_id(std::string_view job_id,
                                        std::string_view verifier_address) {
    return joined_digest_text({job_id, verifier_address});
}

ComputeResult<std::optional<DisputeRecord>> ComputeProtocol::get_dispute(
    std::string_view dispute_id) const {
    return store::read_record<ComputeError>(state_->disputes, dispute_id, decode_dispute_record);
}

// Moves a Completed job to Challenged and stores the dispute with it. The checks run before the
// first write, so a refused challenge changes no job or dispute.
ComputeResult<DisputeRecord> ComputeProtocol::file_challenge(FileChallengeRequest request) {
    // Held until return, so the status read below is still current when the new one is committed.
    // get_job takes no lock and may be called here; another writing operation may not, since it
    // would lock the same mutex again.
    TALYX_TRY(auto lock, state_->writing());
    TALYX_TRY(auto stored, get_job(request.job_id));
    if (!stored) {
        return std::unexpected(compute_error::JobNotFound{request.job_id});
    }
    ComputeJob job = std::move(*stored);
    auto* completed = std::get_if<compute_status::Completed>(&job.status);
    if (!completed) {
        return std::unexpected(unexpected_status("Completed", job.status));
    }
    // Read once, so the window test, filed_at, challenged_at and the evidence deadline share one
    // time.
    const std::uint64_t now = state_->now();
    if (now > window_end(job, *completed)) {
        return std::unexpected(compute_error::ChallengeWindowExpired{});
    }
    TALYX_TRY(auto verifier, state_->verifiers.get(request.verifier_address));
    if (!verifier || !verifier->active) {
        return std::unexpected(compute_error::VerifierNotActive{request.verifier_address});
    }
    TALYX_TRY_VOID(compute::validate_hex64(request.challenger_result_hash));
    // The commitment is recomputed from the job, this verifier and the claimed result, so one made
    // for another job or by another verifier does not match.
    if (job_commitment(request.job_id, request.verifier_address, request.challenger_result_hash) !=
        request.commitment_hash) {
        return std::unexpected(compute_error::CommitmentMismatch{});
    }
    std::string id = dispute_id(request.job_id, request.verifier_address);
    TALYX_TRY(bool filed, state_->disputes.contains(id));
    if (filed) {
        return std::unexpected(compute_error::DisputeNotFound{"Dispute already filed"});
    }
    // Filled by position, in the order the record is encoded. The signature starts empty and the
    // resolution unset; resolve_dispute takes an unset resolution as still open. The verifier and
    // result hash are copied here because the new job status takes them over below.
    DisputeRecord dispute{std::move(id),
                          request.job_id,
                          request.verifier_address,
                          request.challenger_result_hash,
                          std::move(request.commitment_hash),
                          {},
                          settlement::challenge_deposit(job.fee_sat),
                          now,
                          runtime::saturating_add(now, kEvidencePeriodSecs),
                          std::nullopt};
    // The new status is built in full before the assignment destroys the Completed value it takes
    // the worker from; `completed` must not be used after this.
    job.status = compute_status::Challenged{std::move(completed->worker),
                                            std::move(request.verifier_address),
                                            std::move(request.challenger_result_hash), now};
    // Both records go into one intent: a Challenged job without its dispute could be neither
    // resolved nor finalized.
    PendingWrites pending;
    pending.add(Destination::disputes, dispute.dispute_id, dispute);
    pending.add(Destination::jobs, job.job_id, job);
    TALYX_TRY_VOID(state_->journal.commit(pending));
    return dispute;
}

// Stores the verdict, adjusts both registrations where one side was wrong, and writes the
// settlement. The job record is not rewritten: it stays Challenged, which makes finalize_job
// refuse it, so it cannot be settled a second time there.
ComputeResult<SettlementRecord> ComputeProtocol::resolve_dispute(std::string_view dispute_id,
                                                                 DisputeResolution resolution) {
    TALYX_TRY(auto lock, state_->writing());
    TALYX_TRY(auto stored, get_dispute(dispute_id));
    if (!stored) {
        return std::unexpected(compute_error::DisputeNotFound{std::string(dispute_id)});
    }
    DisputeRecord dispute = std::move(*stored);
    // A second resolution would slash, count and settle the same dispute again.
    if (dispute.resolution) {
        return std::unexpected(compute_error::InvalidStateTransition{
            "Unresolved", resolution_text(*dispute.resolution)});
    }
    TALYX_TRY(auto job, get_job(dispute.job_id));
    if (!job) {
        return std::unexpected(compute_error::JobNotFound{dispute.job_id});
    }
    const auto* challenged = std::get_if<compute_status::Challenged>(&job->status);
    if (!challenged) {
        return std::unexpected(unexpected_status("Challenged", job->status));
    }
    // Both sides are looked up before anything is written, so a missing registration leaves
    // the dispute unresolved rather than resolved without a settlement.
    std::optional<WorkerRegistration> worker;
    std::optional<VerifierRegistration> verifier;
    // An inconclusive verdict changes neither registration, so it needs no lookup; both optionals
    // then stay empty and must not be dereferenced in the last branch.
    if (!std::holds_alternative<dispute_resolution::Inconclusive>(resolution)) {
        TALYX_TRY(worker, state_->workers.existing(challenged->worker));
        TALYX_TRY(verifier, state_->verifiers.existing(dispute.challenger));
    }

    dispute.resolution = resolution;
    PendingWrites pending;
    pending.add(Destination::disputes, dispute.dispute_id, dispute);
    SettlementRecord settled;
    if (std::holds_alternative<dispute_resolution::FraudConfirmed>(resolution)) {
        // The worker is copied, not moved, because the settlement below works out the slash from
        // the stake as it was before slashing. With a stake of 50,000 both come to 10,000; reading
        // the reduced stake would record less than was taken.
        const auto convicted = Workers::counted(
            Workers::slashed(*worker, settlement::worker_slash(worker->stake_sat)), false);
        pending.add(Destination::workers, convicted.worker_id, convicted);
        const auto upheld = Verifiers::counted(std::move(*verifier), true);
        pending.add(Destination::verifiers, upheld.verifier_id, upheld);
        settled = settlement::fraud(job->job_id, job->fee_sat, worker->stake_sat,
                                    dispute.challenge_deposit_sat, state_->now());
    } else if (std::holds_alternative<dispute_resolution::FalseAccusation>(resolution)) {
        // The flag passed to counted is false for the side found wrong and true for the other, the
        // reverse of the fraud branch.
        const auto refuted = Verifiers::counted(
            Verifiers::slashed(std::move(*verifier),
                               settlement::verifier_slash(dispute.challenge_deposit_sat)),
            false);
        pending.add(Destination::verifiers, refuted.verifier_id, refuted);
        const auto cleared = Workers::counted(*worker, true);
        pending.add(Destination::workers, cleared.worker_id, cleared);
        // The reward uses the worker's score from before this job was counted, as finalize_job
        // does.
        settled =
            settlement::false_accusation(job->job_id, job->fee_sat, dispute.challenge_deposit_sat,
                                         worker->reputation_score, state_->now());
    } else {
        // The score of 0.5 earns no multiplier, so a fee of 10,000 pays the worker 8,000 whatever
        // its real reputation.
        settled = settlement::success(job->job_id, job->fee_sat, settlement::kInconclusiveScore,
                                      state_->now());
    }
    pending.add(Destination::settlements, settled.job_id, settled);
    TALYX_TRY_VOID(state_->journal.commit(pending));
    return settled;
}

ComputeResult<SettlementRecord> ComputeProtocol::finalize_job(std::string_view job_id) {
    TALYX_TRY(auto lock, state_->writing());
    TALYX_TRY(auto stored, get_job(job_id));
    if (!stored) {
        return std::unexpected(compute_error::JobNotFound{std::string(job_id)});
    }
    ComputeJob job = std::move(*stored);
    const auto* completed = std::get_if<compute_status::Completed>(&job.status);
    if (!completed) {
        return std::unexpected(unexpected_status("Completed", job.status));
    }
    // The exact complement of the test in file_challenge; changing one comparison without the
    // other would open a second where both or neither apply.
    if (state_->now() <= window_end(job, *completed)) {
        return std::unexpected(compute_error::InvalidStateTransition{"Challenge window expired",
                                                                     "Still in challenge window"});
    }
    // Looked up before the status changes: the assignment below destroys the Completed value that
    // names the worker, and a Finalized status no longer holds it.
    TALYX_TRY(WorkerRegistration worker, state_->workers.existing(completed->worker));
    job.status = compute_status::Finalized{completed->result_hash, state_->now()};
    // Computed before the worker is moved into counted, so the reward rests on the score the
    // worker had before this job.
    SettlementRecord settled =
        settlement::success(job.job_id, job.fee_sat, worker.reputation_score, state_->now());
    const auto credited = Workers::counted(std::move(worker), true);
    PendingWrites pending;
    pending.add(Destination::jobs, job.job_id, job);
    pending.add(Destination::settlements, settled.job_id, settled);
    pending.add(Destination::workers, credited.worker_id, credited);
    TALYX_TRY_VOID(state_->journal.commit(pending));
    return settled;
}

}  // namespace talyx::ai
