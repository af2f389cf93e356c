/*
 * Maps JSON texts to the tool's records and builds the one request body. Each record has a
 * constant shape that pairs JSON names with struct members, and the read functions hand the text
 * and the right shape to the shared record reader. The shape of a transaction nests those of its
 * inputs and outputs. The wallet file is special: its shape only finds out which form the file
 * has, and an encrypted key file is passed on as unparsed text.
 */
#include "bump_fee/records.hpp"

#include <talyx/runtime/hex.hpp>
#include <talyx/runtime/json/record_reader.hpp>

namespace talyx::cli::bump_fee {

namespace {

namespace json = runtime::json;

// The strings are the names in the node's JSON and must match it; the struct members can be
// renamed freely.
const json::RecordShape<TxInputDetail> kInputShape{
    "TxInputDetail",
    {json::field("prev_tx_hash", &TxInputDetail::prev_tx_hash),
     json::field("prev_output_index", &TxInputDetail::prev_output_index),
     json::field("signature", &TxInputDetail::signature),
     json::field("pubkey", &TxInputDetail::pubkey)},
};

const json::RecordShape<TxOutputDetail> kOutputShape{
    "TxOutputDetail",
    {json::field("value", &TxOutputDetail::value),
     json::field("pubkey_hash", &TxOutputDetail::pubkey_hash)},
};

// Builds the field for an array of records, appending one parsed row to the member for each
// element, so the order in the JSON is kept. That order matters, because inputs refer to outputs
// by index.
template <typename Row>
json::Field<TransactionDetail> rows(std::string_view name,
                                    std::vector<Row> TransactionDetail::* member,
                                    const json::RecordShape<Row>& shape) {
    // The shape is captured by reference and so must outlive the field. The shapes passed in are
    // constants of this file; a temporary would be left dangling.
    return {name, [member, &shape](json::JsonCursor& cursor, TransactionDetail& detail) {
                return json::read_sequence(cursor,
                                           [&](json::JsonCursor& at) -> json::JsonResult<void> {
                                               TALYX_TRY(auto row, json::read_record(at, shape));
                                               (detail.*member).push_back(std::move(row));
                                               return {};
                                           });
            }};
}

// A text, or null for none.
json::Field<TransactionDetail> optional_text(
    std::string_view name, std::optional<std::string> TransactionDetail::* member) {
    return {
        name,
        [member](json::JsonCursor& cursor, TransactionDetail& detail) -> json::JsonResult<void> {
            // A JSON text starts with a quote, so a leading "n" can only begin null. The letter is
            // taken first and the remaining "ull" is then checked.
            if (cursor.skip_white_space() == 'n') {
                cursor.take();
                TALYX_TRY_VOID(cursor.word("ull"));
                (detail.*member).reset();
                return {};
            }
            TALYX_TRY(detail.*member, json::read_text(cursor));
            return {};
        }};
}

const json::RecordShape<TransactionDetail> kDetailShape{
    "TransactionDetail",
    {json::field("version", &TransactionDetail::version),
     json::field("tx_type", &TransactionDetail::tx_type),
     rows("inputs", &TransactionDetail::inputs, kInputShape),
     rows("outputs", &TransactionDetail::outputs, kOutputShape),
     json::field("nonce", &TransactionDetail::nonce),
     json::field("locktime", &TransactionDetail::locktime),
     optional_text("memo", &TransactionDetail::memo)},
};

const json::RecordShape<SubmitTransactionResponse> kSubmitShape{
    "SubmitTransactionResponse",
    {json::field("txid", &SubmitTransactionResponse::txid)},
};

const json::RecordShape<NonceResponse> kNonceShape{
    "NonceResponse",
    {json::field("nonce", &NonceResponse::nonce)},
};

// Only the presence of a member decides the form, so both are optional here.
struct WalletMembers {
    std::optional<runtime::SecureBuffer> private_key_hex;
    // A view into the wallet text, not a copy.
    std::optional<std::string_view> keystore;
};

const json::RecordShape<WalletMembers> kWalletShape{
    "WalletFile",
    {{"private_key_hex",
      [](json::JsonCursor& cursor, WalletMembers& members) -> json::JsonResult<void> {
          // The seed passes through an ordinary string, which would be freed with its content
          // intact; it is therefore wiped as soon as the wiping buffer has its copy.
          TALYX_TRY(std::string text, json::read_text(cursor));
          members.private_key_hex.emplace(
              std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
          runtime::secure_wipe(text.data(), text.size());
          return {};
      },
      true},
     {"keystore",
      [](json::JsonCursor& cursor, WalletMembers& members) -> json::JsonResult<void> {
          // Keeps the value's text as it stands, so that the key file's own reader can parse it
          // later.
          TALYX_TRY(members.keystore, cursor.raw_value());
          return {};
      },
      true}},
};

}  // namespace

json::JsonResult<TransactionDetail> read_transaction_detail(std::string_view text) {
    return json::read_whole_record(text, kDetailShape);
}

json::JsonResult<SubmitTransactionResponse> read_submit_response(std::string_view text) {
    return json::read_whole_record(text, kSubmitShape);
}

json::JsonResult<NonceResponse> read_nonce_response(std::string_view text) {
    return json::read_whole_record(text, kNonceShape);
}

// A KeystoreText result points into the text passed in, so the caller must keep that text alive
// while using it. A PlainWallet owns its seed.
json::JsonResult<std::variant<PlainWallet, KeystoreText>> read_wallet_form(std::string_view text) {
    json::JsonCursor cursor(text);
    // Anything but an object is the bare key file, which its own reader judges.
    if (cursor.skip_white_space() != '{') {
        return KeystoreText{text};
    }
    TALYX_TRY(auto members, json::read_whole_record(text, kWalletShape));
    // The plain seed wins when a file has both members.
    if (members.private_key_hex) {
        return PlainWallet{std::move(*members.private_key_hex)};
    }
    // With a "keystore" member, only its value is the key file: {"keystore":{...}} yields {...}.
    // Without one, the whole object is taken for the key file, and any mistake in it shows up in
    // that file's reader.
    return KeystoreText{members.keystore.value_or(text)};
}

// Hex digits need no JSON escaping, so plain joining is enough: the bytes 01 AB give
// {"transaction_hex":"01ab"}.
std::string submit_request_body(std::span<const std::uint8_t> transaction_record) {
    return "{\"transaction_hex\":\"" + runtime::to_hex(transaction_record) + "\"}";
}

}  // namespace talyx::cli::bump_fee
