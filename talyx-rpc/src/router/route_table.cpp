/*
 * Lists the routes the server knows as one constant table, each row giving a method, a path
 * pattern, an access class and, where stated, the body, upgrade and answer kinds. The router walks
 * it once when it is built and keeps a route only if a handler is registered under the same
 * pattern. A segment that starts with a colon is a parameter; other segments must equal the
 * request's. The access class is set row by row and does not follow from the method: GET
 * /balance/:address is marked write, GET /block/:hash read.
 */
#include <array>

#include <talyx/rpc/route.hpp>

namespace talyx::rpc {

namespace {

// The routes marked bounded answer a few fields: a count, a hash, a status or a fixed set of
// figures.
constexpr std::array<RouteSpec, 67> kRoutes{{
    {"POST", "/submit_transaction", Access::write, Body::json, Upgrade::none, Answer::bounded},
    {"GET", "/balance/:address", Access::write, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/nonce/:address", Access::write, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/utxos/:address", Access::write},
    {"GET", "/address/:address/txs", Access::write},
    {"POST", "/community/send", Access::write, Body::json, Upgrade::none, Answer::bounded},
    {"POST", "/ai/model/register", Access::write, Body::json},
    {"POST", "/ai/inference/request", Access::write, Body::json},
    {"POST", "/ai/inference/complete", Access::write, Body::json},
    {"POST", "/ai/inference/cancel", Access::write, Body::json},
    {"POST", "/ai/reputation/:model_hash/rate", Access::write, Body::json},
    {"POST", "/ai/stake", Access::write, Body::json},
    {"POST", "/ai/compute/job/submit", Access::write, Body::json},
    {"POST", "/ai/compute/worker/register", Access::write, Body::json},
    {"POST", "/ai/compute/worker/result", Access::write, Body::json},
    {"POST", "/ai/compute/verifier/register", Access::write, Body::json},
    {"POST", "/ai/compute/dispute/file", Access::write, Body::json},
    {"POST", "/ai/compute/dispute/resolve", Access::write, Body::json},
    {"POST", "/ai/compute/job/:job_id/finalize", Access::write},
    {"POST", "/talyx/enable", Access::write, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/status", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/best_block_hash", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/best_height", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/tip", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/block/:hash", Access::read},
    {"GET", "/block/height/:height", Access::read},
    {"GET", "/blocks/recent", Access::read},
    {"GET", "/block/:hash/txs", Access::read},
    {"GET", "/tx/:txid", Access::read},
    {"GET", "/peers", Access::read},
    {"GET", "/peer_count", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/metrics", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/metrics/prometheus", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/health", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/fee/estimate", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/mempool", Access::read},
    {"GET", "/ai/analysis", Access::read},
    {"GET", "/ai/model/:hash", Access::read},
    {"GET", "/ai/models/recent", Access::read},
    {"GET", "/ai/inference/:job_id", Access::read},
    {"GET", "/ai/inference/jobs/:address", Access::read},
    {"GET", "/ai/reputation/:model_hash", Access::read},
    {"GET", "/ai/models/ranked", Access::read},
    {"GET", "/ai/stake/:address", Access::read},
    {"GET", "/ai/compute/job/:job_id", Access::read},
    {"GET", "/ai/compute/jobs/address/:address", Access::read},
    {"GET", "/ai/compute/worker/:worker_id", Access::read},
    {"GET", "/ai/compute/settlements/recent", Access::read},
    {"GET", "/ai/compute/workers/active", Access::read},
    {"GET", "/guard/status", Access::read},
    {"GET", "/guard/alerts", Access::read},
    {"GET", "/analytics", Access::read},
    {"GET", "/block/:hash/stats", Access::read},
    {"GET", "/mempool/stats", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/network/hashrate", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/monitor/report", Access::read},
    {"GET", "/monitor/reports", Access::read},
    {"GET", "/monitor/health", Access::read},
    {"GET", "/monitor/alerts", Access::read},
    {"GET", "/monitor/recommendations", Access::read},
    {"GET", "/community/messages", Access::read},
    {"GET", "/community/username/:address", Access::read, Body::none, Upgrade::none,
     Answer::bounded},
    {"GET", "/talyx/status", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/talyx/anomalies", Access::read},
    {"GET", "/talyx/audit", Access::read},
    {"GET", "/talyx/config", Access::read, Body::none, Upgrade::none, Answer::bounded},
    {"GET", "/ws", Access::read, Body::none, Upgrade::websocket},
}};

}  // namespace

// The order of the rows does not rank patterns whose parameters stand in different places:
// /block/height/txs fits both /block/height/:height and /block/:hash/txs, and the router picks the
// former because its literal comes earlier, wherever the rows stand. A pattern must keep to one
// row, since handlers are looked up by pattern alone: a second row with another method would get
// the same handler, and the router, which keeps the earlier of two equal matches, would never
// reach it.
std::span<const RouteSpec> route_table() {
    // The router keeps pointers to the rows and views of their segments, so the span must refer to
    // storage that lasts as long as the program, as this constant array does. Its length comes
    // from the array; a row added to the table needs the array's size raised too, or it does not
    // compile.
    return kRoutes;
}

}  // namespace talyx::rpc
