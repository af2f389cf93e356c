#pragma once

// The console line of an event: the one place that sets its layout.
//
//     2026-04-05T02:15:14.000123Z  INFO TX_ADMITTED txid=ab12 fee=250
//
// The time stamp in UTC with six digits of microseconds and "Z"; a blank; the level name
// right-aligned in five columns ("TRACE", "DEBUG", " INFO", " WARN", "ERROR"); then the body:
// the message, followed by each field as a blank and name=value. A body is preceded by a blank
// only when it is not empty, so an event without message and fields shows the time stamp and
// the level alone. The target is not shown. With colour on, the level name is wrapped in the
// ANSI colour of its level.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include <talyx/runtime/log.hpp>

namespace talyx::runtime::log::console {

// An event's texts as Event lays them out: the message, then each field's name and value back
// to back; `ends` holds where the message and each name and value end.
struct EventText {
    std::string_view text;
    std::span<const std::uint32_t> ends;

    std::string_view message() const { return piece(0); }
    std::size_t field_count() const { return (ends.size() - 1) / 2; }
    std::string_view name(std::size_t field) const { return piece(1 + 2 * field); }
    std::string_view value(std::size_t field) const { return piece(2 + 2 * field); }

  private:
    std::string_view piece(std::size_t index) const {
        std::size_t begin = index == 0 ? 0 : ends[index - 1];
        return text.substr(begin, ends[index] - begin);
    }
};

// The body: "message name=value name=value", without a leading blank.
void append_body(fmt::appender out, const EventText& event);

// The whole line without its line end, around a body built by append_body.
void append_line(fmt::appender out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view body, Colour colour);

}  // namespace talyx::runtime::log::console
