/*
 * Carries out a fee bump as one straight sequence in which each step feeds the next and the first
 * failure ends the run through fail. The fetched transaction is decoded, checked for ownership and
 * confirmation, and combined with the values of its inputs to find the fee already paid.
 * builder_for then runs twice: once with the old values to learn the signed size, and once with
 * the lowered values to make the transaction that is sent. Submission comes last, so a failed
 * check leaves nothing submitted.
 */
#include "bump_fee/bump_fee.hpp"

#include <ostream>

#include <fmt/format.h>

#include <talyx/primitives/encoding.hpp>

#include "bump_fee/fee.hpp"
#include "bump_fee/http_client.hpp"
#include "bump_fee/http_status.hpp"
#include "bump_fee/node_reads.hpp"
#include "bump_fee/outside_text.hpp"
#include "bump_fee/records.hpp"
#include "bump_fee/rejection_text.hpp"
#include "bump_fee/stuck_transaction.hpp"
#include "bump_fee/transaction_builder.hpp"
#include "bump_fee/wallet_key.hpp"

namespace talyx::cli::bump_fee {

namespace {

constexpr int kFailed = 1;
constexpr long kBadRequest = 400;
constexpr std::size_t kShownTxidCharacters = 8;

// Lines may carry what the node sent; its control and format characters are shown, not obeyed.
void print(std::ostream& stream, std::string_view line) {
    // The newline is added after escaping, so it still ends the line. The flush makes progress
    // visible before a request that may take a while.
    stream << escape_for_terminal(line) << "\n" << std::flush;
}

// Gives back the exit status so that a caller can report and return in one statement.
int fail(std::ostream& err, std::string_view message) {
    print(err, fmt::format("error: {}", message));
    return kFailed;
}

// The first characters of the id, whole: a character may take several bytes.
std::string_view shown_txid(std::string_view txid) {
    std::size_t end = 0;
    for (std::size_t shown = 0; end < txid.size() && shown < kShownTxidCharacters; ++shown) {
        ++end;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along without
        // counting towards the eight. A shorter id is shown whole.
        while (end < txid.size() && (static_cast<std::uint8_t>(txid[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return txid.substr(0, end);
}

// As --network names it.
std::string_view network_name(primitives::NetworkKind network) {
    switch (network) {
        case primitives::NetworkKind::devnet:
            return "devnet";
        case primitives::NetworkKind::testnet:
            return "testnet";
        case primitives::NetworkKind::mainnet:
            return "mainnet";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new network is not handled.
    return {};
}

// Values are matched to outputs by position, so there must be at least one for each output. Nonce,
// locktime, inputs and recipients carry over from the stuck transaction; only the values may
// differ.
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
    // The key comes first, so a wallet that cannot be opened ends the run before any request is
    // made.
    auto keypair = load_keypair(args.wallet, args.password, console);
    if (!keypair) {
        return fail(err, keypair.error());
    }
    print(out, fmt::format("Fetching transaction {}...", shown_txid(args.txid)));

    auto client = HttpClient::create(settings.time_limit);
    if (!client) {
        return fail(err, "failed to build HTTP client: " + client.error());
    }
    auto detail = fetch_transaction(*client, args.rpc_url, args.txid);
    if (!detail) {
        return fail(err, detail.error());
    }
    if (detail->inputs.empty()) {
        return fail(err, "transaction has no inputs");
    }
    // The change is read from the last output at the end of the run, which needs a non-empty list.
    if (detail->outputs.empty()) {
        return fail(err, "transaction has no outputs");
    }

    auto stuck = decode_stuck_transaction(*detail);
    if (!stuck) {
        return fail(err, stuck.error());
    }
    auto original = owned_transaction(*detail, args.txid, keypair->public_key());
    if (!original) {
        return fail(err, original.error());
    }
    // The node found it; once the chain has used its nonce it sits in a block, not in the pool.
    if (nonce_used_in_chain(*client, args.rpc_url, keypair->pubkey_hash(), stuck->nonce)) {
        return fail(err, fmt::format("transaction {} is already confirmed", args.txid));
    }
    auto spent = spent_values(*client, args.rpc_url, *stuck);
    if (!spent) {
        return fail(err, spent.error());
    }

    // Kept in output order, because builder_for pairs them by index and the last one is compared
    // with its new value at the end.
    std::vector<std::uint64_t> old_values;
    for (const auto& output : stuck->outputs) {
        old_values.push_back(output.value.units());
    }
    auto paid = paid_fee(*spent, old_values, original->canonical_size());
    if (!paid) {
        return fail(err, paid.error());
    }
    // The fee rate is per byte, so the size of the signed copy must be known before the new values
    // can be. This build is only measured and not sent. It gets a clone of the key because the
    // real build below needs the key again.
    auto measured = builder_for(*stuck, old_values, keypair->clone(), args.network).build();
    if (!measured) {
        return fail(err,
                    "failed to build size-measurement transaction: " + measured.error().message());
    }
    auto new_values = compute_bump(*paid, args.fee_rate, measured->canonical_size(), old_values);
    if (!new_values) {
        return fail(err, new_values.error());
    }
    // The key is moved into its last use here; code added below must not rely on it.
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
        // The body is a result of its own: the status may have arrived although reading the body
        // failed. The rejection is then still reported, with empty text.
        const std::string text =
            submitted->body ? rejection_text(submitted->content_type, *submitted->body) : "";
        std::string line = fmt::format("node rejected replacement transaction ({}): {}",
                                       status_text(submitted->status), text);
        // The node judged the copy; one signed for another network never verifies there.
        if (submitted->status == kBadRequest && !signed_for(*original, args.network)) {
            line +=
                fmt::format("; it was signed for {}, and --network must name the node's network",
                            network_name(args.network));
        }
        return fail(err, line);
    }
    // From here on the node has answered with a success status, so these errors concern reading
    // its answer and do not mean that it refused the replacement.
    if (!submitted->body) {
        return fail(err, "failed to parse submit response: " + submitted->body.error());
    }
    auto answer = read_submit_response(*submitted->body);
    if (!answer) {
        return fail(err, "failed to parse submit response: " + answer.error().message());
    }
    print(out, "Replacement transaction submitted: " + answer->txid);
    print(out, fmt::format("New fee rate: {} sat/byte", args.fee_rate));
    // Only the last output is compared. If it went from 5000 to 4200, this prints 800. The
    // subtraction is unsigned and relies on the new value not exceeding the old.
    print(out,
          fmt::format("Change output reduced by {} sat", old_values.back() - new_values->back()));
    return 0;
}

}  // namespace talyx::cli::bump_fee
