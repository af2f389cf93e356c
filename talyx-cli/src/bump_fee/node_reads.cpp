/*
 * Asks the node for what the replacement depends on and checks the answers before use.
 * fetch_transaction does one GET and turns each kind of failure into its own message. spent_values
 * builds on it to look up the value behind every input, going through the inputs in order.
 * nonce_used_in_chain is a separate question whose failures are folded into "no", so it serves as
 * a hint and not as proof.
 */
#include "bump_fee/node_reads.hpp"

#include <map>

#include <fmt/format.h>

#include <talyx/runtime/error.hpp>
#include <talyx/wallet/address.hpp>

#include "bump_fee/http_status.hpp"

namespace talyx::cli::bump_fee {

std::expected<TransactionDetail, std::string> fetch_transaction(HttpClient& client,
                                                                std::string_view rpc_url,
                                                                std::string_view txid) {
    const std::string url = request_url(rpc_url, "/tx/" + percent_encode(txid));
    auto fetched = client.get(url);
    if (!fetched) {
        return std::unexpected("RPC request failed: " + fetched.error());
    }
    // Looked at before the body, so that an error status is reported as such even when the body
    // was cut off or is not JSON.
    if (!fetched->success()) {
        return std::unexpected(
            fmt::format("node returned status {} for GET {}", status_text(fetched->status), url));
    }
    if (!fetched->body) {
        return std::unexpected("failed to parse transaction response: " + fetched->body.error());
    }
    auto detail = read_transaction_detail(*fetched->body);
    if (!detail) {
        return std::unexpected("failed to parse transaction response: " + detail.error().message());
    }
    return std::move(*detail);
}

std::expected<std::vector<std::uint64_t>, std::string> spent_values(HttpClient& client,
                                                                    std::string_view rpc_url,
                                                                    const StuckTransaction& stuck) {
    // Output values by transaction hash, kept for this call: two inputs that spend outputs 0 and 2
    // of one transaction cost a single GET.
    std::map<primitives::Hash256, std::vector<std::uint64_t>> previous_outputs;
    std::vector<std::uint64_t> values;
    values.reserve(stuck.inputs.size());
    for (const auto& [prev_tx_hash, prev_output_index] : stuck.inputs) {
        auto known = previous_outputs.find(prev_tx_hash);
        if (known == previous_outputs.end()) {
            const std::string txid = prev_tx_hash.to_hex();
            TALYX_TRY(auto detail, fetch_transaction(client, rpc_url, txid));
            // The node's answer is tied to the id the input names before its values count, since a
            // wrong value here would shift the fee by the same amount.
            TALYX_TRY(auto previous, transaction_with_id(detail, txid));
            std::vector<std::uint64_t> outputs;
            outputs.reserve(previous.outputs.size());
            for (const auto& output : previous.outputs) {
                outputs.push_back(output.value.units());
            }
            known = previous_outputs.emplace(prev_tx_hash, std::move(outputs)).first;
        }
        // Indexes start at 0, so a transaction with 2 outputs has 0 and 1, and index 2 is refused
        // before the lookup below could read past the end.
        if (prev_output_index >= known->second.size()) {
            return std::unexpected(fmt::format("transaction {} has no output {} to spend",
                                               prev_tx_hash.to_hex(), prev_output_index));
        }
        values.push_back(known->second[prev_output_index]);
    }
    return values;
}

// A false result covers a failed request, an error status and an unreadable answer as well as an
// unused nonce, so callers must not take it to mean that the nonce is free.
bool nonce_used_in_chain(HttpClient& client, std::string_view rpc_url,
                         const primitives::Hash256& account, std::uint64_t nonce) {
    auto answer =
        client.get(request_url(rpc_url, "/nonce/" + wallet::address::format_address(account)));
    if (!answer || !answer->success() || !answer->body) {
        return false;
    }
    // The node answers one past the last nonce a block used, 0 while none did.
    auto past_last = read_nonce_response(*answer->body);
    // With an answer of 5, nonces 0 to 4 are used: 4 gives true and 5 gives false. An answer of 0
    // gives false for any nonce.
    return past_last && nonce < past_last->nonce;
}

}  // namespace talyx::cli::bump_fee
