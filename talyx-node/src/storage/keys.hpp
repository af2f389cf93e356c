#pragma once

// Keys of the chain database: one prefix byte naming the table, then the identifier's raw bytes.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <talyx/primitives/hash256.hpp>

namespace talyx::node::keys {

enum Prefix : std::uint8_t {
    kBlock = 1,
    kTransaction = 2,
    kUtxo = 3,
    kMeta = 4,
    kNonce = 5,
    kChainWork = 6,
    kUndo = 7,
    kTxLocation = 8,
    kAddressIndex = 9,
    kHeader = 10,
    kHeightIndex = 11,
};

inline constexpr std::string_view kBestHeight = "best_height";
inline constexpr std::string_view kGenesisHash = "genesis_hash";
inline constexpr std::string_view kBestBlockHash = "best_block_hash";

inline constexpr std::size_t kUtxoKeyLength = 37;
inline constexpr std::size_t kAddressIndexKeyLength = 65;

using Key = std::vector<std::uint8_t>;

inline Key by_hash(Prefix prefix, const primitives::Hash256& hash) {
    Key key{prefix};
    key.insert(key.end(), hash.bytes.begin(), hash.bytes.end());
    return key;
}

// The output index is little-endian: a transaction's outputs sort by those bytes.
inline Key utxo(const primitives::Hash256& txid, std::uint32_t index) {
    Key key = by_hash(kUtxo, txid);
    for (int i = 0; i < 4; ++i) {
        key.push_back(static_cast<std::uint8_t>(index >> (8 * i)));
    }
    return key;
}

inline Key meta(std::string_view name) {
    Key key{kMeta};
    key.insert(key.end(), name.begin(), name.end());
    return key;
}

inline Key address_index(const primitives::Hash256& pubkey_hash, const primitives::Hash256& txid) {
    Key key = by_hash(kAddressIndex, pubkey_hash);
    key.insert(key.end(), txid.bytes.begin(), txid.bytes.end());
    return key;
}

// The height is big-endian so that the index sorts by height.
inline Key height_index(std::uint32_t height) {
    return Key{kHeightIndex, static_cast<std::uint8_t>(height >> 24),
               static_cast<std::uint8_t>(height >> 16), static_cast<std::uint8_t>(height >> 8),
               static_cast<std::uint8_t>(height)};
}

}  // namespace talyx::node::keys
