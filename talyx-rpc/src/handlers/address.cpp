/*
 * Answers the balance, nonce, unspent outputs and history of one account. A get_ coroutine hands
 * its reader (balance, nonce, utxos or history_page) to answer_for_account, which parses the
 * address from the path, waits for the node's read lock, runs the reader and turns its Answer into
 * a response. Refusals of the path or the query are made before the lock is asked for, so a
 * malformed request does not wait for the node.
 */
#include "handlers/address.hpp"

#include <algorithm>
#include <limits>

#include <talyx/rpc/extract.hpp>
#include <talyx/wallet/address.hpp>

#include "handlers/address_history.hpp"
#include "handlers/reply.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using primitives::Hash256;
using Answer = std::expected<ordered_json, ApiError>;

// Longest address text, in bytes, that reaches the parser: 128 passes, 129 is refused unparsed.
constexpr std::size_t kMaxAddressText = 128;
constexpr std::uint64_t kDefaultHistoryPage = 50;
// A larger limit is cut to this, not refused.
constexpr std::uint64_t kMaxHistoryPage = 1000;

// Takes whatever error type has a message(), so storage and node errors share one way to a 500.
std::unexpected<ApiError> internal(std::string_view prefix, const auto& error) {
    return std::unexpected(ApiError(api_error::Internal{std::string(prefix) + error.message()}));
}

// The account the path names, or the answer refusing the text.
std::expected<Hash256, HttpResponse> path_account(const PathParams& params) {
    TALYX_TRY(auto text, path_text(params, "address"));
    if (text.empty() || text.size() > kMaxAddressText) {
        return std::unexpected(ApiError(api_error::BadRequest{"invalid address"}).into_response());
    }
    auto account = wallet::address::parse_address(text);
    if (!account) {
        return std::unexpected(
            ApiError(api_error::BadRequest{"Invalid address format"}).into_response());
    }
    return *account;
}

// Reads the account's answer under one holding of the node's read lock.
template <typename Read>
awaitable<HttpResponse> answer_for_account(const HandlerContext& context, const PathParams& params,
                                           Read read) {
    auto account = path_account(params);
    if (!account) {
        co_return account.error();
    }
    Answer answer;
    {
        // The inner block ends the holding of the lock before reply runs. The Answer must
        // therefore own its data and keep no reference into the node.
        auto node = co_await context.node->read();
        answer = read(*node, *account);
    }
    co_return reply(answer);
}

Answer balance(const node::Node& node, const Hash256& account) {
    auto balance = node.chain_state().storage().get_balance(account);
    if (!balance) {
        return internal("Failed to calculate balance: ", balance.error());
    }
    return ordered_json{{"balance", *balance}};
}

Answer nonce(const node::Node& node, const Hash256& account) {
    auto nonce = node.get_nonce(account);
    if (!nonce) {
        return internal("Failed to query nonce: ", nonce.error());
    }
    return ordered_json{{"nonce", *nonce}};
}

Answer utxos(const node::Node& node, const Hash256& account) {
    auto found = node.chain_state().storage().get_utxos_for_address(account);
    if (!found) {
        return internal("Failed to query UTXOs: ", found.error());
    }
    auto rows = ordered_json::array();
    std::uint64_t total = 0;
    for (const auto& utxo : *found) {
        rows.push_back(ordered_json{{"txid", utxo.txid.to_hex()},
                                    {"output_index", utxo.output_index},
                                    {"value", utxo.entry.value},
                                    {"block_height", utxo.entry.height}});
        // On overflow the builtin leaves the wrapped sum in total, so it is overwritten with the
        // maximum. A later non-zero value overflows again, and the total stays there.
        if (__builtin_add_overflow(total, utxo.entry.value, &total)) {
            total = std::numeric_limits<std::uint64_t>::max();
        }
    }
    // Taken before the rows are moved into the answer, which leaves the array unfit for counting.
    const auto count = rows.size();
    return ordered_json{{"utxos", std::move(rows)}, {"total_value", total}, {"count", count}};
}

// A pending transaction has neither height nor time; both keys are still written, as null, so that
// rows have the same shape.
ordered_json history_row(const AddressTxEntry& entry) {
    return ordered_json{
        {"txid", entry.txid.to_hex()},
        {"block_height", entry.block_height ? ordered_json(*entry.block_height) : nullptr},
        {"timestamp", entry.timestamp ? ordered_json(*entry.timestamp) : nullptr},
        {"value_change", entry.value_change}};
}

Answer history_page(const node::Node& node, const Hash256& account, std::uint64_t limit,
                    std::uint64_t offset) {
    // The whole history is built for whichever page is asked, because the total and the order of
    // the rows depend on all of it.
    auto history = address_history(node, account);
    if (!history) {
        return std::unexpected(history.error());
    }
    const std::uint64_t total = history->size();
    auto rows = ordered_json::array();
    // An offset at or past the end gives an empty page that still reports the total.
    if (offset < total) {
        // Taking the minimum first keeps a huge offset or limit from overflowing the sum. With
        // total 120, offset 100 and limit 50, end is 100 + min(50, 20) = 120.
        const auto end = offset + std::min(limit, total - offset);
        for (auto row = offset; row < end; ++row) {
            rows.push_back(history_row((*history)[row]));
        }
    }
    const auto count = rows.size();
    return ordered_json{{"transactions", std::move(rows)},
                        {"count", count},
                        {"total", total},
                        {"limit", limit},
                        {"offset", offset}};
}

awaitable<HttpResponse> get_balance(const HandlerContext& context, const HttpRequest&,
                                    const PathParams& params) {
    co_return co_await answer_for_account(context, params, balance);
}

awaitable<HttpResponse> get_nonce(const HandlerContext& context, const HttpRequest&,
                                  const PathParams& params) {
    co_return co_await answer_for_account(context, params, nonce);
}

awaitable<HttpResponse> get_utxos(const HandlerContext& context, const HttpRequest&,
                                  const PathParams& params) {
    co_return co_await answer_for_account(context, params, utxos);
}

awaitable<HttpResponse> get_address_transactions(const HandlerContext& context,
                                                 const HttpRequest& request,
                                                 const PathParams& params) {
    auto query = pagination_query(request);
    if (!query) {
        co_return query.error();
    }
    // A limit of 5000 becomes 1000, and the answer's "limit" shows the cut value. A limit of 0 is
    // kept and gives an empty page.
    const auto limit = std::min(query->limit.value_or(kDefaultHistoryPage), kMaxHistoryPage);
    const auto offset = query->offset.value_or(0);
    // The lambda holds copies and is itself taken by value, so it is still usable after the wait
    // for the lock.
    co_return co_await answer_for_account(
        context, params, [limit, offset](const node::Node& node, const Hash256& account) {
            return history_page(node, account, limit, offset);
        });
}

}  // namespace

void add_address_handlers(HandlerSet& handlers) {
    handlers.add("/balance/:address", get_balance);
    handlers.add("/nonce/:address", get_nonce);
    handlers.add("/utxos/:address", get_utxos);
    handlers.add("/address/:address/txs", get_address_transactions);
}

}  // namespace talyx::rpc::handlers
