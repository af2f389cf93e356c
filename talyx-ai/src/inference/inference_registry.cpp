/*
 * Keeps inference jobs as one record per job id in a store partition and lets each leave the
 * pending status once, for completed or cancelled. A request hashes the model, requester and clock
 * into an unused id and writes the new job. Completing and cancelling share one path, which reads
 * the record, tests its status and writes it back. These read-then-write sequences hold one mutex,
 * while lookups and listings read the partition without it.
 */
#include <array>
#include <mutex>

#include <talyx/ai/inference.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/runtime/hex.hpp>

#include "hash_text.hpp"
#include "store/record_io.hpp"
#include "store/top_k.hpp"

namespace talyx::ai {

namespace {

constexpr std::string_view kJobFolder = "ai_jobs";
constexpr std::array<std::string_view, 1> kJobPartitions{"jobs"};

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest runs over the model hash, "|", the requester, "|" and then the time as 16 raw bytes,
// not as decimal digits. Changing the order, the separator or the width of the time gives
// different ids for the same inputs.
std::string job_id_of(std::string_view model_hash, std::string_view requester,
                      std::uint64_t nanos) {
    constexpr std::uint8_t kSeparator = '|';
    // The count is 128 bits wide; a 64-bit clock fills its low half.
    std::array<std::uint8_t, 16> time{};
    // Least significant byte first: nanos = 258 gives time[0] = 2 and time[1] = 1. Bytes 8 to 15
    // keep the zeros of the initialiser.
    for (std::size_t i = 0; i < 8; ++i) {
        time[i] = static_cast<std::uint8_t>(nanos >> (8 * i));
    }
    primitives::sha256::Hasher hasher;
    hasher.update(bytes_of(model_hash));
    hasher.update({&kSeparator, 1});
    hasher.update(bytes_of(requester));
    hasher.update({&kSeparator, 1});
    hasher.update(time);
    return runtime::to_hex(hasher.finish());
}

}  // namespace

// A std::mutex cannot be moved, so the state sits behind a pointer and moving the registry moves
// only that pointer. A moved-from registry has no state, and its operations must not be called.
struct InferenceRegistry::State {
    store::Partition jobs;
    WallClock clock;
    // Serialises the Pending test with the write that ends it, and an id's test with its use.
    std::mutex write;
};

InferenceRegistry::InferenceRegistry(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here because destroying the State needs its complete
// type.
InferenceRegistry::InferenceRegistry(InferenceRegistry&&) noexcept = default;
InferenceRegistry& InferenceRegistry::operator=(InferenceRegistry&&) noexcept = default;
InferenceRegistry::~InferenceRegistry() = default;

InferenceResult<InferenceRegistry> InferenceRegistry::open(const std::filesystem::path& data_dir,
                                                           WallClock clock) {
    TALYX_TRY(store::Store opened, store::Store::open(data_dir / kJobFolder, kJobPartitions));
    return InferenceRegistry(std::make_unique<State>(opened.partition(0), std::move(clock)));
}

InferenceResult<InferenceJob> InferenceRegistry::request(std::string_view model_hash,
                                                         std::string_view requester,
                                                         std::string_view provider,
                                                         std::uint64_t amount_sat) {
    InferenceJob job;
    std::lock_guard lock(state_->write);
    // Two requests that read the same clock value would share an id and the second would
    // overwrite the first job: the later one takes the next free nanosecond.
    std::uint64_t nanos = unix_nanos_of(state_->clock());
    job.job_id = job_id_of(model_hash, requester, nanos);
    for (;;) {
        TALYX_TRY(bool taken, state_->jobs.contains(job.job_id));
        if (!taken) {
            break;
        }
        // The increment comes before the hash, so each round tries a new time. If the ids for 100
        // and 101 are taken, the job gets the id for 102.
        job.job_id = job_id_of(model_hash, requester, ++nanos);
    }
    job.model_hash = model_hash;
    job.requester = requester;
    job.provider = provider;
    job.amount_sat = amount_sat;
    // The clock is read again, so created_at need not match the nanoseconds in the id, which may
    // also have been stepped forward.
    job.created_at = unix_millis_of(state_->clock());
    TALYX_TRY_VOID(store::write_record<InferenceError>(state_->jobs, job.job_id, job));
    return job;
}

InferenceResult<InferenceJob> InferenceRegistry::complete(std::string_view job_id,
                                                          std::string result_hash) {
    // The form is tested before the lock and the lookup, so a malformed hash gives InvalidHash
    // even when the job id is unknown. The text is stored as given, without changing its case.
    if (!is_hash_text(result_hash)) {
        return std::unexpected(inference_error::InvalidHash{std::move(result_hash)});
    }
    return finish(job_id, InferenceStatus::completed, std::move(result_hash));
}

InferenceResult<InferenceJob> InferenceRegistry::cancel(std::string_view job_id) {
    return finish(job_id, InferenceStatus::cancelled, std::nullopt);
}

// The lock is held from the read to the write. Without that, a completion and a cancellation could
// both see a pending job and the later write would replace the earlier one.
InferenceResult<InferenceJob> InferenceRegistry::finish(std::string_view job_id,
                                                        InferenceStatus status,
                                                        std::optional<std::string> result_hash) {
    std::lock_guard lock(state_->write);
    TALYX_TRY(auto stored, get(job_id));
    if (!stored) {
        return std::unexpected(inference_error::JobNotFound{std::string(job_id)});
    }
    // A second completion, or a cancellation after a completion, ends here and leaves the stored
    // record as it was.
    if (stored->status != InferenceStatus::pending) {
        return std::unexpected(inference_error::NotPending{std::string(job_id)});
    }
    InferenceJob job = std::move(*stored);
    job.status = status;
    job.result_hash = std::move(result_hash);
    job.completed_at = unix_millis_of(state_->clock());
    TALYX_TRY_VOID(store::write_record<InferenceError>(state_->jobs, job_id, job));
    return job;
}

// Takes no lock, and must not: finish calls it while holding the mutex, which is not recursive.
InferenceResult<std::optional<InferenceJob>> InferenceRegistry::get(std::string_view job_id) const {
    return store::read_record<InferenceError>(state_->jobs, job_id, decode_inference_job);
}

// Works in two passes: the callback gives each matching entry its created_at as rank, and the
// entries kept are then decoded in full. A job whose requester and provider are both the address
// is listed once, since the test runs per entry.
InferenceResult<std::vector<InferenceJob>> InferenceRegistry::list_by_address(
    std::string_view address, std::size_t limit) const {
    TALYX_TRY(
        auto newest,
        store::top_k<std::uint64_t>(
            state_->jobs, limit, [address](std::string_view, std::span<const std::uint8_t> value) {
                auto job = decode_value(value, view_inference_job);
                if (!job || (job->requester != address && job->provider != address)) {
                    return std::optional<std::uint64_t>();
                }
                return std::optional(job->created_at);
            }));
    return store::decode_checked(newest, decode_inference_job);
}

}  // namespace talyx::ai
