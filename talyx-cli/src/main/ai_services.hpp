#pragma once

#include <filesystem>
#include <memory>

#include <talyx/ai/compute.hpp>
#include <talyx/ai/inference.hpp>
#include <talyx/ai/registry.hpp>
#include <talyx/ai/reputation.hpp>

namespace talyx::cli {

// The AI marketplace services the start-up opened, for the RPC server's setters; a service that
// could not be opened is absent and its endpoints stay disabled.
struct AiServices {
    std::shared_ptr<ai::ModelRegistry> model_registry;
    std::shared_ptr<ai::InferenceRegistry> inference_registry;
    std::shared_ptr<ai::ReputationRegistry> reputation_registry;
    std::shared_ptr<ai::ComputeProtocol> compute_protocol;
};

// Opens each service in the data directory in turn, logging its outcome; a failure is logged at
// warn and the next service is still opened. The services read time from the clock.
AiServices open_ai_services(const std::filesystem::path& data_dir,
                            const ai::WallClock& clock = ai::system_wall_clock());

}  // namespace talyx::cli
