#include "bump_fee/bump_fee.hpp"

#include <ostream>

#include <fmt/format.h>

#include <talyx/primitives/encoding.hpp>

#include "bump_fee/body_text.hpp"
#include "bump_fee/fee.hpp"
#include "bump_fee/http_client.hpp"
#include "bump_fee/http_status.hpp"
#include "bump_fee/outside_text.hpp"
#include "bump_fee/records.hpp"
#include "bump_fee/stuck_transaction.hpp"
#include "bump_fee/transaction_builder.hpp"
#include "bump_fee/wallet_key.hpp"

namespace talyx::cli::bump_fee {

namespace {

constexpr int kFailed = 1;
// The stuck transaction's own rate is taken as the lowest there is, not looked up.
constexpr std::uint64_t kOldFeeRate = 1;
constexpr std::size_t kShownTxidCharacters = 8;

// Lines may carry what the node sent; its control characters are shown, not obeyed.
void print(std::ostream& stream, std::string_view line) {
    stream << escape_controls(line) << "\n" << std::flush;
}

int fail(std::ostream& err, std::string_view message) {
    print(err, fmt::format("error: {}", message));
    return kFailed;
}

// The first characters of the id, whole: a character may take several bytes.
std::string_view shown_txid(std::string_view txid) {
    std::size_t end = 0;
    for (std::size_t shown = 0; end < txid.size() && shown < kShownTxidCharacters; ++shown) {
        ++end;
        while (end < txid.size() && (static_cast<std::uint8_t>(txid[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return txid.substr(0, end);
}

TransactionBuilder builder_for(const StuckTransaction& stuck, std::span<const std::uint64_t> values,
                               crypto::KeyPair keypair, primitives::NetworkKind network) {
    TransactionBuilder builder(stuck.nonce, stuck.locktime, std::nullopt,
                               primitives::network_id(network));
    builder.with_keypair(std::move(keypair));
    for (const auto& [prev_tx_hash, prev_output_index] : stuck.inputs) {
        builder.add_input(prev_tx_hash, prev_output_index);
    }
    for (std::size_t i = 0; i < stuck.outputs.size(); ++i) {
        // Every value is at most the old one, which passed Amount::create.
        builder.add_output(primitives::Amount::unchecked(values[i]), stuck.outputs[i].pubkey_hash);
    }
    return builder;
}

}  // namespace

int run_bump_fee(const BumpFeeArgs& args, Console& console, std::ostream& out, std::ostream& err,
                 const RunSettings& settings) {
    auto keypair = load_keypair(args.wallet, args.password, console);
    if (!keypair) {
        return fail(err, keypair.error());
    }
    print(out, fmt::format("Fetching transaction {}...", shown_txid(args.txid)));

    auto client = HttpClient::create(settings.time_limit);
    if (!client) {
        return fail(err, "failed to build HTTP client: " + client.error());
    }
    const std::string fetch_url = request_url(args.rpc_url, "/tx/" + percent_encode(args.txid));
    auto fetched = client->get(fetch_url);
    if (!fetched) {
        return fail(err, "RPC request failed: " + fetched.error());
    }
    if (!fetched->success()) {
        return fail(err, fmt::format("node returned status {} for GET {}",
                                     status_text(fetched->status), fetch_url));
    }
    if (!fetched->body) {
        return fail(err, "failed to parse transaction response: " + fetched->body.error());
    }
    auto detail = read_transaction_detail(*fetched->body);
    if (!detail) {
        return fail(err, "failed to parse transaction response: " + detail.error().message());
    }
    if (detail->inputs.empty()) {
        return fail(err, "transaction has no inputs");
    }
    if (detail->outputs.empty()) {
        return fail(err, "transaction has no outputs");
    }

    auto stuck = decode_stuck_transaction(*detail);
    if (!stuck) {
        return fail(err, stuck.error());
    }
    if (auto owned = check_ownership(*detail, *stuck, args.txid, keypair->public_key()); !owned) {
        return fail(err, owned.error());
    }

    std::vector<std::uint64_t> old_values;
    for (const auto& output : stuck->outputs) {
        old_values.push_back(output.value.units());
    }
    auto measured = builder_for(*stuck, old_values, keypair->clone(), args.network).build();
    if (!measured) {
        return fail(err,
                    "failed to build size-measurement transaction: " + measured.error().message());
    }
    auto new_values =
        compute_bump(kOldFeeRate, args.fee_rate, measured->serialize().size(), old_values);
    if (!new_values) {
        return fail(err, new_values.error());
    }
    auto replacement = builder_for(*stuck, *new_values, std::move(*keypair), args.network).build();
    if (!replacement) {
        return fail(err,
                    "failed to build replacement transaction: " + replacement.error().message());
    }

    const std::string body =
        submit_request_body(primitives::encoding::encode_transaction(*replacement));
    auto submitted = client->post_json(request_url(args.rpc_url, "/submit_transaction"), body);
    if (!submitted) {
        return fail(err, "failed to submit replacement transaction: " + submitted.error());
    }
    if (!submitted->success()) {
        const std::string text =
            submitted->body ? decode_body_text(submitted->content_type, *submitted->body) : "";
        return fail(err, fmt::format("node rejected replacement transaction ({}): {}",
                                     status_text(submitted->status), text));
    }
    if (!submitted->body) {
        return fail(err, "failed to parse submit response: " + submitted->body.error());
    }
    auto answer = read_submit_response(*submitted->body);
    if (!answer) {
        return fail(err, "failed to parse submit response: " + answer.error().message());
    }
    print(out, "Replacement transaction submitted: " + answer->txid);
    print(out, fmt::format("New fee rate: {} sat/byte", args.fee_rate));
    print(out,
          fmt::format("Change output reduced by {} sat", old_values.back() - new_values->back()));
    return 0;
}

}  // namespace talyx::cli::bump_fee
