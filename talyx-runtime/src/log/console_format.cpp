/*
 * Builds a console line in two stages: the message and fields of an event are joined into a body,
 * and that body is then put behind a time stamp and a level cell. Both stages append to the
 * caller's buffer through an fmt::appender. They share only constant tables, so calls that write
 * to different buffers don't affect each other.
 */
#include "log/console_format.hpp"

#include <array>

namespace talyx::runtime::log::console {

namespace {

// Indexed by the numeric value of Level, so the order of the table must follow that enumeration.
struct LevelCell {
    std::string_view text;
    std::string_view colour;
};

// The colours follow the common scheme of console loggers: the more severe, the warmer.
constexpr std::array<LevelCell, 5> kLevelCells{{
    {"TRACE", "\x1b[35m"},  // magenta
    {"DEBUG", "\x1b[34m"},  // blue
    {" INFO", "\x1b[32m"},  // green
    {" WARN", "\x1b[33m"},  // yellow
    {"ERROR", "\x1b[31m"},  // red
}};
constexpr std::string_view kColourReset = "\x1b[0m";

void append(fmt::appender& out, std::string_view text) {
    out = std::copy(text.begin(), text.end(), out);
}

}  // namespace

void append_body(fmt::appender out, const EventText& event) {
    // With an empty message nothing stands before the first field, so it gets no blank: fields a=1
    // and b=2 alone give "a=1 b=2".
    bool first = event.message().empty();
    append(out, event.message());
    for (std::size_t field = 0; field < event.field_count(); ++field) {
        if (!first) {
            *out++ = ' ';
        }
        first = false;
        append(out, event.name(field));
        *out++ = '=';
        append(out, event.value(field));
    }
}

void append_line(fmt::appender out, std::chrono::system_clock::time_point time, Level level,
                 std::string_view body, Colour colour) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps times before 1970 right: one microsecond before the
    // epoch becomes 1969-12-31 at 23:59:59.999999.
    auto micros = floor<microseconds>(time);
    auto day = floor<days>(micros);
    year_month_day date{day};
    hh_mm_ss clock{micros - day};
    out = fmt::format_to(out, "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z ",
                         static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                         static_cast<unsigned>(date.day()), clock.hours().count(),
                         clock.minutes().count(), clock.seconds().count(),
                         clock.subseconds().count());
    // An `off` event cannot pass a filter; should one arrive all the same it shows as an error.
    const auto& cell = kLevelCells[std::min<std::size_t>(static_cast<std::size_t>(level), 4)];
    if (colour == Colour::on) {
        append(out, cell.colour);
        append(out, cell.text);
        append(out, kColourReset);
    } else {
        append(out, cell.text);
    }
    if (!body.empty()) {
        *out++ = ' ';
        append(out, body);
    }
}

}  // namespace talyx::runtime::log::console
