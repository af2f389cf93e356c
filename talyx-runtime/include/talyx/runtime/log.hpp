#pragma once

// The structured event logger of every layer. An event has a level, a target (the emitting
// module's path such as "talyx_node::mempool", or a short target such as "block_accepted"), a
// message and ordered name=value fields:
//
//     TALYX_INFO("talyx_node::mempool", "TX_ADMITTED").field("txid", txid_hex).field("fee", fee);
//     TALYX_WARN("talyx_node::p2p", "PEER_DISCONNECTED: {}", peer_id);
//
// The message is a fmt format string checked at compile time; its arguments and the fields may
// be integers, texts or anything fmt can format. The target must be a constant (a string
// literal): each call site caches the filter's decision for it. An event that the filter turns
// away evaluates neither its message arguments nor its fields and allocates nothing.
//
// On the console an event is one line (see src/log/console_format.hpp):
//     2026-04-05T02:15:14.000123Z  INFO TX_ADMITTED txid=ab12... fee=250

#include <atomic>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace talyx::runtime::log {

// From most to least verbose. `off` is only a filter threshold: it turns every event away, and
// an event of level `off` never passes.
enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

// "trace", "debug", "info", "warn", "error", "off".
std::string_view level_name(Level level);

// One of the five event level names in any letter case ("WARN" is warn); nothing else. ASCII
// case folding gives the same answer as full Unicode lower-casing here: no non-ASCII character
// lower-cases to a letter of these names.
std::optional<Level> parse_level(std::string_view text);

// Which events pass: a default threshold plus thresholds for target prefixes. A prefix covers
// the target of the same name and the module paths below it ("talyx_node::network" covers
// "talyx_node::network::transport", not "talyx_node::networking"); the longest covering prefix
// wins. An event passes when its level is at least as severe as its target's threshold.
class Filter {
  public:
    constexpr explicit Filter(Level default_threshold = Level::info)
        : default_(default_threshold) {}

    // Sets the threshold of a target prefix, replacing an earlier one for the same prefix.
    Filter& set(std::string_view target_prefix, Level threshold);

    Level threshold_for(std::string_view target) const;
    Level default_threshold() const { return default_; }
    // The most verbose threshold of all, below which no event can pass.
    Level most_verbose() const;

    bool operator==(const Filter&) const = default;

  private:
    struct Override {
        std::string prefix;
        Level threshold;
        bool operator==(const Override&) const = default;
    };
    Level default_;
    std::vector<Override> overrides_;
};

// Installs the process-wide filter; call sites pick it up at their next event. The filter at
// start is Filter(Level::info).
void set_filter(Filter filter);
Filter current_filter();

enum class Colour : bool { off, on };

// Where the console lines go; each call replaces the earlier output. With Colour::on the level
// name carries ANSI colour codes whatever the stream is and whatever NO_COLOR says.
void write_to_stdout(Colour colour);
// The stream must outlive its use as the output (until the next of these calls).
void write_to_stream(std::ostream& stream, Colour colour);
// Enabled events go nowhere (the state at start).
void discard_output();

// The state one call site keeps: its target and the threshold the current filter gives it.
class CallSite {
  public:
    constexpr explicit CallSite(std::string_view target) : target_(target) {}
    CallSite(const CallSite&) = delete;
    CallSite& operator=(const CallSite&) = delete;

    std::string_view target() const { return target_; }

    inline bool enabled(Level level) noexcept;

  private:
    std::uint32_t refresh() noexcept;

    std::string_view target_;
    // The filter generation in the upper 24 bits, the threshold in the lower 8; generation 0
    // never matches, so the first event looks the threshold up.
    std::atomic<std::uint32_t> state_{0};
};

namespace detail {

// Set by set_filter: the most verbose threshold of the filter and a generation number that
// changes with every filter.
extern std::atomic<std::uint8_t> most_verbose_threshold;
extern std::atomic<std::uint32_t> filter_generation;

// Stamps the event with the current time, formats its line and hands it to the output; never
// throws. (The time is taken here to keep <chrono> out of this header.)
void submit(const CallSite& site, Level level, std::string_view text,
            std::span<const std::uint32_t> ends) noexcept;

}  // namespace detail

// Relaxed loads: a filter change only has to reach other threads eventually.
bool CallSite::enabled(Level level) noexcept {
    auto severity = static_cast<std::uint8_t>(level);
    if (severity < detail::most_verbose_threshold.load(std::memory_order_relaxed)) {
        return false;
    }
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    if (state >> 8 != detail::filter_generation.load(std::memory_order_relaxed)) {
        state = refresh();
    }
    return severity >= (state & 0xff) && level != Level::off;
}

// One event under construction; the TALYX_* macros create it only when the event is enabled,
// and it is written when the full expression that created it ends.
class Event {
  public:
    template <typename... Args>
    Event(const CallSite& site, Level level, fmt::format_string<Args...> message, Args&&... args)
        : site_(site), level_(level), exceptions_(std::uncaught_exceptions()) {
        fmt::format_to(fmt::appender(text_), message, std::forward<Args>(args)...);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    }

    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // An event whose field threw is dropped, not written half-built.
    ~Event() {
        if (std::uncaught_exceptions() == exceptions_) {
            detail::submit(site_, level_, {text_.data(), text_.size()},
                           {ends_.data(), ends_.size()});
        }
    }

    template <typename T>
    Event& field(std::string_view name, const T& value) {
        text_.append(name.data(), name.data() + name.size());
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        fmt::format_to(fmt::appender(text_), "{}", value);
        ends_.push_back(static_cast<std::uint32_t>(text_.size()));
        return *this;
    }

  private:
    const CallSite& site_;
    Level level_;
    int exceptions_;
    // The message, then each field's name and value, back to back; ends_ holds where the
    // message and each name and value end.
    fmt::basic_memory_buffer<char, 256> text_;
    fmt::basic_memory_buffer<std::uint32_t, 17> ends_;
};

}  // namespace talyx::runtime::log

// TALYX_EVENT(level, target, message, args...) yields the Event to chain .field(...) calls on;
// when the event is not enabled none of that is evaluated. `level` is evaluated twice when the
// event is enabled, so pass a constant or a plain variable. The switch keeps an `else` after an
// unbraced `if (...) TALYX_INFO(...);` bound to that `if`.
#define TALYX_EVENT(level, target, ...)                                              \
    switch (0)                                                                       \
    case 0:                                                                          \
    default:                                                                         \
        if (static constinit ::talyx::runtime::log::CallSite talyx_log_site{target}; \
            !talyx_log_site.enabled(level)) {                                        \
        } else                                                                       \
            ::talyx::runtime::log::Event(talyx_log_site, (level), __VA_ARGS__)

#define TALYX_ERROR(target, ...) \
    TALYX_EVENT(::talyx::runtime::log::Level::error, target, __VA_ARGS__)
#define TALYX_WARN(target, ...) TALYX_EVENT(::talyx::runtime::log::Level::warn, target, __VA_ARGS__)
#define TALYX_INFO(target, ...) TALYX_EVENT(::talyx::runtime::log::Level::info, target, __VA_ARGS__)
#define TALYX_DEBUG(target, ...) \
    TALYX_EVENT(::talyx::runtime::log::Level::debug, target, __VA_ARGS__)
#define TALYX_TRACE(target, ...) \
    TALYX_EVENT(::talyx::runtime::log::Level::trace, target, __VA_ARGS__)
