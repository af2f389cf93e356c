#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/ai/records.hpp>
#include <talyx/ai/service_error.hpp>
#include <talyx/ai/wall_clock.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::ai {

namespace reputation_error {

struct RatingOutOfRange {
    static constexpr std::string_view debug_name = "RatingOutOfRange";
    std::uint8_t rating = 0;
    auto debug_values() const { return std::tie(rating); }
    std::string message() const;  // "rating out of range — must be 1–5, got {}"
    bool operator==(const RatingOutOfRange&) const = default;
};

struct AlreadyRated {
    static constexpr std::string_view debug_name = "AlreadyRated";
    std::string address;
    std::string model;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("address", address),
                          runtime::debug::field("model", model)};
    }
    std::string message() const;  // "address {} has already rated model {}"
    bool operator==(const AlreadyRated&) const = default;
};

}  // namespace reputation_error

struct ReputationError
    : runtime::ErrorEnum<service_error::Storage, service_error::Serialization,
                         reputation_error::RatingOutOfRange, reputation_error::AlreadyRated> {
    using ErrorEnum::ErrorEnum;
};

template <typename T>
using ReputationResult = std::expected<T, ReputationError>;

// Model ratings and completions, and provider stakes, in the store "ai_reputation". Counters and
// stakes saturate at the largest u64; nothing is ever withdrawn or deleted.
class ReputationRegistry {
  public:
    static ReputationResult<ReputationRegistry> open(const std::filesystem::path& data_dir,
                                                     WallClock clock = system_wall_clock());

    ReputationRegistry(ReputationRegistry&&) noexcept;
    ReputationRegistry& operator=(ReputationRegistry&&) noexcept;
    ~ReputationRegistry();

    // A rating of 1 to 5. A non-empty rater rates a model once: the rater's marker and the
    // model's accumulator are written together or not at all. Empty raters are not limited.
    ReputationResult<ModelReputation> rate(std::string_view model_hash, std::uint8_t rating,
                                           std::string_view rater);
    ReputationResult<void> record_completion(std::string_view model_hash);
    // Writes nothing; a model never rated or completed has all values 0.
    ReputationResult<ModelReputation> get_reputation(std::string_view model_hash) const;
    // The `limit` best scores, highest first; equal scores in model hash order. Values that do
    // not decode are left out.
    ReputationResult<std::vector<ModelReputation>> ranked_models(std::size_t limit) const;
    ReputationResult<ProviderStake> add_stake(std::string_view provider, std::uint64_t amount);
    // Writes nothing; a provider that never staked has 0 and 0.
    ReputationResult<ProviderStake> get_stake(std::string_view provider) const;

  private:
    struct State;
    explicit ReputationRegistry(std::unique_ptr<State> state);
    ReputationResult<RatingAccumulator> load_accumulator(std::string_view model_hash) const;
    std::unique_ptr<State> state_;
};

// avg_rating is sum / count (0 without ratings); score is avg_rating × completions /
// (completions + 1), which nears the average as completions grow.
ModelReputation model_reputation(std::string model_hash, const RatingAccumulator& accumulator);

}  // namespace talyx::ai
