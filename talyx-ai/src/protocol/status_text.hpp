#pragma once

// Job statuses and dispute resolutions as error texts show them: their diagnostic form, such as
// Completed { worker: "w1", result_hash: "aa", commitment_hash: "bb", submitted_at: 5 }.

#include <string>
#include <string_view>

#include <talyx/ai/compute_error.hpp>
#include <talyx/ai/records.hpp>

namespace talyx::ai {

std::string status_text(const ComputeJobStatus& status);
std::string resolution_text(const DisputeResolution& resolution);

// The job was found in another status than the operation needs.
compute_error::InvalidStateTransition unexpected_status(std::string_view expected,
                                                        const ComputeJobStatus& found);

}  // namespace talyx::ai
