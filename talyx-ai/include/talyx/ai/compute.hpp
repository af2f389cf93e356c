#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/ai/compute_error.hpp>
#include <talyx/ai/records.hpp>
#include <talyx/ai/wall_clock.hpp>

namespace talyx::ai {

namespace compute {

// Whole seconds of the clock since the UNIX epoch; 0 before it. Every time the protocol stores.
std::uint64_t unix_now_secs(const WallClock& clock);

// 64 hexadecimal digits of either case, else InvalidInputHash carrying the text.
ComputeResult<void> validate_hex64(std::string_view text);

}  // namespace compute

// The requests as the HTTP layer reads them from its bodies.
struct SubmitComputeJobRequest {
    std::string job_type;  // "inference", "validation" or "benchmark"
    std::string model_hash;
    std::string input_hash;
    std::string requester;
    std::uint64_t fee_sat = 0;
    std::uint64_t deadline_secs = 0;  // from now
    std::uint64_t result_size_limit_bytes = 0;
};

struct SubmitResultRequest {
    std::string job_id;
    std::string worker_address;
    std::string result_hash;
    std::uint64_t result_size_bytes = 0;
    std::uint64_t compute_time_ms = 0;  // carried, not used
    std::string commitment_hash;
    std::string worker_signature;  // carried, not used
};

struct RegisterWorkerRequest {
    std::string worker_id;
    std::uint64_t initial_stake_sat = 0;
};

struct RegisterVerifierRequest {
    std::string verifier_id;
    std::uint64_t initial_stake_sat = 0;
};

struct FileChallengeRequest {
    std::string job_id;
    std::string verifier_address;
    std::string challenger_result_hash;
    std::string commitment_hash;
    std::string verifier_signature;  // carried, not used
};

// Compute jobs delivered by registered workers against a commitment, challenged by registered
// verifiers inside the job's challenge window or finalized after it, each end recorded as one
// settlement per job. Stakes and rewards are bookkeeping: no coins move.
//
// Every writing operation runs whole under one lock, so no check is outdated by the time its
// write lands: a job is claimed once, a dispute resolved once, and no counter or stake update
// is lost. Reads take no lock. The records an operation writes land whole or not at all, even
// across a crash: opening completes an operation that was cut short.
class ComputeProtocol {
  public:
    // Opens the stores "ai_protocol", "ai_workers", "ai_verifiers" and "ai_settlements".
    static ComputeResult<ComputeProtocol> open(const std::filesystem::path& data_dir,
                                               WallClock clock = system_wall_clock());

    ComputeProtocol(ComputeProtocol&&) noexcept;
    ComputeProtocol& operator=(ComputeProtocol&&) noexcept;
    ~ComputeProtocol();

    // Jobs.

    // A new Submitted job whose id is the SHA-256 of the model hash, "|" and the requester, so a
    // requester has one job per model hash for ever. A requester with ten active jobs among
    // its 1000 newest is refused.
    ComputeResult<ComputeJob> submit_job(SubmitComputeJobRequest request);
    // Delivers a result, bound by the commitment job_commitment(job, worker, result). A
    // Submitted job is claimed by the delivering worker, who must be registered and active,
    // before its deadline; a Computing job only by its worker. The job becomes Completed.
    ComputeResult<ComputeJob> submit_result(SubmitResultRequest request);
    ComputeResult<std::optional<ComputeJob>> get_job(std::string_view job_id) const;
    // The requester's `limit` newest jobs; equal times in job id order. Values that do not
    // decode are left out.
    ComputeResult<std::vector<ComputeJob>> list_jobs_by_requester(std::string_view requester,
                                                                  std::size_t limit) const;
    // SHA-256 of the job id, "|", the address, "|" and the result hash, in lower-case hex.
    static std::string job_commitment(std::string_view job_id, std::string_view address,
                                      std::string_view result_hash);

    // Workers and verifiers: registered with a minimum stake (1000 and 5000), scored from 1.0.

    ComputeResult<WorkerRegistration> register_worker(RegisterWorkerRequest request);
    ComputeResult<VerifierRegistration> register_verifier(RegisterVerifierRequest request);
    ComputeResult<std::optional<WorkerRegistration>> get_worker(std::string_view worker_id) const;
    ComputeResult<std::optional<VerifierRegistration>> get_verifier(
        std::string_view verifier_id) const;
    // The `limit` active workers of the best scores; equal scores in id order.
    ComputeResult<std::vector<WorkerRegistration>> list_active_workers(std::size_t limit) const;
    // Lowers the stake (not below 0), counts the slash and multiplies the score by 0.85; a score
    // below 0.15 deactivates for good.
    ComputeResult<WorkerRegistration> slash_worker(std::string_view worker_id,
                                                   std::uint64_t amount);
    ComputeResult<VerifierRegistration> slash_verifier(std::string_view verifier_id,
                                                       std::uint64_t amount);
    // Counts an outcome; a success also raises the score by 0.002, up to 1.0.
    ComputeResult<WorkerRegistration> record_worker_job(std::string_view worker_id, bool success);
    ComputeResult<VerifierRegistration> record_verifier_challenge(std::string_view verifier_id,
                                                                  bool success);

    // Disputes and settlements.

    // Files a dispute against a Completed job up to the end of its challenge window; the job
    // becomes Challenged. The deposit (10 % of the fee) is recorded, not taken.
    ComputeResult<DisputeRecord> file_challenge(FileChallengeRequest request);
    // Resolves an unresolved dispute of a Challenged job, slashes the losing side, counts both
    // sides' outcomes and records the job's settlement. A resolved dispute is never resolved
    // again. The amounts inside the resolution are stored as given and used by nothing.
    ComputeResult<SettlementRecord> resolve_dispute(std::string_view dispute_id,
                                                    DisputeResolution resolution);
    // Finalizes a Completed job once its challenge window has passed, with a Success settlement
    // for its worker.
    ComputeResult<SettlementRecord> finalize_job(std::string_view job_id);
    ComputeResult<std::optional<DisputeRecord>> get_dispute(std::string_view dispute_id) const;
    // The `limit` newest settlements; equal times in job id order. Values that do not decode
    // are left out.
    ComputeResult<std::vector<SettlementRecord>> list_recent_settlements(std::size_t limit) const;
    // SHA-256 of the job id, "|" and the verifier's address, in lower-case hex.
    static std::string dispute_id(std::string_view job_id, std::string_view verifier_address);

  private:
    struct State;
    explicit ComputeProtocol(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace talyx::ai
