#include "main/ai_services.hpp"

#include <string_view>
#include <type_traits>

#include <talyx/runtime/log.hpp>

namespace talyx::cli {

namespace {

// The console names of a service: the one it is initialised under, the one that reports it
// ready or unavailable, and the route prefix that stays disabled without it.
struct ServiceNames {
    std::string_view initialising;
    std::string_view service;
    std::string_view route;
};

// Opens one service between its console lines; on failure the warn line names the service, the
// error and the route prefix that stays disabled.
template <typename Open>
auto open_service(const ServiceNames& names, Open open) {
    TALYX_INFO("talyx_node", "Initialising {}...", names.initialising);
    auto opened = open();
    using Service = std::remove_cvref_t<decltype(*opened)>;
    if (!opened) {
        TALYX_WARN("talyx_node", "{} unavailable ({}); /ai/{}/* endpoints disabled", names.service,
                   opened.error().message(), names.route);
        return std::shared_ptr<Service>();
    }
    TALYX_INFO("talyx_node", "✓ {} ready", names.service);
    return std::make_shared<Service>(std::move(*opened));
}

}  // namespace

AiServices open_ai_services(const std::filesystem::path& data_dir, const ai::WallClock& clock) {
    AiServices services;
    services.model_registry = open_service({"AI model registry", "AI model registry", "model"},
                                           [&] { return ai::ModelRegistry::open(data_dir); });
    services.inference_registry =
        open_service({"AI inference registry", "AI inference registry", "inference"},
                     [&] { return ai::InferenceRegistry::open(data_dir, clock); });
    TALYX_INFO("talyx_node", "");
    services.reputation_registry =
        open_service({"AI reputation registry", "AI reputation registry", "reputation"},
                     [&] { return ai::ReputationRegistry::open(data_dir, clock); });
    TALYX_INFO("talyx_node", "");
    services.compute_protocol = open_service(
        {"Proof of Useful Compute (PoUC) protocol", "PoUC compute protocol", "compute"},
        [&] { return ai::ComputeProtocol::open(data_dir, clock); });
    TALYX_INFO("talyx_node", "");
    return services;
}

}  // namespace talyx::cli
