// The protocol's worker and verifier operations, each under the protocol's write lock.

#include <cmath>
#include <limits>

#include "protocol/protocol_state.hpp"
#include "store/top_k.hpp"

namespace talyx::ai {

// The lock is held until return, so enroll's test for a known id and its write happen as one step;
// without it two calls for one id could both find it free.
ComputeResult<WorkerRegistration> ComputeProtocol::register_worker(RegisterWorkerRequest request) {
    TALYX_TRY(auto lock, state_->writing());
    return state_->workers.enroll(std::move(request.worker_id), request.initial_stake_sat,
                                  state_->now());
}

ComputeResult<VerifierRegistration> ComputeProtocol::register_verifier(
    RegisterVerifierRequest request) {
    TALYX_TRY(auto lock, state_->writing());
    return state_->verifiers.enroll(std::move(request.verifier_id), request.initial_stake_sat,
                                    state_->now());
}

// Takes no lock: a single read of the store is atomic, so it sees the record from before or after
// a change, never a mix.
ComputeResult<std::optional<WorkerRegistration>> ComputeProtocol::get_worker(
    std::string_view worker_id) const {
    return state_->workers.get(worker_id);
}

ComputeResult<std::optional<VerifierRegistration>> ComputeProtocol::get_verifier(
    std::string_view verifier_id) const {
    return state_->verifiers.get(verifier_id);
}

// Best score first, equal scores by ascending id, at most limit workers; with a limit of 0, top_k
// returns before the scan.
ComputeResult<std::vector<WorkerRegistration>> ComputeProtocol::list_active_workers(
    std::size_t limit) const {
    TALYX_TRY(auto best, store::top_k<double>(
                             state_->workers.partition(), limit,
                             [](std::string_view, std::span<const std::uint8_t> value) {
                                 // A value that does not decode is passed over like an inactive
                                 // worker, so it cannot fail the whole listing.
                                 auto worker = decode_value(value, decode_worker_registration);
                                 if (!worker || !worker->active) {
                                     return std::optional<double>();
                                 }
                                 // A damaged score must not break the ranking's order.
                                 return std::optional(std::isnan(worker->reputation_score)
                                                          ? -std::numeric_limits<double>::infinity()
                                                          : worker->reputation_score);
                             }));
    // top_k keeps the stored bytes, not the decoded workers, so the chosen entries are decoded a
    // second time here.
    return store::decode_checked(best, decode_worker_registration);
}

// The read and the write in slash need the lock, or a concurrent change could be lost. A stake of
// 1000 slashed by 1500 ends at 0.
ComputeResult<WorkerRegistration> ComputeProtocol::slash_worker(std::string_view worker_id,
                                                                std::uint64_t amount) {
    TALYX_TRY(auto lock, state_->writing());
    return state_->workers.slash(worker_id, amount);
}

ComputeResult<VerifierRegistration> ComputeProtocol::slash_verifier(std::string_view verifier_id,
                                                                    std::uint64_t amount) {
    TALYX_TRY(auto lock, state_->writing());
    return state_->verifiers.slash(verifier_id, amount);
}

// A failure raises only the job total. A success also raises the success count and adds 0.002 to
// the score, up to 1.0, so 0.999 becomes 1.0.
ComputeResult<WorkerRegistration> ComputeProtocol::record_worker_job(std::string_view worker_id,
                                                                     bool success) {
    TALYX_TRY(auto lock, state_->writing());
    return state_->workers.record_outcome(worker_id, success);
}

ComputeResult<VerifierRegistration> ComputeProtocol::record_verifier_challenge(
    std::string_view verifier_id, bool success) {
    TALYX_TRY(auto lock, state_->writing());
    return state_->verifiers.record_outcome(verifier_id, success);
}

}  // namespace talyx::ai
