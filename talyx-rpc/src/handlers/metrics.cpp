/*
 * Exposes the node's condition as JSON metrics, Prometheus text and a short health record. Each
 * handler first awaits the peer count and only then takes the node's read lock, an order that must
 * be kept to avoid a deadlock. The remaining figures are read under that one lock. Values a node
 * may lack, such as the best height, become null in JSON and 0 in the Prometheus text.
 */
#include "handlers/metrics.hpp"

#include <chrono>

#include <fmt/format.h>

#include <talyx/consensus/proof_of_work.hpp>

#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

constexpr std::string_view kPrometheusType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::uint64_t kRateBlocks = 10;

// Taken before the node's lock: the block push after a handshake holds the service and then
// waits for the node, so the other order could deadlock.
awaitable<std::size_t> ready_peers(const HandlerContext& context) {
    if (!context.network) {
        co_return 0;
    }
    co_return co_await context.network->peers().ready_peer_count();
}

// The high half, then the low half, each padded to 16 digits, so the text is always 32 digits
// long: a work of 1 is 31 zeros and a 1.
std::string hex_128(consensus::ChainWork work) {
    return fmt::format("{:016x}{:016x}", static_cast<std::uint64_t>(work >> 64),
                       static_cast<std::uint64_t>(work));
}

// Peels digits off the low end and puts each in front: 305 yields 5, then 0, then 3. Zero is
// handled apart because the loop would leave the text empty.
std::string decimal_128(consensus::ChainWork work) {
    if (work == 0) {
        return "0";
    }
    std::string digits;
    while (work != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(work % 10)));
        work /= 10;
    }
    return digits;
}

// Whole seconds, with any fraction dropped.
std::uint64_t uptime_seconds(const node::Node& node) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(node.uptime()).count());
}

// Transactions besides the coinbases per second over the newest blocks.
double transaction_rate(const node::Node& node) {
    auto blocks = node.get_recent_blocks(kRateBlocks);
    // A failed read and a chain of fewer than two blocks both give 0, since a rate needs two
    // timestamps.
    if (!blocks || blocks->size() < 2) {
        return 0.0;
    }
    double transactions = 0;
    for (const auto& block : *blocks) {
        // The test for an empty block keeps size() - 1 from wrapping. Blocks of 1, 5 and 7
        // transactions add up to 0 + 4 + 6 = 10.
        transactions += block.transactions.empty() ? 0.0 : double(block.transactions.size() - 1);
    }
    const auto newest = blocks->front().header.timestamp;
    const auto oldest = blocks->back().header.timestamp;
    // Timestamps are unsigned, so a newest block stamped earlier than the oldest would wrap; it
    // counts as no span, and the rate is 0. Ten transactions between the stamps 1000 and 1100 give
    // 0.1 per second.
    const std::uint32_t span = newest > oldest ? newest - oldest : 0;
    return span > 0 ? transactions / span : 0.0;
}

// Folds a failed read and a tip without recorded work into one empty value, so callers have a
// single case to handle.
std::optional<consensus::ChainWork> tip_work(const node::Node& node) {
    auto work = node.tip_chain_work();
    return work ? *work : std::nullopt;
}

awaitable<HttpResponse> get_metrics(const HandlerContext& context, const HttpRequest&,
                                    const PathParams&) {
    const auto peers = co_await ready_peers(context);
    ordered_json metrics;
    {
        auto node = co_await context.node->read();
        const auto& chain = node->chain_state();
        const auto hash = chain.best_block_hash();
        const auto work = tip_work(*node);
        const auto height = chain.best_height();
        // Null keeps a chain without a best block apart from one at height 0.
        metrics["block_height"] = height ? ordered_json(*height) : ordered_json(nullptr);
        metrics["best_block_hash"] = hash ? ordered_json(hash->to_hex()) : ordered_json(nullptr);
        metrics["mempool_size"] = node->mempool().entries().size();
        metrics["peer_count"] = peers;
        metrics["orphan_block_count"] = node->orphan_pool().size();
        metrics["chain_work"] = work ? ordered_json(hex_128(*work)) : ordered_json(nullptr);
        metrics["uptime_seconds"] = uptime_seconds(*node);
        metrics["tx_rate"] = transaction_rate(*node);
        metrics["reorg_count"] = node->reorg_count();
    }
    co_return reply(metrics);
}

awaitable<HttpResponse> get_prometheus_metrics(const HandlerContext& context, const HttpRequest&,
                                               const PathParams&) {
    const auto peers = co_await ready_peers(context);
    std::string text;
    {
        auto node = co_await context.node->read();
        // The rows hold views of string literals but own their values, which are made on the spot.
        // A new metric needs only a new row here.
        const struct {
            std::string_view name;
            std::string_view help;
            std::string_view type;
            std::string value;
        } metrics[] = {
            {"talyx_block_height", "Current best block height", "gauge",
             std::to_string(node->chain_state().best_height().value_or(0))},
            {"talyx_peer_count", "Number of fully-handshaked peers", "gauge",
             std::to_string(peers)},
            {"talyx_mempool_size", "Number of transactions in the mempool", "gauge",
             std::to_string(node->mempool().entries().size())},
            {"talyx_orphan_block_count", "Number of orphan blocks in the orphan pool", "gauge",
             std::to_string(node->orphan_pool().size())},
            {"talyx_chain_work_numeric",
             "Cumulative chain work (numeric, may lose precision for large values)", "gauge",
             decimal_128(tip_work(*node).value_or(0))},
            {"talyx_uptime_seconds", "Seconds since node process started", "counter",
             std::to_string(uptime_seconds(*node))},
        };
        for (const auto& metric : metrics) {
            // Puts a blank line between metrics, none before the first.
            if (!text.empty()) {
                text += '\n';
            }
            // The name is used three times through {0}, in the help, type and sample lines, so
            // they can't drift apart. A count of 8 peers ends in the line "talyx_peer_count 8".
            text += fmt::format("# HELP {0} {1}\n# TYPE {0} {2}\n{0} {3}\n", metric.name,
                                metric.help, metric.type, metric.value);
        }
    }
    co_return HttpResponse{200, std::string(kPrometheusType), std::move(text), {}};
}

awaitable<HttpResponse> get_health(const HandlerContext& context, const HttpRequest&,
                                   const PathParams&) {
    const auto peers = co_await ready_peers(context);
    ordered_json health;
    {
        auto node = co_await context.node->read();
        const auto height = node->chain_state().best_height();
        // Fixed text: it says the node's lock could be taken and the handler ran, and doesn't
        // depend on the height or the peers. A node without a best block still answers "ok", with
        // a null height.
        health["status"] = "ok";
        health["height"] = height ? ordered_json(*height) : ordered_json(nullptr);
        health["peers"] = peers;
        health["mempool"] = node->mempool().entries().size();
    }
    co_return reply(health);
}

}  // namespace

void add_metrics_handlers(HandlerSet& handlers) {
    handlers.add("/metrics", get_metrics);
    handlers.add("/metrics/prometheus", get_prometheus_metrics);
    handlers.add("/health", get_health);
}

}  // namespace talyx::rpc::handlers
