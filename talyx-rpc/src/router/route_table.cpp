#include <array>

#include <talyx/rpc/route.hpp>

namespace talyx::rpc {

namespace {

constexpr std::array<RouteSpec, 67> kRoutes{{
    {"POST", "/submit_transaction", Access::write, Body::json},
    {"GET", "/balance/:address", Access::write},
    {"GET", "/nonce/:address", Access::write},
    {"GET", "/utxos/:address", Access::write},
    {"GET", "/address/:address/txs", Access::write},
    {"POST", "/community/send", Access::write, Body::json},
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
    {"POST", "/talyx/enable", Access::write},
    {"GET", "/status", Access::read},
    {"GET", "/best_block_hash", Access::read},
    {"GET", "/best_height", Access::read},
    {"GET", "/tip", Access::read},
    {"GET", "/block/:hash", Access::read},
    {"GET", "/block/height/:height", Access::read},
    {"GET", "/blocks/recent", Access::read},
    {"GET", "/block/:hash/txs", Access::read},
    {"GET", "/tx/:txid", Access::read},
    {"GET", "/peers", Access::read},
    {"GET", "/peer_count", Access::read},
    {"GET", "/metrics", Access::read},
    {"GET", "/metrics/prometheus", Access::read},
    {"GET", "/health", Access::read},
    {"GET", "/fee/estimate", Access::read},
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
    {"GET", "/mempool/stats", Access::read},
    {"GET", "/network/hashrate", Access::read},
    {"GET", "/monitor/report", Access::read},
    {"GET", "/monitor/reports", Access::read},
    {"GET", "/monitor/health", Access::read},
    {"GET", "/monitor/alerts", Access::read},
    {"GET", "/monitor/recommendations", Access::read},
    {"GET", "/community/messages", Access::read},
    {"GET", "/community/username/:address", Access::read},
    {"GET", "/talyx/status", Access::read},
    {"GET", "/talyx/anomalies", Access::read},
    {"GET", "/talyx/audit", Access::read},
    {"GET", "/talyx/config", Access::read},
    {"GET", "/ws", Access::read, Body::none, Upgrade::websocket},
}};

}  // namespace

std::span<const RouteSpec> route_table() {
    return kRoutes;
}

}  // namespace talyx::rpc
