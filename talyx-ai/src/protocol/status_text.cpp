/*
 * Words the status errors of the protocol's operations: unexpected_status pairs the name of the
 * needed status with the diagnostic text of the one found, fields included.
 */
#include "protocol/status_text.hpp"

#include <talyx/runtime/debug.hpp>

namespace talyx::ai {

std::string status_text(const ComputeJobStatus& status) {
    return runtime::debug::to_string(status);
}

std::string resolution_text(const DisputeResolution& resolution) {
    return runtime::debug::to_string(resolution);
}

compute_error::InvalidStateTransition unexpected_status(std::string_view expected,
                                                        const ComputeJobStatus& found) {
    return {std::string(expected), status_text(found)};
}

}  // namespace talyx::ai
