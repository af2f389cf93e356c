#pragma once

// A server over the AI marketplace routes with the four services open in a temporary folder,
// each service's clock set by the test, their calls on a pool of their own.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <talyx/testing/temp_dir.hpp>

#include "handlers/ai_registry.hpp"
#include "handlers/compute.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc::testing {

inline const Headers kAiJsonType{{"Content-Type", "application/json"}};

inline std::string ai_error_body(const std::string& text) {
    return nlohmann::json{{"error", text}}.dump();
}

struct AiServiceSet {
    bool models = true;
    bool inference = true;
    bool reputation = true;
    bool compute = true;
};

class AiServer {
  public:
    explicit AiServer(AiServiceSet present = {}, std::size_t pool_threads = 4) {
        ServerOptions options;
        handlers::add_ai_registry_handlers(options.handlers);
        handlers::add_compute_handlers(options.handlers);
        const ai::WallClock clock = [this] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(now_secs.load()));
        };
        if (present.models) {
            models =
                std::make_shared<ai::ModelRegistry>(ai::ModelRegistry::open(dir.path()).value());
        }
        if (present.inference) {
            inference = std::make_shared<ai::InferenceRegistry>(
                ai::InferenceRegistry::open(dir.path(), clock).value());
        }
        if (present.reputation) {
            reputation = std::make_shared<ai::ReputationRegistry>(
                ai::ReputationRegistry::open(dir.path(), clock).value());
        }
        if (present.compute) {
            compute = std::make_shared<ai::ComputeProtocol>(
                ai::ComputeProtocol::open(dir.path(), clock).value());
        }
        options.services.model_registry = models;
        options.services.inference_registry = inference;
        options.services.reputation_registry = reputation;
        options.services.compute_protocol = compute;
        pool = std::make_shared<runtime::async::BlockingPool>(pool_threads);
        options.services.ai_pool = pool;
        server.emplace(std::move(options));
    }

    Reply post(const std::string& path, const std::string& body = {}) {
        HttpClient client(server->port());
        return client.request("POST", path, body.empty() ? Headers{} : kAiJsonType, body);
    }

    Reply get(const std::string& path) {
        HttpClient client(server->port());
        return client.request("GET", path);
    }

    // The services' wall clock, in UNIX seconds.
    std::atomic<std::int64_t> now_secs{1'000'000};

    talyx::testing::TempDir dir;
    std::shared_ptr<ai::ModelRegistry> models;
    std::shared_ptr<ai::InferenceRegistry> inference;
    std::shared_ptr<ai::ReputationRegistry> reputation;
    std::shared_ptr<ai::ComputeProtocol> compute;
    std::shared_ptr<runtime::async::BlockingPool> pool;
    std::optional<TestServer> server;
};

}  // namespace talyx::rpc::testing
