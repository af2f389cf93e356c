/*
 * Plain value types for a block and its header. A header is identified by hashing its fixed
 * 80-byte encoding, and a block takes over that identity. Neither type stores the hash, so
 * changing a header field changes the identity at the next call.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::primitives {

struct BlockHeader {
    static constexpr std::string_view debug_name = "BlockHeader";
    // Version 4, two hashes of 32 each, then timestamp, target and nonce at 4 each: 4 + 64 + 12 =
    // 80.
    static constexpr std::size_t kEncodedLength = 80;
    // Offset of the nonce within the 80-byte encoding.
    static constexpr std::size_t kNonceOffset = 76;

    std::uint32_t version = 0;
    Hash256 prev_block_hash;
    Hash256 merkle_root;
    std::uint32_t timestamp = 0;
    std::uint32_t difficulty_target = 0;  // compact form
    std::uint32_t nonce = 0;

    std::array<std::uint8_t, kEncodedLength> serialize() const;
    // Double SHA-256 of the 80-byte encoding: the block's identity.
    Hash256 hash() const;

    auto debug_fields() const {
        return std::tuple{field("version", version),
                          field("prev_block_hash", prev_block_hash),
                          field("merkle_root", merkle_root),
                          field("timestamp", timestamp),
                          field("difficulty_target", difficulty_target),
                          field("nonce", nonce)};
    }
    bool operator==(const BlockHeader&) const = default;
};

struct Block {
    static constexpr std::string_view debug_name = "Block";

    BlockHeader header;
    // Changing this list does not update `header.merkle_root`; whoever edits it must set the root
    // too.
    std::vector<Transaction> transactions;

    // The header's hash; transactions enter only through the merkle root.
    Hash256 hash() const { return header.hash(); }

    auto debug_fields() const {
        return std::tuple{field("header", header), field("transactions", transactions)};
    }
    // Compares the transactions as well, so two blocks with equal hashes can still be unequal.
    bool operator==(const Block&) const = default;
};

}  // namespace talyx::primitives
