/*
 * Maps the "/ai/compute" routes onto operations of the compute protocol. Each route pairs an input
 * reader (body, path segment, query, or path and query) with a lambda or function that calls the
 * protocol, and ai_route turns the outcome into an answer. Request bodies are first converted to
 * the protocol's own request types. Operations that change something report their failures as bad
 * requests, while failed listings are reported as internal errors.
 */
#include "handlers/compute.hpp"

#include <fmt/format.h>

#include <talyx/runtime/clock.hpp>

#include "handlers/ai_route.hpp"
#include "requests/requests.hpp"

namespace talyx::rpc::handlers {

namespace {

using ai::ComputeProtocol;
using ai_route::answer_of;
using ai_route::ErrorStatus;
using ai_route::found_or;
using ai_route::page_count;

constexpr std::string_view kNoProtocol = "compute protocol not initialised";
// A pointer to the context's member, not to a protocol: the routes are built before there is a
// request, so each handler can look the protocol up in the context it is given. kNoProtocol goes
// along as the text for a protocol that is not there.
constexpr auto kProtocol = &HandlerContext::compute_protocol;

// The page size handed to page_count as the default by all three listing routes; the caps differ,
// with 1000 for workers and 100 for jobs and settlements.
constexpr std::uint64_t kDefaultCount = 50;
constexpr std::uint64_t kMaxJobs = 100;
constexpr std::uint64_t kMaxSettlements = 100;
constexpr std::uint64_t kMaxWorkers = 1000;

// The bodies as the protocol takes them.

ai::SubmitComputeJobRequest protocol_request(SubmitComputeJobRequest body) {
    // The values are matched by position. Neighbouring fields of the same type could be swapped
    // without a compile error, so a change to either struct's field order has to be followed here.
    // The same holds for the two overloads below.
    return {std::move(body.job_type),
            std::move(body.model_hash),
            std::move(body.input_hash),
            std::move(body.requester),
            body.fee_sat,
            body.deadline_secs,
            body.result_size_limit_bytes};
}

// Chosen by overload on the body's type, which lets the route lambdas call one name whatever they
// were posted.
ai::SubmitResultRequest protocol_request(SubmitResultRequest body) {
    return {std::move(body.job_id),
            std::move(body.worker_address),
            std::move(body.result_hash),
            body.result_size_bytes,
            body.compute_time_ms,
            std::move(body.commitment_hash),
            std::move(body.worker_signature)};
}

ai::FileChallengeRequest protocol_request(FileChallengeRequest body) {
    return {std::move(body.job_id), std::move(body.verifier_address),
            std::move(body.challenger_result_hash), std::move(body.commitment_hash),
            std::move(body.verifier_signature)};
}

// The resolution a request names, stamped now; its amounts are the protocol's to work out.
std::optional<ai::DisputeResolution> resolution_named(std::string_view text, std::uint64_t now) {
    // The match is exact and case-sensitive: "Inconclusive" names no resolution.
    if (text == "fraud_confirmed") {
        return ai::dispute_resolution::FraudConfirmed{0, 0, now};
    }
    if (text == "false_accusation") {
        return ai::dispute_resolution::FalseAccusation{0, 0, now};
    }
    if (text == "inconclusive") {
        return ai::dispute_resolution::Inconclusive{now};
    }
    // resolve_dispute turns this into a bad request that quotes the text, so an unknown word never
    // reaches the protocol.
    return std::nullopt;
}

// Turns the body's text into a resolution before calling the protocol. It is registered through
// ai_route::route directly rather than posted, because it has a refusal of its own to return
// before there is a protocol result to convert.
ai_route::Answer resolve_dispute(ComputeProtocol& protocol, ResolvDisputeRequest body) {
    auto resolution = resolution_named(body.resolution, runtime::unix_seconds());
    if (!resolution) {
        return std::unexpected(
            api_error::BadRequest{fmt::format("Invalid resolution: {}", body.resolution)});
    }
    return answer_of(protocol.resolve_dispute(body.dispute_id, std::move(*resolution)),
                     ErrorStatus::bad_request);
}

// A POST route handing its body, as the protocol takes it, to one operation.
template <typename Body, typename Operation>
Handler posted(Operation operation) {
    // Body is named by the caller and Operation is deduced from the lambda. The operation is
    // captured by copy because the returned handler outlives this call.
    return ai_route::route(kProtocol, kNoProtocol, ai_route::body_input<Body>(),
                           [operation](ComputeProtocol& protocol, Body body) {
                               // The body is moved on, so the operation owns it and can move its
                               // strings into the protocol's request.
                               return answer_of(operation(protocol, std::move(body)),
                                                ErrorStatus::bad_request);
                           });
}

// Registers the routes for submitting, reading, listing and finalizing jobs, and for worker
// results. The literal "submit" also fits the ":job_id" segment of the next route, so renaming
// either path needs a look at both.
void add_job_routes(HandlerSet& handlers) {
    handlers.add("/ai/compute/job/submit",
                 posted<SubmitComputeJobRequest>([](ComputeProtocol& protocol, auto body) {
                     return protocol.submit_job(protocol_request(std::move(body)));
                 }));
    handlers.add("/ai/compute/job/:job_id",
                 ai_route::route(kProtocol, kNoProtocol, ai_route::path_input("job_id"),
                                 [](ComputeProtocol& protocol, std::string job_id) {
                                     // `job_id` is used by both arguments, whose evaluation order
                                     // is unspecified, so it must not be moved into either. For
                                     // the id "42" the second argument reads "job 42".
                                     return found_or(protocol.get_job(job_id), "job " + job_id);
                                 }));
    handlers.add("/ai/compute/jobs/address/:address",
                 ai_route::route(
                     kProtocol, kNoProtocol, ai_route::path_and_query("address"),
                     [](ComputeProtocol& protocol, std::pair<std::string, PaginationQuery> inputs) {
                         // The bindings refer into `inputs`, which this call owns, so they hold
                         // until the lambda returns.
                         const auto& [address, query] = inputs;
                         return answer_of(protocol.list_jobs_by_requester(
                                              address, page_count(query, kDefaultCount, kMaxJobs)),
                                          ErrorStatus::internal);
                     }));
    handlers.add("/ai/compute/worker/result",
                 posted<SubmitResultRequest>([](ComputeProtocol& protocol, auto body) {
                     return protocol.submit_result(protocol_request(std::move(body)));
                 }));
    handlers.add("/ai/compute/job/:job_id/finalize",
                 ai_route::route(kProtocol, kNoProtocol, ai_route::path_input("job_id"),
                                 [](ComputeProtocol& protocol, std::string job_id) {
                                     // The id comes from the path and there is no body to read, so
                                     // this route can't be built with posted; failures still get
                                     // the same bad_request status.
                                     return answer_of(protocol.finalize_job(job_id),
                                                      ErrorStatus::bad_request);
                                 }));
}

void add_participant_routes(HandlerSet& handlers) {
    handlers.add(
        "/ai/compute/worker/register",
        posted<RegisterWorkerRequest>([](ComputeProtocol& protocol, auto body) {
            // The braces build the protocol's request by position: the id first, then the stake.
            return protocol.register_worker({std::move(body.worker_id), body.initial_stake_sat});
        }));
    // "register" and "result" under the same prefix also fit the ":worker_id" segment; the listing
    // avoids this by living under "workers".
    handlers.add("/ai/compute/worker/:worker_id",
                 ai_route::route(kProtocol, kNoProtocol, ai_route::path_input("worker_id"),
                                 [](ComputeProtocol& protocol, std::string worker_id) {
                                     return found_or(protocol.get_worker(worker_id),
                                                     "worker " + worker_id);
                                 }));
    handlers.add("/ai/compute/verifier/register",
                 posted<RegisterVerifierRequest>([](ComputeProtocol& protocol, auto body) {
                     return protocol.register_verifier(
                         {std::move(body.verifier_id), body.initial_stake_sat});
                 }));
    handlers.add("/ai/compute/workers/active",
                 ai_route::route(kProtocol, kNoProtocol, ai_route::query_input(),
                                 [](ComputeProtocol& protocol, PaginationQuery query) {
                                     return answer_of(protocol.list_active_workers(page_count(
                                                          query, kDefaultCount, kMaxWorkers)),
                                                      ErrorStatus::internal);
                                 }));
}

// Registers the filing and resolving of disputes and the listing of recent settlements.
void add_dispute_routes(HandlerSet& handlers) {
    handlers.add("/ai/compute/dispute/file",
                 posted<FileChallengeRequest>([](ComputeProtocol& protocol, auto body) {
                     return protocol.file_challenge(protocol_request(std::move(body)));
                 }));
    // The resolution text is looked at only once the protocol is known to be there.
    handlers.add("/ai/compute/dispute/resolve",
                 ai_route::route(kProtocol, kNoProtocol,
                                 ai_route::body_input<ResolvDisputeRequest>(), resolve_dispute));
    handlers.add("/ai/compute/settlements/recent",
                 ai_route::route(kProtocol, kNoProtocol, ai_route::query_input(),
                                 [](ComputeProtocol& protocol, PaginationQuery query) {
                                     return answer_of(protocol.list_recent_settlements(page_count(
                                                          query, kDefaultCount, kMaxSettlements)),
                                                      ErrorStatus::internal);
                                 }));
}

}  // namespace

// Each group names its full paths, so the groups don't depend on one another.
void add_compute_handlers(HandlerSet& handlers) {
    add_job_routes(handlers);
    add_participant_routes(handlers);
    add_dispute_routes(handlers);
}

}  // namespace talyx::rpc::handlers
