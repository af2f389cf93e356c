/*
 * Keeps rating totals per model, stakes per provider and markers of who has rated what, in three
 * partitions of one store. Each change reads the current record, adjusts it and writes it back
 * under a shared mutex, while the queries take no lock. Averages and scores are never stored: they
 * are computed from the totals on each request. A rating and its marker travel in one batch, so
 * they are committed together.
 */
#include <array>
#include <mutex>

#include <fmt/format.h>

#include <talyx/ai/reputation.hpp>
#include <talyx/runtime/saturating.hpp>

#include "store/lossy_text.hpp"
#include "store/record_io.hpp"
#include "store/top_k.hpp"

namespace talyx::ai {

namespace {

constexpr std::string_view kReputationFolder = "ai_reputation";
// The positions matter: open fetches the partitions by index and passes them to State in this
// order.
constexpr std::array<std::string_view, 3> kReputationPartitions{"ratings", "stakes", "raters"};
// Only the presence of the key is tested, so the content of the marker is never read back.
constexpr std::array<std::uint8_t, 1> kRatedMarker{'1'};

// Joins the two parts into one key, so rater "ann" and model "m1" share the marker "ann:m1".
std::string rater_key(std::string_view rater, std::string_view model_hash) {
    return fmt::format("{}:{}", rater, model_hash);
}

}  // namespace

std::string reputation_error::RatingOutOfRange::message() const {
    return fmt::format("rating out of range \u2014 must be 1\u20135, got {}", rating);
}

std::string reputation_error::AlreadyRated::message() const {
    return fmt::format("address {} has already rated model {}", address, model);
}

// The score is the average scaled by completions / (completions + 1), which nears the plain
// average as completions grow. With count 4, sum 18 and 9 completions the average is 4.5 and the
// score 4.5 * 9 / 10 = 4.05. Without completions the score is 0 however good the ratings; without
// ratings the zero test avoids dividing by zero.
ModelReputation model_reputation(std::string model_hash, const RatingAccumulator& accumulator) {
    const double avg_rating = accumulator.count == 0 ? 0.0
                                                     : static_cast<double>(accumulator.sum) /
                                                           static_cast<double>(accumulator.count);
    const auto completions = static_cast<double>(accumulator.completions);
    return ModelReputation{std::move(model_hash), accumulator.count, avg_rating,
                           accumulator.completions, avg_rating * completions / (completions + 1.0)};
}

// make_unique fills the members in declaration order, so reordering them would swap partitions of
// the same type without a compile error.
struct ReputationRegistry::State {
    store::Partition ratings;
    store::Partition stakes;
    store::Partition raters;
    WallClock clock;
    // Serialises every read-modify-write of the three partitions.
    std::mutex write;
};

ReputationRegistry::ReputationRegistry(std::unique_ptr<State> state) : state_(std::move(state)) {}
ReputationRegistry::ReputationRegistry(ReputationRegistry&&) noexcept = default;
ReputationRegistry& ReputationRegistry::operator=(ReputationRegistry&&) noexcept = default;
ReputationRegistry::~ReputationRegistry() = default;

ReputationResult<ReputationRegistry> ReputationRegistry::open(const std::filesystem::path& data_dir,
                                                              WallClock clock) {
    TALYX_TRY(store::Store opened,
              store::Store::open(data_dir / kReputationFolder, kReputationPartitions));
    return ReputationRegistry(std::make_unique<State>(opened.partition(0), opened.partition(1),
                                                      opened.partition(2), std::move(clock)));
}

// A model without a stored record gets a default accumulator rather than an error. Callers that
// write the result back must already hold the write mutex, as this function does not take it.
ReputationResult<RatingAccumulator> ReputationRegistry::load_accumulator(
    std::string_view model_hash) const {
    TALYX_TRY(auto stored, store::read_record<ReputationError>(state_->ratings, model_hash,
                                                               decode_rating_accumulator));
    return stored.value_or(RatingAccumulator{});
}

ReputationResult<ModelReputation> ReputationRegistry::rate(std::string_view model_hash,
                                                           std::uint8_t rating,
                                                           std::string_view rater) {
    // Tested before the lock and any store access, so a refused rating costs no read and changes
    // nothing.
    if (rating < 1 || rating > 5) {
        return std::unexpected(reputation_error::RatingOutOfRange{rating});
    }
    std::lock_guard lock(state_->write);
    store::Batch batch;
    // An empty rater has no marker, so the once-per-model rule applies only to named raters.
    if (!rater.empty()) {
        const std::string marker = rater_key(rater, model_hash);
        TALYX_TRY(bool rated, state_->raters.contains(marker));
        if (rated) {
            return std::unexpected(
                reputation_error::AlreadyRated{std::string(rater), std::string(model_hash)});
        }
        // This only queues the marker. If a later step fails, the batch is dropped uncommitted and
        // the rater can try again.
        TALYX_TRY_VOID(batch.put(state_->raters, marker, kRatedMarker));
    }
    TALYX_TRY(RatingAccumulator accumulator, load_accumulator(model_hash));
    // Saturating addition holds a full counter at its maximum; wrapping to zero would wipe out the
    // average.
    accumulator.count = runtime::saturating_add<std::uint64_t>(accumulator.count, 1);
    accumulator.sum = runtime::saturating_add<std::uint64_t>(accumulator.sum, rating);
    TALYX_TRY_VOID(batch.put(state_->ratings, model_hash, encode_record(accumulator)));
    // Marker and totals reach the store in one write. Written separately, a failure in between
    // could block a rater whose rating was never counted, or count one that could be repeated.
    TALYX_TRY_VOID(batch.commit());
    return model_reputation(std::string(model_hash), accumulator);
}

// Changes a single record, so a plain write is enough without a batch. It takes the same mutex as
// rate because both rewrite the whole accumulator, and an interleaved update would be lost. A
// model not yet rated gets a record here too.
ReputationResult<void> ReputationRegistry::record_completion(std::string_view model_hash) {
    std::lock_guard lock(state_->write);
    TALYX_TRY(RatingAccumulator accumulator, load_accumulator(model_hash));
    accumulator.completions = runtime::saturating_add<std::uint64_t>(accumulator.completions, 1);
    return store::write_record<ReputationError>(state_->ratings, model_hash, accumulator);
}

ReputationResult<ModelReputation> ReputationRegistry::get_reputation(
    std::string_view model_hash) const {
    TALYX_TRY(RatingAccumulator accumulator, load_accumulator(model_hash));
    return model_reputation(std::string(model_hash), accumulator);
}

// Ranks by the computed score, which means decoding the stored totals during the ranking and again
// for the entries returned.
ReputationResult<std::vector<ModelReputation>> ReputationRegistry::ranked_models(
    std::size_t limit) const {
    TALYX_TRY(auto best, store::top_k<double>(
                             state_->ratings, limit,
                             [](std::string_view, std::span<const std::uint8_t> value) {
                                 auto accumulator = decode_value(value, decode_rating_accumulator);
                                 if (!accumulator) {
                                     return std::optional<double>();
                                 }
                                 // The hash is left empty because only the score is used for
                                 // ranking.
                                 return std::optional(model_reputation({}, *accumulator).score);
                             }));
    std::vector<ModelReputation> ranked;
    ranked.reserve(best.size());
    for (const auto& entry : best) {
        // Checked while ranking: the decode cannot fail.
        ranked.push_back(model_reputation(store::lossy_text(entry.key),
                                          *decode_value(entry.value, decode_rating_accumulator)));
    }
    return ranked;
}

ReputationResult<ProviderStake> ReputationRegistry::add_stake(std::string_view provider,
                                                              std::uint64_t amount) {
    std::lock_guard lock(state_->write);
    TALYX_TRY(auto stored,
              store::read_record<ReputationError>(state_->stakes, provider, decode_provider_stake));
    // A first stake starts from zero, so adding 500 and then 200 stores 500 and then 700.
    ProviderStake stake = stored.value_or(ProviderStake{std::string(provider), 0, 0});
    stake.staked_sat = runtime::saturating_add(stake.staked_sat, amount);
    // The time is refreshed on each call, even when the amount is 0 or the total is already at its
    // maximum.
    stake.last_updated = unix_seconds_of(state_->clock());
    TALYX_TRY_VOID(store::write_record<ReputationError>(state_->stakes, provider, stake));
    return stake;
}

// An unknown provider yields a zero stake with time 0; nothing is written for it.
ReputationResult<ProviderStake> ReputationRegistry::get_stake(std::string_view provider) const {
    TALYX_TRY(auto stored,
              store::read_record<ReputationError>(state_->stakes, provider, decode_provider_stake));
    return stored.value_or(ProviderStake{std::string(provider), 0, 0});
}

}  // namespace talyx::ai
