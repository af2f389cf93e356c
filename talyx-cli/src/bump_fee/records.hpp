#pragma once

// The JSON records the fee-bump tool exchanges with a node and reads from the wallet file.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <talyx/runtime/json/json_cursor.hpp>
#include <talyx/runtime/secure_buffer.hpp>

namespace talyx::cli::bump_fee {

struct TxInputDetail {
    std::string prev_tx_hash;
    std::uint32_t prev_output_index = 0;
    std::string signature;
    std::string pubkey;
};

struct TxOutputDetail {
    std::uint64_t value = 0;
    std::string pubkey_hash;
};

// The stuck transaction as GET "/tx/:txid" answers it: what the replacement copies, and what its
// id is recomputed from before anything is signed.
struct TransactionDetail {
    std::uint32_t version = 0;
    std::string tx_type;
    std::vector<TxInputDetail> inputs;
    std::vector<TxOutputDetail> outputs;
    std::uint64_t nonce = 0;
    std::uint32_t locktime = 0;
    std::optional<std::string> memo;  // null: no memo
};

struct SubmitTransactionResponse {
    std::string txid;
};

// The answer of GET "/nonce/:address": one past the last nonce the account used in the chain, 0
// while it used none.
struct NonceResponse {
    std::uint64_t nonce = 0;
};

// The wallet file, told apart by which member it has: the seed as hex, or an encrypted key file
// inside the key generator's document, or the key file alone.
struct PlainWallet {
    runtime::SecureBuffer private_key_hex;
};
struct KeystoreText {
    std::string_view text;  // a part of the wallet file's text
};

// The whole text as one record; members in any order, others skipped.
runtime::json::JsonResult<TransactionDetail> read_transaction_detail(std::string_view text);
runtime::json::JsonResult<SubmitTransactionResponse> read_submit_response(std::string_view text);
runtime::json::JsonResult<NonceResponse> read_nonce_response(std::string_view text);
// Parses the file's text once; the key file is read by its own reader afterwards.
runtime::json::JsonResult<std::variant<PlainWallet, KeystoreText>> read_wallet_form(
    std::string_view text);

// {"transaction_hex":"..."} with the lower-case hex of the bytes, without white space.
std::string submit_request_body(std::span<const std::uint8_t> transaction_record);

}  // namespace talyx::cli::bump_fee
