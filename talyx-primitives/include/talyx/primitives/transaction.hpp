#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/primitives/amount.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/keys.hpp>
#include <talyx/primitives/network.hpp>
#include <talyx/primitives/protocol_error.hpp>

namespace talyx::primitives {

using runtime::debug::field;

// The variant index is the number both encodings write.
enum class TxType : std::uint8_t {
    coinbase = 0,
    transfer = 1,
    confidential_transfer = 2,
    username_registration = 3,
};
inline constexpr std::uint32_t kTxTypeCount = 4;

std::string_view debug_variant_name(TxType type);

struct TxInput {
    static constexpr std::string_view debug_name = "TxInput";

    Hash256 prev_tx_hash;
    std::uint32_t prev_output_index = 0;
    Signature signature;
    PublicKey pubkey;

    auto debug_fields() const {
        return std::tuple{field("prev_tx_hash", prev_tx_hash),
                          field("prev_output_index", prev_output_index),
                          field("signature", signature), field("pubkey", pubkey)};
    }
    bool operator==(const TxInput&) const = default;
};

struct TxOutput {
    static constexpr std::string_view debug_name = "TxOutput";

    Amount value;
    Hash256 pubkey_hash;

    auto debug_fields() const {
        return std::tuple{field("value", value), field("pubkey_hash", pubkey_hash)};
    }
    bool operator==(const TxOutput&) const = default;
};

using Bytes32 = std::array<std::uint8_t, 32>;
using Memo = std::array<std::uint8_t, 80>;

struct ConfidentialTxOutput {
    static constexpr std::string_view debug_name = "ConfidentialTxOutput";

    Bytes32 commitment{};
    std::vector<std::uint8_t> range_proof_bytes;
    Bytes32 pubkey_hash{};  // a plain array here, not a Hash256: the record encodings differ

    auto debug_fields() const {
        return std::tuple{field("commitment", commitment),
                          field("range_proof_bytes", range_proof_bytes),
                          field("pubkey_hash", pubkey_hash)};
    }
    bool operator==(const ConfidentialTxOutput&) const = default;
};

struct Transaction {
    static constexpr std::string_view debug_name = "Transaction";

    std::uint32_t version = 0;
    TxType tx_type = TxType::coinbase;
    std::vector<TxInput> inputs;
    std::vector<TxOutput> outputs;
    std::uint64_t nonce = 0;
    std::uint32_t locktime = 0;
    std::optional<Memo> memo;
    std::vector<ConfidentialTxOutput> confidential_outputs;
    std::optional<Bytes32> balance_commitment;

    // The canonical encoding: fixed-width, little-endian, hashed and measured but never read
    // back. Signatures are written as they are.
    std::vector<std::uint8_t> serialize() const;
    // The canonical encoding with every signature replaced by Signature::zeroed().
    std::vector<std::uint8_t> unsigned_bytes() const;
    // Double SHA-256 of unsigned_bytes(): signatures never change a txid.
    Hash256 txid() const;
    // What every input signature signs on the given network: the network id text, then the
    // canonical encoding of the signing view (version 1 as a transfer, or version 2 as a
    // confidential transfer without plain outputs and memo; signatures zeroed).
    Hash256 signing_hash(NetworkKind network) const;
    // Length of serialize(), computed without encoding; fee rates are per byte of it.
    std::size_t canonical_size() const;
    // Sum of the plain outputs, each addition checked against the supply limit.
    std::expected<Amount, ProtocolError> total_output_value() const;
    // This transaction with its memo set to the first 80 bytes of data, zero-filled to 80.
    Transaction with_memo(std::span<const std::uint8_t> data) const;

    auto debug_fields() const {
        return std::tuple{field("version", version),
                          field("tx_type", tx_type),
                          field("inputs", inputs),
                          field("outputs", outputs),
                          field("nonce", nonce),
                          field("locktime", locktime),
                          field("memo", memo),
                          field("confidential_outputs", confidential_outputs),
                          field("balance_commitment", balance_commitment)};
    }
    bool operator==(const Transaction&) const = default;
};

}  // namespace talyx::primitives
