#pragma once

// A server over the AI marketplace routes with the four services open in a temporary folder,
// each service's clock set by the test, their calls on a pool of their own.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <talyx/runtime/clock.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "handlers/ai_registry.hpp"
#include "handlers/compute.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc::testing {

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
        return client.request("POST", path, body.empty() ? Headers{} : kJsonContent, body);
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

// The answer with a registration time inside [from, to] shown as "NOW".
inline std::string with_now(const std::string& body, std::uint64_t from, std::uint64_t to) {
    static const std::regex stamp(R"("registered_at":(\d+))");
    std::smatch found;
    if (!std::regex_search(body, found, stamp)) {
        return body;
    }
    const std::uint64_t at = std::stoull(found[1].str());
    if (at < from || at > to) {
        return body;
    }
    return std::regex_replace(body, stamp, R"("registered_at":NOW)");
}

// One request of a route table, its expected status and answer, and how far the services' clock
// moves before it.
struct Step {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    unsigned status;
    // Empty: the HTTP layer's plain-text rejection.
    std::string answer;
    std::int64_t advance_secs = 0;
};

inline void run_steps(AiServer& server, const std::vector<Step>& steps) {
    // A record registered by an earlier step is read back later: its time lies anywhere since the
    // run began.
    const std::uint64_t run_began = runtime::unix_seconds();
    for (const auto& step : steps) {
        server.now_secs += step.advance_secs;
        const auto reply =
            step.method == "GET" ? server.get(step.path) : server.post(step.path, step.body);
        const std::uint64_t after = runtime::unix_seconds();
        EXPECT_EQ(reply.status, step.status) << step.name;
        if (step.answer.empty()) {
            EXPECT_NE(reply.content_type, "application/json") << step.name;
        } else {
            EXPECT_EQ(with_now(reply.body, run_began, after), step.answer) << step.name;
        }
    }
}

}  // namespace talyx::rpc::testing
