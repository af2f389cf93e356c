/*
 * Turns a transaction into JSON, with helpers that build the input and output rows, name the type
 * and turn the memo into text. Keys appear in the order they are assigned, because ordered_json
 * keeps insertion order. Hashes, signatures and public keys go out as hex text, while the txid is
 * passed through as the caller gave it.
 */
#include "records/transaction_detail.hpp"

#include <algorithm>
#include <span>

#include <talyx/primitives/record/utf8.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::rpc::records {

namespace {

using nlohmann::ordered_json;

ordered_json input_details(const std::vector<primitives::TxInput>& inputs) {
    // Started as an array so that a transaction without inputs shows [] and not null.
    auto rows = ordered_json::array();
    for (const auto& input : inputs) {
        ordered_json row;
        row["prev_tx_hash"] = input.prev_tx_hash.to_hex();
        row["prev_output_index"] = input.prev_output_index;
        row["signature"] = runtime::to_hex(input.signature.bytes);
        row["pubkey"] = runtime::to_hex(input.pubkey.bytes);
        rows.push_back(std::move(row));
    }
    return rows;
}

ordered_json output_details(const std::vector<primitives::TxOutput>& outputs) {
    auto rows = ordered_json::array();
    for (const auto& output : outputs) {
        ordered_json row;
        row["value"] = output.value.units();
        row["pubkey_hash"] = output.pubkey_hash.to_hex();
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

std::string_view tx_type_name(primitives::TxType type) {
    switch (type) {
        case primitives::TxType::coinbase:
            return "coinbase";
        case primitives::TxType::transfer:
            return "transfer";
        case primitives::TxType::confidential_transfer:
            return "confidential_transfer";
        case primitives::TxType::username_registration:
            return "username_registration";
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a case; only a
    // value outside the listed ones gets here.
    return "unknown";
}

std::optional<std::string> memo_text(const std::optional<primitives::Memo>& memo) {
    if (!memo) {
        return std::nullopt;
    }
    const auto last = std::ranges::find_if(memo->rbegin(), memo->rend(),
                                           [](std::uint8_t byte) { return byte != 0; });
    // For the bytes 'h', 'i', 0, 0 the search from the end stops at 'i' and 2 bytes are kept.
    // Zeros between other bytes stay. An all-zero memo keeps 0 bytes and gives empty text, not
    // null.
    const auto kept = static_cast<std::size_t>(memo->rend() - last);
    // By default nlohmann's dump throws on ill-formed UTF-8, so the raw bytes could not go into
    // the record as they are.
    return primitives::record::lossy_utf8(std::span(memo->data(), kept));
}

ordered_json transaction_detail(const primitives::Transaction& tx, std::string txid) {
    ordered_json detail;
    detail["txid"] = std::move(txid);
    detail["version"] = tx.version;
    detail["tx_type"] = tx_type_name(tx.tx_type);
    detail["inputs"] = input_details(tx.inputs);
    detail["outputs"] = output_details(tx.outputs);
    detail["nonce"] = tx.nonce;
    detail["locktime"] = tx.locktime;
    const auto memo = memo_text(tx.memo);
    // The key is present either way, as null when there is no memo; both branches are ordered_json
    // so that the conditional has one type.
    detail["memo"] = memo ? ordered_json(*memo) : ordered_json(nullptr);
    return detail;
}

}  // namespace talyx::rpc::records
