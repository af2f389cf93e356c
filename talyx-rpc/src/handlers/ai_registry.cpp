/*
 * Adds the HTTP routes for AI models, inference jobs, reputation and stakes. Each is assembled by
 * ai_route::route from a HandlerContext member naming the registry, a text about that registry not
 * being initialised, a step that extracts the input, and a function that calls the registry with
 * it. Outside register_model, results become answers through answer_of, found_or or finished_job.
 * Errors count as bad_request for job actions and ratings, and as internal for lists, reputation
 * reads and stakes. Completing a job is the one route that uses two registries.
 */
#include "handlers/ai_registry.hpp"

#include <talyx/node/network/peer_text.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/log.hpp>

#include "handlers/ai_route.hpp"
#include "requests/requests.hpp"

namespace talyx::rpc::handlers {

namespace {

using ai::InferenceRegistry;
using ai::ModelRegistry;
using ai::ReputationRegistry;
using ai_route::answer_of;
using ai_route::ErrorStatus;
using ai_route::found_or;

// Each text belongs to one of the member pointers below, and a route must be given the matching
// pair.
constexpr std::string_view kNoModelRegistry = "model registry not initialised";
constexpr std::string_view kNoInferenceRegistry = "inference registry not initialised";
constexpr std::string_view kNoReputationRegistry = "reputation registry not initialised";
// Each list answers at most this many; no client can page or change it.
constexpr std::size_t kListLimit = 50;

// Pointers to members, not to registries: the routes are added with no HandlerContext at hand, so
// a route can just name the member to read.
constexpr auto kModels = &HandlerContext::model_registry;
constexpr auto kInference = &HandlerContext::inference_registry;
constexpr auto kReputation = &HandlerContext::reputation_registry;

ai_route::Answer register_model(ModelRegistry& registry, RegisterModelRequest body) {
    // The values are given by position, so their order must follow that of ModelRecord. The time
    // comes from this node's clock and not from the request. The strings are moved out, so body
    // must not be read afterwards.
    ai::ModelRecord record{std::move(body.model_hash),    std::move(body.name),
                           std::move(body.version),       std::move(body.description),
                           std::move(body.registered_by), runtime::unix_seconds()};
    // Passed without std::move, because the answer is made from the same record.
    auto registered = registry.register_model(record);
    if (!registered) {
        return std::unexpected(
            ai_route::service_error(ErrorStatus::bad_request, registered.error()));
    }
    return ai::dump(ai::to_json(record));
}

// A job that does not exist is 404 on the two routes that finish a job; any other error 400.
ai_route::Answer finished_job(const ai::InferenceResult<ai::InferenceJob>& job) {
    // Has to be tested before answer_of, which is told to treat errors as bad_request. NoData
    // carries the registry's own message and has status 404.
    if (!job && job.error().is<ai::inference_error::JobNotFound>()) {
        return std::unexpected(api_error::NoData{job.error().message()});
    }
    return answer_of(job, ErrorStatus::bad_request);
}

// What complete_inference needs besides the inference registry. reputation may be null; when set,
// the shared pointer keeps that registry alive while the request is handled.
struct CompleteInputs {
    std::shared_ptr<ReputationRegistry> reputation;
    CompleteInferenceRequest body;
};

// Input step for the completion route. The function behind a route receives its one registry and
// the input, not the context, so the second registry has to be picked up here and travel with the
// body.
auto complete_inputs() {
    return [](const HandlerContext& context, const HttpRequest& request,
              const PathParams&) -> std::expected<CompleteInputs, Rejection> {
        auto body = json_record(request, CompleteInferenceRequest::json_shape());
        if (!body) {
            // The refusal made by json_record is handed on unchanged, so a malformed body ends the
            // request before a job is touched.
            return std::unexpected(std::move(body).error());
        }
        return CompleteInputs{context.reputation_registry, std::move(*body)};
    };
}

// The model earns a completion when the reputation registry is there; its failure is logged (the
// client's model hash escaped and cut), the completion stands and is answered.
ai_route::Answer complete_inference(InferenceRegistry& registry, CompleteInputs inputs) {
    // The job is completed before the credit is given, so a completion that fails earns the model
    // nothing. result_hash is moved out here and must not be read below.
    auto job = registry.complete(inputs.body.job_id, std::move(inputs.body.result_hash));
    if (job && inputs.reputation) {
        // The credit goes to the model recorded in the job the registry returned; the request
        // itself supplies just the job id and the result hash.
        if (auto credited = inputs.reputation->record_completion(job->model_hash); !credited) {
            TALYX_WARN("talyx_rpc::handlers", "reputation record_completion failed for {}: {}",
                       node::network::peer_text_for_log(job->model_hash),
                       credited.error().message());
        }
    }
    return finished_job(job);
}

void add_model_routes(HandlerSet& handlers) {
    handlers.add("/ai/model/register",
                 ai_route::route(kModels, kNoModelRegistry,
                                 ai_route::body_input<RegisterModelRequest>(), register_model));
    handlers.add("/ai/model/:hash",
                 ai_route::route(kModels, kNoModelRegistry, ai_route::path_input("hash"),
                                 [](ModelRegistry& registry, std::string hash) {
                                     // The text names the model that was asked for, so that an
                                     // answer about a missing one can say which.
                                     return found_or(registry.get(hash), "model " + hash);
                                 }));
    handlers.add("/ai/models/recent",
                 ai_route::route(kModels, kNoModelRegistry, ai_route::no_input(),
                                 [](ModelRegistry& registry, std::monostate) {
                                     // This route takes no input that could be at fault, so a
                                     // failure to list is answered as internal.
                                     return answer_of(registry.list_recent(kListLimit),
                                                      ErrorStatus::internal);
                                 }));
}

void add_inference_routes(HandlerSet& handlers) {
    handlers.add("/ai/inference/request",
                 ai_route::route(kInference, kNoInferenceRegistry,
                                 ai_route::body_input<RequestInferenceRequest>(),
                                 [](InferenceRegistry& registry, RequestInferenceRequest body) {
                                     // The model, requester, provider and amount all come from the
                                     // body, so a refusal by the registry is answered as the
                                     // client's error.
                                     return answer_of(
                                         registry.request(body.model_hash, body.requester,
                                                          body.provider, body.amount_sat),
                                         ErrorStatus::bad_request);
                                 }));
    // complete_inputs stands where other body routes use body_input, so that complete_inference
    // also gets the reputation registry.
    handlers.add("/ai/inference/complete", ai_route::route(kInference, kNoInferenceRegistry,
                                                           complete_inputs(), complete_inference));
    handlers.add("/ai/inference/cancel",
                 ai_route::route(kInference, kNoInferenceRegistry,
                                 ai_route::body_input<CancelInferenceRequest>(),
                                 [](InferenceRegistry& registry, CancelInferenceRequest body) {
                                     // Goes through finished_job and not answer_of, so that
                                     // cancelling an unknown job is 404, as completing one is.
                                     return finished_job(registry.cancel(body.job_id));
                                 }));
    handlers.add("/ai/inference/:job_id",
                 ai_route::route(kInference, kNoInferenceRegistry, ai_route::path_input("job_id"),
                                 [](InferenceRegistry& registry, std::string job_id) {
                                     return found_or(registry.get(job_id), "job " + job_id);
                                 }));
    handlers.add("/ai/inference/jobs/:address",
                 ai_route::route(kInference, kNoInferenceRegistry, ai_route::path_input("address"),
                                 [](InferenceRegistry& registry, std::string address) {
                                     // kListLimit also bounds the jobs of a single address, so an
                                     // address with more than 50 gets a partial list.
                                     return answer_of(registry.list_by_address(address, kListLimit),
                                                      ErrorStatus::internal);
                                 }));
}

void add_reputation_routes(HandlerSet& handlers) {
    handlers.add(
        "/ai/reputation/:model_hash/rate",
        ai_route::route(
            kReputation, kNoReputationRegistry,
            ai_route::path_and_body<RateModelRequest>("model_hash"),
            [](ReputationRegistry& registry, std::pair<std::string, RateModelRequest> inputs) {
                // The pair holds the path value first and the body second: the model is named by
                // the path, the rating and the rater by the body.
                const auto& [model_hash, body] = inputs;
                // A refused rating is the client's error, while a failed read of the same registry
                // in the next route is internal.
                return answer_of(registry.rate(model_hash, body.rating, body.rater_address),
                                 ErrorStatus::bad_request);
            }));
    handlers.add(
        "/ai/reputation/:model_hash",
        ai_route::route(kReputation, kNoReputationRegistry, ai_route::path_input("model_hash"),
                        [](ReputationRegistry& registry, std::string model_hash) {
                            return answer_of(registry.get_reputation(model_hash),
                                             ErrorStatus::internal);
                        }));
    handlers.add("/ai/models/ranked",
                 ai_route::route(kReputation, kNoReputationRegistry, ai_route::no_input(),
                                 [](ReputationRegistry& registry, std::monostate) {
                                     // The ranking comes from the reputation registry, so this
                                     // route needs kReputation, although its path sits beside
                                     // "/ai/models/recent", which reads the model registry.
                                     return answer_of(registry.ranked_models(kListLimit),
                                                      ErrorStatus::internal);
                                 }));
    // A failed stake is the node's fault, not the client's: 500.
    handlers.add(
        "/ai/stake",
        ai_route::route(kReputation, kNoReputationRegistry, ai_route::body_input<AddStakeRequest>(),
                        [](ReputationRegistry& registry, AddStakeRequest body) {
                            return answer_of(registry.add_stake(body.provider, body.amount_sat),
                                             ErrorStatus::internal);
                        }));
    handlers.add(
        "/ai/stake/:address",
        ai_route::route(kReputation, kNoReputationRegistry, ai_route::path_input("address"),
                        [](ReputationRegistry& registry, std::string address) {
                            // Failing to read a stake is internal, as failing to add one is, so
                            // both stake routes report errors alike.
                            return answer_of(registry.get_stake(address), ErrorStatus::internal);
                        }));
}

}  // namespace

// Adds the routes without looking at whether a registry exists; that question is left to the
// requests, through the member pointer and text given to each route.
void add_ai_registry_handlers(HandlerSet& handlers) {
    add_model_routes(handlers);
    add_inference_routes(handlers);
    add_reputation_routes(handlers);
}

}  // namespace talyx::rpc::handlers
