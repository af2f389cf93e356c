// The output of the logger on spdlog: each enabled event becomes one spdlog message whose
// payload is the event's body, written by spdlog sinks whose formatter puts the console line
// around it (console_format.hpp).

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <talyx/runtime/log.hpp>

#include "log/console_format.hpp"

namespace talyx::runtime::log {

namespace {

constexpr spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
        case Level::off:
            break;
    }
    return spdlog::level::err;
}

constexpr Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        default:
            return Level::error;
    }
}

class ConsoleFormatter final : public spdlog::formatter {
  public:
    explicit ConsoleFormatter(Colour colour) : colour_(colour) {}

    void format(const spdlog::details::log_msg& message, spdlog::memory_buf_t& dest) override {
        console::append_line(fmt::appender(dest), message.time, from_spdlog(message.level),
                             {message.payload.data(), message.payload.size()}, colour_);
        dest.push_back('\n');
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<ConsoleFormatter>(colour_);
    }

  private:
    Colour colour_;
};

using Sinks = std::vector<spdlog::sink_ptr>;

// Replaced as a whole, so that an event being written keeps the sinks it started with. Created
// on first use and never destroyed, so that events work during static initialisation and
// destruction.
std::atomic<std::shared_ptr<const Sinks>>& installed_sinks() {
    static auto* sinks = new std::atomic<std::shared_ptr<const Sinks>>;
    return *sinks;
}

void install(spdlog::sink_ptr sink, Colour colour) {
    sink->set_formatter(std::make_unique<ConsoleFormatter>(colour));
    installed_sinks().store(std::make_shared<const Sinks>(Sinks{std::move(sink)}));
}

}  // namespace

void write_to_stdout(Colour colour) {
    install(std::make_shared<spdlog::sinks::stdout_sink_mt>(), colour);
}

void write_to_stream(std::ostream& stream, Colour colour) {
    install(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream, true), colour);
}

void discard_output() {
    installed_sinks().store(nullptr);
}

namespace detail {

void submit(const CallSite& site, Level level, std::string_view text,
            std::span<const std::uint32_t> ends) noexcept {
    auto time = std::chrono::system_clock::now();
    auto sinks = installed_sinks().load();
    if (!sinks) {
        return;
    }
    try {
        fmt::memory_buffer body;
        console::append_body(fmt::appender(body), console::EventText{text, ends});
        auto target = site.target();
        spdlog::details::log_msg message(time, spdlog::source_loc{}, {target.data(), target.size()},
                                         to_spdlog(level), {body.data(), body.size()});
        for (const auto& sink : *sinks) {
            sink->log(message);
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch)
        // A failing output must not take the emitting code down with it: the event is lost.
    }
}

}  // namespace detail

}  // namespace talyx::runtime::log
