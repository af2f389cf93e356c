#pragma once

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/primitives/sha256.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::node {

// The hash of a block's whole record, signatures included: two records under one header hash
// differ here.
inline primitives::Hash256 record_hash(const primitives::Block& block) {
    return primitives::Hash256{primitives::sha256::hash(primitives::encoding::encode_block(block))};
}

// Likewise for a transaction, whose txid leaves its signatures out.
inline primitives::Hash256 record_hash(const primitives::Transaction& tx) {
    return primitives::Hash256{
        primitives::sha256::hash(primitives::encoding::encode_transaction(tx))};
}

}  // namespace talyx::node
