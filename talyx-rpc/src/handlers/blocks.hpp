#pragma once

#include <talyx/rpc/route.hpp>

namespace talyx::rpc::handlers {

// "/block/:hash", "/block/height/:height", "/blocks/recent" and "/block/:hash/txs": blocks of
// the store and the active chain, each read under one holding of the node's read lock.
void add_block_handlers(HandlerSet& handlers);

}  // namespace talyx::rpc::handlers
