#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/balance/:address", "/nonce/:address", "/utxos/:address" and "/address/:address/txs": what a
// wallet reads of one account.
void add_address_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
