/*
 * Counts calls and, at most once per interval, returns how many came since the last returned
 * count, this one included.
 */
#include <talyx/runtime/drop_tally.hpp>

namespace talyx::runtime {

std::optional<std::uint64_t> DropTally::count(TimePoint now) {
    ++total_;
    ++untold_;
    if (told_at_ && now - *told_at_ < interval_) {
        return std::nullopt;
    }
    told_at_ = now;
    const std::uint64_t told = untold_;
    untold_ = 0;
    return told;
}

}  // namespace talyx::runtime
