#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <talyx/primitives/transaction.hpp>

namespace talyx::rpc::records {

// "coinbase", "transfer", "confidential_transfer" or "username_registration".
std::string_view tx_type_name(primitives::TxType type);

// A memo as text: cut after its last non-zero byte, ill-formed UTF-8 replaced; null when absent.
std::optional<std::string> memo_text(const std::optional<primitives::Memo>& memo);

// One transaction as "/tx/:txid" and "/block/:hash/txs" answer it: txid, version, tx_type,
// inputs, outputs (the plain ones), nonce, locktime, memo, in that order. The txid is given as
// the caller shows it.
nlohmann::ordered_json transaction_detail(const primitives::Transaction& tx, std::string txid);

}  // namespace talyx::rpc::records
