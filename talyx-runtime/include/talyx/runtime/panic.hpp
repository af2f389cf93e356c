#pragma once

// Panics: failures of the program's own internal checks. A panic runs the process panic hook on
// the panicking thread, then unwinds to the boundary of the task it happened in, which reports it
// to whoever awaits the task; the process goes on. On a thread outside any task it ends the
// process after the hook.

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace talyx::runtime {

// What a panic hook is told.
struct PanicInfo {
    // Absent when what was thrown carries no text.
    std::optional<std::string> message;
    // Absent for an exception that did not come from panic().
    std::optional<std::source_location> location;
};

// Stands in for the message of a panic whose payload is not text.
inline constexpr std::string_view kNonTextPanicPayload = "<panic payload is not text>";

// "file:line:column", or "<unknown>" without a location.
std::string location_text(const std::optional<std::source_location>& location);

using PanicHook = std::function<void(const PanicInfo&)>;

// Takes the installed hook out and leaves the default one, which writes a report to standard
// error, in its place.
PanicHook take_panic_hook();
// Installs the hook. The first call also routes an exception that ends a thread outside any task
// through the hook before the process aborts.
void set_panic_hook(PanicHook hook);

// Carries a panic from panic() to the task boundary. Not a std::exception, so that handlers of
// ordinary failures do not swallow it.
class PanicUnwind {
  public:
    PanicUnwind(std::string message, std::source_location location)
        : message_(std::move(message)), location_(location) {}
    const std::string& message() const { return message_; }
    const std::source_location& location() const { return location_; }

  private:
    std::string message_;
    std::source_location location_;
};

// Raises a panic: runs the hook here, then unwinds.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// A panic as the awaiter of its task receives it.
struct PanicReport {
    std::string message;
    std::string location;
};

// For a boundary that caught `failure`: a panic went through the hook when it was raised; any
// other exception counts as a panic at an unknown place and goes through the hook now.
PanicReport report_escaped(std::exception_ptr failure);

}  // namespace talyx::runtime
