#pragma once

// What the fee-bump run reads from the node before it signs: transactions through GET
// "/tx/:txid", and the account's nonce in the chain.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <talyx/primitives/hash256.hpp>

#include "bump_fee/http_client.hpp"
#include "bump_fee/records.hpp"
#include "bump_fee/stuck_transaction.hpp"

namespace talyx::cli::bump_fee {

// The transaction with the id (used as given), or the line to print after "error: ".
std::expected<TransactionDetail, std::string> fetch_transaction(HttpClient& client,
                                                                std::string_view rpc_url,
                                                                std::string_view txid);

// The value of the output each input spends, in input order; each previous transaction is
// fetched once, and used only when it hashes to the id the input names and has the output, since
// the fee the replacement pays is worked out from these values.
std::expected<std::vector<std::uint64_t>, std::string> spent_values(HttpClient& client,
                                                                    std::string_view rpc_url,
                                                                    const StuckTransaction& stuck);

// Whether a block of the chain holds the account's transaction with this nonce. False when the
// node does not tell: a node on another host answers the route only to a client with its token.
bool nonce_used_in_chain(HttpClient& client, std::string_view rpc_url,
                         const primitives::Hash256& account, std::uint64_t nonce);

}  // namespace talyx::cli::bump_fee
