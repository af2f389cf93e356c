#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/ai/records.hpp>
#include <talyx/ai/service_error.hpp>
#include <talyx/ai/wall_clock.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::ai {

namespace inference_error {

TALYX_ERROR_TAG(JobNotFound, "job not found: ");
using JobNotFound = runtime::TextVariant<JobNotFoundTag>;

TALYX_ERROR_TAG(NotPending, "job is not in Pending state: ");
using NotPending = runtime::TextVariant<NotPendingTag>;

TALYX_ERROR_TAG(InvalidHash, "invalid hash (expected 64 lowercase hex chars): ");
using InvalidHash = runtime::TextVariant<InvalidHashTag>;

}  // namespace inference_error

struct InferenceError
    : runtime::ErrorEnum<service_error::Storage, service_error::Serialization,
                         inference_error::JobNotFound, inference_error::NotPending,
                         inference_error::InvalidHash> {
    using ErrorEnum::ErrorEnum;
};

template <typename T>
using InferenceResult = std::expected<T, InferenceError>;

// Paid inference requests, one InferenceJob per job id in the store "ai_jobs". A job leaves
// Pending once, to Completed or Cancelled; of two such moves of one job the second fails.
class InferenceRegistry {
  public:
    static InferenceResult<InferenceRegistry> open(const std::filesystem::path& data_dir,
                                                   WallClock clock = system_wall_clock());

    InferenceRegistry(InferenceRegistry&&) noexcept;
    InferenceRegistry& operator=(InferenceRegistry&&) noexcept;
    ~InferenceRegistry();

    // A new Pending job whose id is the SHA-256 of the model hash, "|", the requester, "|" and
    // the clock's nanoseconds as 16 little-endian bytes, in lower-case hex.
    InferenceResult<InferenceJob> request(std::string_view model_hash, std::string_view requester,
                                          std::string_view provider, std::uint64_t amount_sat);
    // result_hash must be 64 hexadecimal digits of either case; it is checked first.
    InferenceResult<InferenceJob> complete(std::string_view job_id, std::string result_hash);
    InferenceResult<InferenceJob> cancel(std::string_view job_id);
    InferenceResult<std::optional<InferenceJob>> get(std::string_view job_id) const;
    // The `limit` newest jobs whose requester or provider is the address; equal times in job id
    // order. Values that do not decode are left out.
    InferenceResult<std::vector<InferenceJob>> list_by_address(std::string_view address,
                                                               std::size_t limit) const;

  private:
    struct State;
    explicit InferenceRegistry(std::unique_ptr<State> state);
    InferenceResult<InferenceJob> finish(std::string_view job_id, InferenceStatus status,
                                         std::optional<std::string> result_hash);
    std::unique_ptr<State> state_;
};

}  // namespace talyx::ai
