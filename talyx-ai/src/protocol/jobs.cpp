// Compute jobs: submission, delivery of a result (which claims a Submitted job), reading and
// listing.

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include <talyx/runtime/saturating.hpp>

#include "hash_text.hpp"
#include "protocol/protocol_state.hpp"
#include "protocol/status_text.hpp"
#include "store/record_io.hpp"
#include "store/top_k.hpp"

namespace talyx::ai {

namespace {

// Inclusive: a fee of 546 is accepted and 545 refused.
constexpr std::uint64_t kMinimumFee = 546;
// A requester may hold this many active jobs; the next submission is refused.
constexpr std::size_t kActiveJobCap = 10;
// The cap counts among the requester's newest jobs only.
constexpr std::size_t kJobsExamined = 1000;
// Copied into each job at submission, and window_end reads the job's copy, so a new value here
// leaves the windows of stored jobs as they were.
constexpr std::uint64_t kChallengeWindowSecs = 300;

// The names are matched exactly, case included, against the request's job type.
constexpr std::array<std::pair<std::string_view, ComputeJobType>, 3> kJobTypes{{
    {"inference", ComputeJobType::inference},
    {"validation", ComputeJobType::validation},
    {"benchmark", ComputeJobType::benchmark},
}};

std::optional<ComputeJobType> job_type_of(std::string_view text) {
    for (const auto& [name, type] : kJobTypes) {
        if (name == text) {
            return type;
        }
    }
    return std::nullopt;
}

// A job stops counting against the cap once its result is delivered, since Completed is not among
// these statuses.
bool is_active(const ComputeJobStatus& status) {
    return std::holds_alternative<compute_status::Submitted>(status) ||
           std::holds_alternative<compute_status::Assigned>(status) ||
           std::holds_alternative<compute_status::Computing>(status);
}

// Writes one record directly, without the journal; an operation that changes a second record as
// well must use PendingWrites instead.
ComputeResult<void> put_job(const store::Partition& jobs, const ComputeJob& job) {
    return store::write_record<ComputeError>(jobs, job.job_id, job);
}

}  // namespace

namespace compute {

std::uint64_t unix_now_secs(const WallClock& clock) {
    return unix_seconds_of(clock());
}

// Shared by the input, model, result and challenger's hashes; a failure is reported as
// InvalidInputHash with the offending text, whichever it was.
ComputeResult<void> validate_hex64(std::string_view text) {
    if (!is_hash_text(text)) {
        return std::unexpected(compute_error::InvalidInputHash{std::string(text)});
    }
    return {};
}

}  // namespace compute

// Ties a result to one job and one address. Worker and challenger both go through it, so the order
// of the three parts must stay the same for commitments made elsewhere to match.
std::string ComputeProtocol::job_commitment(std::string_view job_id, std::string_view address,
                                            std::string_view result_hash) {
    return joined_digest_text({job_id, address, result_hash});
}

// Checks what the request alone can tell first, then takes the lock for the checks that read
// stored jobs.
ComputeResult<ComputeJob> ComputeProtocol::submit_job(SubmitComputeJobRequest request) {
    if (request.fee_sat < kMinimumFee) {
        return std::unexpected(compute_error::InvalidJobFee{
            fmt::format("Fee {} is below minimum {}", request.fee_sat, kMinimumFee)});
    }
    TALYX_TRY_VOID(compute::validate_hex64(request.input_hash));
    TALYX_TRY_VOID(compute::validate_hex64(request.model_hash));
    const std::uint64_t now = state_->now();
    // A deadline_secs of 0 gives a deadline equal to now and is refused below. An enormous value
    // is held at the largest u64 instead of wrapping into the past.
    const std::uint64_t deadline = runtime::saturating_add(now, request.deadline_secs);
    if (deadline <= now) {
        return std::unexpected(compute_error::DeadlinePassed{});
    }

    // Taken before the count and kept until the write: two submissions at once could otherwise
    // both see nine active jobs, or both find the id free.
    TALYX_TRY(auto lock, state_->writing());
    TALYX_TRY(auto newest, list_jobs_by_requester(request.requester, kJobsExamined));
    // With nine active jobs the submission goes on, with ten it is refused; the new job is not
    // part of the count.
    if (static_cast<std::size_t>(std::ranges::count_if(newest, [](const ComputeJob& job) {
            return is_active(job.status);
        })) >= kActiveJobCap) {
        return std::unexpected(compute_error::TooManyActiveJobs{request.requester});
    }
    // Built while the model hash and requester are still in the request, as both are moved into
    // the job below. The same pair gives the same id, whatever the input hash.
    std::string job_id = joined_digest_text({request.model_hash, request.requester});
    TALYX_TRY(bool exists, state_->jobs.contains(job_id));
    if (exists) {
        return std::unexpected(
            compute_error::JobNotFound{fmt::format("Job {} already exists", job_id)});
    }
    const std::optional<ComputeJobType> job_type = job_type_of(request.job_type);
    if (!job_type) {
        return std::unexpected(compute_error::InvalidJobFee{"Invalid job type"});
    }
    // Filled by position, so the order must follow the fields of ComputeJob; three of these values
    // are plain integers in a row that the compiler would let change places.
    ComputeJob job{std::move(job_id),
                   *job_type,
                   std::move(request.model_hash),
                   std::move(request.input_hash),
                   std::move(request.requester),
                   request.fee_sat,
                   deadline,
                   kChallengeWindowSecs,
                   compute_status::Submitted{},
                   now,
                   request.result_size_limit_bytes};
    TALYX_TRY_VOID(put_job(state_->jobs, job));
    return job;
}

// Moves a job to Completed in one step, from Submitted or from Computing. The new submitted_at
// starts the challenge window that file_challenge and finalize_job measure.
ComputeResult<ComputeJob> ComputeProtocol::submit_result(SubmitResultRequest request) {
    TALYX_TRY(auto lock, state_->writing());
    TALYX_TRY(auto stored, get_job(request.job_id));
    if (!stored) {
        return std::unexpected(compute_error::JobNotFound{request.job_id});
    }
    ComputeJob job = std::move(*stored);
    const std::uint64_t now = state_->now();
    if (std::holds_alternative<compute_status::Submitted>(job.status)) {
        // The delivering worker claims the job: no other step assigns one.
        TALYX_TRY(auto worker, state_->workers.get(request.worker_address));
        if (!worker || !worker->active) {
            return std::unexpected(compute_error::WorkerNotActive{request.worker_address});
        }
        // A claim at the deadline itself is already too late: with a deadline of 1000, 999 is the
        // last second accepted.
        if (job.deadline_ts <= now) {
            return std::unexpected(compute_error::DeadlinePassed{});
        }
    } else if (const auto* computing = std::get_if<compute_status::Computing>(&job.status)) {
        // The job already belongs to a worker here, so the address must be that worker's.
        if (computing->worker != request.worker_address) {
            return std::unexpected(compute_error::WorkerNotActive{request.worker_address});
        }
    } else {
        return std::unexpected(unexpected_status("Computing", job.status));
    }
    // A result of exactly the limit is accepted. The size compared is the one the request states.
    if (request.result_size_bytes > job.result_size_limit_bytes) {
        return std::unexpected(
            compute_error::ResultTooLarge{request.result_size_bytes, job.result_size_limit_bytes});
    }
    // Checked while the address and hash are still in the request; they are moved into the new
    // status below.
    if (job_commitment(job.job_id, request.worker_address, request.result_hash) !=
        request.commitment_hash) {
        return std::unexpected(compute_error::CommitmentMismatch{});
    }
    TALYX_TRY_VOID(compute::validate_hex64(request.result_hash));
    job.status =
        compute_status::Completed{std::move(request.worker_address), std::move(request.result_hash),
                                  std::move(request.commitment_hash), now};
    TALYX_TRY_VOID(put_job(state_->jobs, job));
    return job;
}

// A missing job is an empty optional, not an error; callers that need the job turn it into
// JobNotFound themselves. Takes no lock, so it can be used inside writing operations.
ComputeResult<std::optional<ComputeJob>> ComputeProtocol::get_job(std::string_view job_id) const {
    return store::read_record<ComputeError>(state_->jobs, job_id, decode_compute_job);
}

ComputeResult<std::vector<ComputeJob>> ComputeProtocol::list_jobs_by_requester(
    std::string_view requester, std::size_t limit) const {
    // Ranks the requester's jobs by created_at and keeps at most `limit` of them. The callback
    // returns no rank for a value to be left out.
    TALYX_TRY(auto newest, store::top_k<std::uint64_t>(
                               state_->jobs, limit,
                               [requester](std::string_view, std::span<const std::uint8_t> value) {
                                   // A value that does not decode is passed over here, so one
                                   // damaged record does not fail the listing of the others.
                                   auto job = decode_value(value, decode_compute_job);
                                   if (!job || job->requester != requester) {
                                       return std::optional<std::uint64_t>();
                                   }
                                   return std::optional(job->created_at);
                               }));
    return store::decode_checked(newest, decode_compute_job);
}

}  // namespace talyx::ai
