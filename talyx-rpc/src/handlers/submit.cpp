/*
 * Takes a transaction as hex, admits it to the node's pool and passes it on to the peers. The
 * request goes through decode, admit and relay in that order, and a failure in either of the first
 * two ends it with an error answer. By the time relay runs, admit has returned and let go of the
 * node's write lock, so the broadcast does not hold up other users of the node.
 */
#include "handlers/submit.hpp"

#include <talyx/primitives/encoding.hpp>
#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/log.hpp>

#include "handlers/reply.hpp"
#include "requests/requests.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;

constexpr char kTarget[] = "talyx_rpc::handlers";

std::unexpected<ApiError> bad_request(std::string text) {
    return std::unexpected(ApiError(api_error::BadRequest{std::move(text)}));
}

// Both failures, text that is not hex and bytes that do not decode, become BadRequest. A
// transaction that decodes but that the node turns down becomes Invalid instead, through refused.
std::expected<primitives::Transaction, ApiError> decode(std::string_view hex) {
    auto bytes = runtime::from_hex(hex);
    if (!bytes) {
        return bad_request("Invalid hex encoding");
    }
    // Bytes after the record are not looked at.
    auto tx = primitives::encoding::decode_transaction(*bytes);
    if (!tx) {
        return bad_request("Invalid transaction: " + tx.error().message());
    }
    return std::move(*tx);
}

std::unexpected<ApiError> refused(const node::NodeError& refusal) {
    return std::unexpected(ApiError(api_error::Invalid{refusal.message()}));
}

// The node's three steps, as for a peer's transaction: the checks that verify no signature under
// the read lock, the signatures under no lock, the admission under the write lock.
awaitable<std::expected<primitives::Hash256, ApiError>> admit(const HandlerContext& context,
                                                              primitives::Transaction tx) {
    // Copied out under the read lock, so that the signature check below can run without touching
    // the node.
    primitives::NetworkKind network{};
    {
        auto node = co_await context.node->read();
        network = node->config().network;
        if (auto cheap = node->precheck_transaction(tx); !cheap) {
            // Leaving here also releases the read lock, and no signature has been verified yet.
            co_return refused(cheap.error());
        }
    }
    auto checked = node::Node::check_transaction(network, std::move(tx));
    // The node may have changed since the read lock was released, so passing the precheck does not
    // settle the outcome; the answer follows the result of this admission.
    auto node = co_await context.node->write();
    auto admitted = node->admit_transaction(std::move(checked));
    if (!admitted) {
        co_return refused(admitted.error());
    }
    TALYX_INFO(kTarget, "TX_SUBMITTED_RPC: txid={}", admitted->short_hex());
    co_return *admitted;
}

// Never changes the answer: a transaction left unrelayed goes out with the pool broadcast.
awaitable<void> relay(const HandlerContext& context, primitives::Transaction tx,
                      const primitives::Hash256& txid) {
    if (!context.network) {
        co_return;
    }
    auto sent = co_await context.network->broadcast_transaction(std::move(tx), std::nullopt);
    // Three outcomes: an error is logged as a warning, a positive peer count as information, and
    // zero peers is not logged at all.
    if (!sent) {
        TALYX_WARN(kTarget, "TX_BROADCAST_RPC_FAILED: txid={}, error={}", txid.short_hex(),
                   sent.error().message());
    } else if (*sent > 0) {
        TALYX_INFO(kTarget, "TX_BROADCAST_RPC: txid={}, peers={}", txid.short_hex(), *sent);
    }
}

awaitable<HttpResponse> submit_transaction(const HandlerContext& context,
                                           const HttpRequest& request, const PathParams&) {
    auto body = json_record(request, SubmitTransactionRequest::json_shape());
    if (!body) {
        co_return body.error();
    }
    auto tx = decode(body->transaction_hex);
    if (!tx) {
        co_return reply(std::unexpected(tx.error()));
    }
    // Passes a copy, because admit consumes its transaction and relay still needs one afterwards.
    auto txid = co_await admit(context, *tx);
    if (!txid) {
        co_return reply(std::unexpected(txid.error()));
    }
    co_await relay(context, std::move(*tx), *txid);
    co_return reply(ordered_json{{"txid", txid->to_hex()}});
}

}  // namespace

void add_submit_handlers(HandlerSet& handlers) {
    handlers.add("/submit_transaction", submit_transaction);
}

}  // namespace talyx::rpc::handlers
