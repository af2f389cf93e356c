#pragma once

// A wallet and a stuck transaction of that wallet, and the answer a node gives for it, for the
// fee-bump tests.

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include <talyx/crypto/key_pair.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/runtime/hex.hpp>

namespace talyx::cli::testing {

inline crypto::KeyPair key_from(std::uint8_t fill) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(fill);
    return crypto::KeyPair::from_secret_bytes(seed).value();
}

inline const crypto::KeyPair& wallet_key() {
    static const crypto::KeyPair key = key_from(0x5a);
    return key;
}

inline primitives::Hash256 hash_of(std::uint8_t fill) {
    primitives::Hash256 hash;
    hash.bytes.fill(fill);
    return hash;
}

// One input of the wallet's, a payment and the change.
inline primitives::Transaction stuck_transfer(std::uint64_t change = 100'000) {
    primitives::Transaction tx;
    tx.version = 1;
    tx.tx_type = primitives::TxType::transfer;
    tx.inputs.push_back(primitives::TxInput{hash_of(0x11), 3, primitives::Signature::zeroed(),
                                            wallet_key().public_key()});
    tx.outputs.push_back(primitives::TxOutput{primitives::Amount::unchecked(1'000), hash_of(0x22)});
    tx.outputs.push_back(
        primitives::TxOutput{primitives::Amount::unchecked(change), wallet_key().pubkey_hash()});
    tx.nonce = 7;
    tx.locktime = 12;
    return tx;
}

// The transaction with every input signed by the wallet key for the network, as a node holds it.
inline primitives::Transaction signed_by_wallet(primitives::Transaction tx,
                                                primitives::NetworkKind network) {
    const auto signature = wallet_key().sign(tx.signing_hash(network).bytes).value();
    for (auto& input : tx.inputs) {
        input.signature = signature;
    }
    return tx;
}

// The memo as a node shows it: cut after its last non-zero byte, ill-formed UTF-8 replaced.
inline nlohmann::ordered_json memo_text(const std::optional<primitives::Memo>& memo) {
    if (!memo) {
        return nullptr;
    }
    std::size_t length = memo->size();
    while (length > 0 && (*memo)[length - 1] == 0) {
        --length;
    }
    const std::string bytes(memo->begin(), memo->begin() + static_cast<std::ptrdiff_t>(length));
    // Written out with each ill-formed sequence replaced, and read back.
    return nlohmann::ordered_json::parse(nlohmann::ordered_json(bytes).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

inline std::string type_name(primitives::TxType type) {
    static const char* const kNames[] = {"coinbase", "transfer", "confidential_transfer",
                                         "username_registration"};
    return kNames[static_cast<int>(type)];
}

// The answer of GET "/tx/:txid" for the transaction.
inline nlohmann::ordered_json transaction_detail(const primitives::Transaction& tx) {
    nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
    for (const auto& input : tx.inputs) {
        inputs.push_back({{"prev_tx_hash", input.prev_tx_hash.to_hex()},
                          {"prev_output_index", input.prev_output_index},
                          {"signature", runtime::to_hex(input.signature.bytes)},
                          {"pubkey", runtime::to_hex(input.pubkey.bytes)}});
    }
    nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
    for (const auto& output : tx.outputs) {
        outputs.push_back(
            {{"value", output.value.units()}, {"pubkey_hash", output.pubkey_hash.to_hex()}});
    }
    return {{"txid", tx.txid().to_hex()},
            {"version", tx.version},
            {"tx_type", type_name(tx.tx_type)},
            {"inputs", inputs},
            {"outputs", outputs},
            {"nonce", tx.nonce},
            {"locktime", tx.locktime},
            {"memo", memo_text(tx.memo)}};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The plain wallet form: the seed as hex.
inline std::string plain_wallet_text(const crypto::KeyPair& key) {
    return nlohmann::json{{"private_key_hex", runtime::to_hex(key.secret_bytes())}}.dump();
}

}  // namespace talyx::cli::testing
