/*
 * Builds the genesis block of a network from fixed parameters: one coinbase, with a memo where the
 * network has one, and a header that commits to it. Header fields not set here, the previous hash
 * among them, keep their defaults. The testnet and mainnet hashes are pinned in checkpoints.cpp,
 * so a changed value here needs a new one there.
 */
#include <talyx/node/genesis.hpp>

namespace talyx::node::genesis {

namespace {

using primitives::NetworkKind;

constexpr std::uint64_t kGenesisReward = 5'000'000'000;

struct GenesisParameters {
    std::uint32_t timestamp;
    std::uint32_t difficulty_target;
    std::string_view memo;  // empty: no memo
};

GenesisParameters parameters_of(NetworkKind network) {
    switch (network) {
        case NetworkKind::devnet:
            return {1'704'067'200, 0x1f00ffff, ""};
        case NetworkKind::testnet:
            return {1'774'051'200, 0x1e00ffff, "Talyx Testnet - 21 March 2026"};
        case NetworkKind::mainnet:
            return {1'774'051'200, 0x1e00ffff,
                    "Talyx Mainnet - 21 March 2026 - proof of work, open to all"};
    }
    // A value outside the enumerators gets zeros and no memo.
    return {};
}

primitives::Transaction coinbase(std::string_view memo) {
    primitives::Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::coinbase;
    // The reward is within the supply limit by construction.
    tx.outputs.push_back(
        primitives::TxOutput{primitives::Amount::unchecked(kGenesisReward), primitives::Hash256{}});
    if (memo.empty()) {
        return tx;
    }
    return tx.with_memo({reinterpret_cast<const std::uint8_t*>(memo.data()), memo.size()});
}

}  // namespace

primitives::Block genesis_block(NetworkKind network) {
    GenesisParameters parameters = parameters_of(network);
    primitives::Block block;
    // The coinbase goes in first, because the merkle root below is read from transactions[0].
    block.transactions.push_back(coinbase(parameters.memo));
    block.header.version = 1;
    // The merkle root of a single transaction is its txid.
    block.header.merkle_root = block.transactions[0].txid();
    block.header.timestamp = parameters.timestamp;
    block.header.difficulty_target = parameters.difficulty_target;
    return block;
}

}  // namespace talyx::node::genesis
