#include "main/ai_services.hpp"

#include <string_view>
#include <type_traits>

#include <talyx/runtime/log.hpp>

namespace talyx::cli {

namespace {

// Opens one service between its console lines; on failure the warn line names the service, the
// error and the route prefix that stays disabled.
template <typename Open>
auto open_service(std::string_view name, std::string_view route, Open open) {
    TALYX_INFO("talyx_node", "Initialising {}...", name);
    auto opened = open();
    using Service = std::remove_cvref_t<decltype(*opened)>;
    if (!opened) {
        TALYX_WARN("talyx_node", "{} unavailable ({}); /ai/{}/* endpoints disabled", name,
                   opened.error().message(), route);
        return std::shared_ptr<Service>();
    }
    TALYX_INFO("talyx_node", "✓ {} ready", name);
    return std::make_shared<Service>(std::move(*opened));
}

}  // namespace

AiServices open_ai_services(const std::filesystem::path& data_dir) {
    AiServices services;
    services.model_registry = open_service("AI model registry", "model",
                                           [&] { return ai::ModelRegistry::open(data_dir); });
    services.inference_registry = open_service("AI inference registry", "inference", [&] {
        return ai::InferenceRegistry::open(data_dir);
    });
    TALYX_INFO("talyx_node", "");
    services.reputation_registry = open_service("AI reputation registry", "reputation", [&] {
        return ai::ReputationRegistry::open(data_dir);
    });
    TALYX_INFO("talyx_node", "");
    return services;
}

}  // namespace talyx::cli
