/*
 * Decides which events are enabled, by the threshold of the longest target prefix that covers a
 * target, or a default. set_filter installs a filter under a mutex, then publishes its most
 * verbose threshold and a new generation in two atomics. CallSite::refresh looks up the threshold
 * of its target under the same mutex and caches it together with the generation, so a later change
 * of generation shows that the cached value is stale.
 */
#include <algorithm>
#include <array>
#include <mutex>

#include <talyx/runtime/ascii.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::runtime::log {

namespace detail {

std::atomic<std::uint8_t> most_verbose_threshold{static_cast<std::uint8_t>(Level::info)};
std::atomic<std::uint32_t> filter_generation{1};

}  // namespace detail

namespace {

constexpr std::array<std::string_view, 6> kLevelNames{"trace", "debug", "info",
                                                      "warn",  "error", "off"};
// Generations keep to 24 bits because refresh shifts them left by 8 to make room for the threshold
// in the low byte.
constexpr std::uint32_t kGenerationMask = 0xffffff;

// A prefix matches whole path segments: "net" covers "net" and "net::peer" but not "network". The
// empty prefix covers every target.
bool covers(std::string_view prefix, std::string_view target) {
    if (!target.starts_with(prefix)) {
        return false;
    }
    auto rest = target.substr(prefix.size());
    return prefix.empty() || rest.empty() || rest.starts_with("::");
}

// The installed filter. Call sites read it only when the generation has changed, so one mutex
// is enough. Constant-initialised and never destroyed: events work during static initialisation
// and destruction, and the first event of the process allocates nothing.
struct Installed {
    std::mutex mutex;
    Filter filter;
};

// A union doesn't destroy its members by itself, so the empty destructor leaves the mutex and the
// filter usable until the process ends.
union NeverDestroyed {
    constexpr NeverDestroyed() : installed() {}
    ~NeverDestroyed() {}
    Installed installed;
};

constinit NeverDestroyed never_destroyed;

Installed& installed() {
    return never_destroyed.installed;
}

}  // namespace

std::string_view level_name(Level level) {
    return kLevelNames[static_cast<std::size_t>(level)];
}

// Ignores ASCII case by lowering only the input, as the names are already lower case. "off" gives
// nullopt, like an unknown name.
std::optional<Level> parse_level(std::string_view text) {
    for (std::size_t index = 0; index < kLevelNames.size(); ++index) {
        auto name = kLevelNames[index];
        auto level = static_cast<Level>(index);
        if (level != Level::off && text.size() == name.size() &&
            std::equal(text.begin(), text.end(), name.begin(),
                       [](char a, char b) { return runtime::ascii_lower(a) == b; })) {
            return level;
        }
    }
    return std::nullopt;
}

// Replacing an equal prefix keeps each prefix unique. Two prefixes of the same length that cover
// one target would be equal, so threshold_for never has to break a tie.
Filter& Filter::set(std::string_view target_prefix, Level threshold) {
    auto existing = std::find_if(overrides_.begin(), overrides_.end(), [&](const Override& entry) {
        return entry.prefix == target_prefix;
    });
    if (existing != overrides_.end()) {
        existing->threshold = threshold;
    } else {
        overrides_.push_back(Override{std::string(target_prefix), threshold});
    }
    return *this;
}

Level Filter::threshold_for(std::string_view target) const {
    const Override* best = nullptr;
    for (const auto& entry : overrides_) {
        if (covers(entry.prefix, target) &&
            (best == nullptr || entry.prefix.size() > best->prefix.size())) {
            best = &entry;
        }
    }
    return best != nullptr ? best->threshold : default_;
}

// Lower values are more verbose, so the minimum is taken: a default of info (2) with one override
// at debug (1) gives debug.
Level Filter::most_verbose() const {
    Level result = default_;
    for (const auto& entry : overrides_) {
        result = std::min(result, entry.threshold);
    }
    return result;
}

void set_filter(Filter filter) {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    auto most_verbose = filter.most_verbose();
    state.filter = std::move(filter);
    // The mutex keeps other writers out between this load and the store below, so no generation is
    // lost. After 0xffffff the mask gives 0, which is replaced by 1, so 0 never stands for an
    // installed filter.
    auto generation =
        (detail::filter_generation.load(std::memory_order_relaxed) + 1) & kGenerationMask;
    detail::most_verbose_threshold.store(static_cast<std::uint8_t>(most_verbose),
                                         std::memory_order_relaxed);
    detail::filter_generation.store(generation == 0 ? 1 : generation, std::memory_order_relaxed);
}

Filter current_filter() {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    return state.filter;
}

std::uint32_t CallSite::refresh() noexcept {
    auto& state = installed();
    std::lock_guard lock(state.mutex);
    // Read under the lock, so the generation and the threshold belong to the same filter.
    // Generation 2 with warn (3) packs to 2 * 256 + 3 = 515.
    std::uint32_t fresh = detail::filter_generation.load(std::memory_order_relaxed) << 8 |
                          static_cast<std::uint32_t>(state.filter.threshold_for(target_));
    state_.store(fresh, std::memory_order_relaxed);
    return fresh;
}

}  // namespace talyx::runtime::log
