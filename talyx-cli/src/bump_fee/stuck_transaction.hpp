#pragma once

// The stuck transaction as the node reported it, checked before anything is signed: its fields
// decoded, its id recomputed, its inputs spent by the wallet key.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/primitives/keys.hpp>
#include <talyx/primitives/network.hpp>
#include <talyx/primitives/transaction.hpp>

#include "bump_fee/records.hpp"

namespace talyx::cli::bump_fee {

// What the replacement copies: the spent outputs and the outputs, in the node's order.
struct StuckTransaction {
    std::vector<std::pair<primitives::Hash256, std::uint32_t>> inputs;
    std::vector<primitives::TxOutput> outputs;
    std::uint64_t nonce = 0;
    std::uint32_t locktime = 0;
};

// Decodes every input's `prev_tx_hash`, then every output's `pubkey_hash` and `value`; fails with
// the line to print after "error: ".
std::expected<StuckTransaction, std::string> decode_stuck_transaction(
    const TransactionDetail& detail);

// The transaction the detail describes, signatures included, once it hashes to `txid` (hex,
// either case): a node cannot make up a transaction with a given id, and a memo or a confidential
// part the detail cannot show makes the id differ, so such a transaction is refused.
std::expected<primitives::Transaction, std::string> transaction_with_id(
    const TransactionDetail& detail, std::string_view txid);

// The transaction with `txid`, once every input also carries the wallet's public key: a node
// cannot get a transaction of its own making signed.
std::expected<primitives::Transaction, std::string> owned_transaction(
    const TransactionDetail& detail, std::string_view txid,
    const primitives::PublicKey& wallet_key);

// Whether every input's signature verifies on the network. The node accepted the transaction, so
// this tells whether the node runs that network.
bool signed_for(const primitives::Transaction& tx, primitives::NetworkKind network);

}  // namespace talyx::cli::bump_fee
