/*
 * Turns the two severity enums into the capitalised words that the JSON report carries, one
 * overloaded function for each enum.
 */
#include <talyx/monitor/report.hpp>

namespace talyx::monitor {

std::string_view severity_name(MonitorSeverity severity) {
    switch (severity) {
        case MonitorSeverity::low:
            return "Low";
        case MonitorSeverity::medium:
            return "Medium";
        case MonitorSeverity::high:
            return "High";
        case MonitorSeverity::critical:
            return "Critical";
    }
    // Reached when the value matches no enumerator, for example after a cast from a stray integer;
    // it then reads as the highest level.
    return "Critical";
}

std::string_view severity_name(AlertSeverity severity) {
    switch (severity) {
        case AlertSeverity::info:
            return "Info";
        case AlertSeverity::warning:
            return "Warning";
        case AlertSeverity::critical:
            return "Critical";
    }
    return "Critical";
}

}  // namespace talyx::monitor
