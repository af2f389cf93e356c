/*
 * Holds what peers send each other as plain values: payload structs, a wrapper struct per message
 * kind, and a variant over the wrappers. A sender fills a wrapper and stores it in the variant,
 * whose index becomes the type byte of the frame; the decoder hands the receiver the same variant,
 * to be told apart by its alternative. Nothing here checks contents, so lengths, ranges and
 * signatures are left to the code that handles a message. The structs compare member by member and
 * carry a name, with their fields if they have some, for debug output.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/primitives/block.hpp>
#include <talyx/primitives/hash256.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::node::network {

using primitives::BlockHeader;
using primitives::Hash256;
using primitives::Transaction;
using runtime::debug::field;

// Our side of the version check, which new_version puts into our Version. A default VersionMessage
// holds 0 instead, so one built by hand has to set it.
inline constexpr std::uint32_t kProtocolVersion = 1;

// What a peer says of itself in the handshake, where process_handshake_message checks and records
// it. Both strings are the peer's own text; NetworkMismatch escapes and cuts the network id before
// it reaches a log.
struct VersionMessage {
    static constexpr std::string_view debug_name = "VersionMessage";
    std::uint32_t protocol_version = 0;
    std::string network;
    std::uint32_t best_height = 0;
    std::uint64_t services = 0;
    std::uint64_t nonce = 0;
    std::string user_agent;
    // The list is kept by hand. A new member joins the defaulted comparison by itself, but shows
    // up in debug output only once it is named here; the same goes for the other structs below.
    auto debug_fields() const {
        return std::tuple{field("protocol_version", protocol_version),
                          field("network", network),
                          field("best_height", best_height),
                          field("services", services),
                          field("nonce", nonce),
                          field("user_agent", user_agent)};
    }
    bool operator==(const VersionMessage&) const = default;
};

// A node without a chain has height 0 and a zero hash (see LocalTip), so height 0 alone does not
// tell whether a block stands behind it. GetHeaders shares this wire layout: changing the order or
// width of these fields means changing both.
struct TipMessage {
    static constexpr std::string_view debug_name = "TipMessage";
    Hash256 best_hash;
    std::uint32_t best_height = 0;
    auto debug_fields() const {
        return std::tuple{field("best_hash", best_hash), field("best_height", best_height)};
    }
    bool operator==(const TipMessage&) const = default;
};

// The numbers are written out so that reordering the names cannot shift them. With a fixed
// underlying type a cast from any byte is valid C++, for example 7, which equals none of the
// three; a switch over the type has to allow for that.
enum class InvType : std::uint8_t { transaction = 0, block = 1, block_header = 2 };

// "Transaction", "Block", "BlockHeader".
std::string_view debug_variant_name(InvType type);

// The hash means nothing without the type beside it: a block and a block_header item with the same
// hash are different items and compare unequal.
struct InvItem {
    static constexpr std::string_view debug_name = "InvItem";
    InvType item_type = InvType::transaction;
    Hash256 hash;
    auto debug_fields() const {
        return std::tuple{field("item_type", item_type), field("hash", hash)};
    }
    bool operator==(const InvItem&) const = default;
};

using ShortId = std::array<std::uint8_t, 6>;

// A transaction sent in full inside a compact block, with a 16-bit index, so no value above 65535
// can be expressed.
struct PrefilledTx {
    static constexpr std::string_view debug_name = "PrefilledTx";
    std::uint16_t index = 0;
    Transaction tx;
    auto debug_fields() const { return std::tuple{field("index", index), field("tx", tx)}; }
    bool operator==(const PrefilledTx&) const = default;
};

// Describes a block by its header, short ids and some whole transactions, so that a receiver need
// not be sent all the rest. A short id has 6 bytes, 48 bits, against the 256 of a full hash: two
// transactions can share one, and a match alone does not prove which transaction is meant.
struct CompactBlockMsg {
    static constexpr std::string_view debug_name = "CompactBlockMsg";
    BlockHeader header;
    std::uint64_t nonce = 0;
    std::vector<ShortId> short_ids;
    std::vector<PrefilledTx> prefilled_txs;
    auto debug_fields() const {
        return std::tuple{field("header", header), field("nonce", nonce),
                          field("short_ids", short_ids), field("prefilled_txs", prefilled_txs)};
    }
    bool operator==(const CompactBlockMsg&) const = default;
};

// Asks for transactions of one block by index. The vector may be empty, unsorted or hold an index
// twice, since the type rules none of that out; whoever answers has to bound each index by the
// block's real transaction count before using it.
struct GetBlockTxnsMsg {
    static constexpr std::string_view debug_name = "GetBlockTxnsMsg";
    Hash256 block_hash;
    std::vector<std::uint16_t> indexes;
    auto debug_fields() const {
        return std::tuple{field("block_hash", block_hash), field("indexes", indexes)};
    }
    bool operator==(const GetBlockTxnsMsg&) const = default;
};

// Carries the block hash but no indexes, so the reply does not itself say where in the block each
// transaction belongs; that takes the matching request.
struct BlockTxnsMsg {
    static constexpr std::string_view debug_name = "BlockTxnsMsg";
    Hash256 block_hash;
    std::vector<Transaction> txs;
    auto debug_fields() const {
        return std::tuple{field("block_hash", block_hash), field("txs", txs)};
    }
    bool operator==(const BlockTxnsMsg&) const = default;
};

// The service relays this as received once the community took it. The signature is a vector, so
// its length is not fixed by the type and an empty one is representable. It takes part in the
// comparison: the same text under another signature is a different payload.
struct ChatMessagePayload {
    static constexpr std::string_view debug_name = "ChatMessagePayload";
    std::string username;
    std::string sender_address;
    std::string text;
    std::uint64_t timestamp = 0;
    std::uint64_t nonce = 0;
    std::vector<std::uint8_t> signature;
    auto debug_fields() const {
        return std::tuple{field("username", username), field("sender_address", sender_address),
                          field("text", text),         field("timestamp", timestamp),
                          field("nonce", nonce),       field("signature", signature)};
    }
    bool operator==(const ChatMessagePayload&) const = default;
};

// Unlike a chat message it has no nonce, so two votes by one voter that agree in target, reason,
// timestamp and signature are equal.
struct ChatBanPayload {
    static constexpr std::string_view debug_name = "ChatBanPayload";
    std::string target_address;
    std::string reason;
    std::uint64_t timestamp = 0;
    std::string voter_address;
    std::vector<std::uint8_t> signature;
    auto debug_fields() const {
        return std::tuple{field("target_address", target_address), field("reason", reason),
                          field("timestamp", timestamp), field("voter_address", voter_address),
                          field("signature", signature)};
    }
    bool operator==(const ChatBanPayload&) const = default;
};

// Unlike the other two chat payloads this one has no signature field; registration_tx is its only
// reference to a transaction.
struct UsernameAnnouncePayload {
    static constexpr std::string_view debug_name = "UsernameAnnouncePayload";
    std::string username;
    std::string address;
    // The braces zero the bytes; without them a default-constructed payload would hold
    // indeterminate values, and comparing or printing it would read them.
    std::array<std::uint8_t, 32> registration_tx{};
    std::uint64_t timestamp = 0;
    auto debug_fields() const {
        return std::tuple{field("username", username), field("address", address),
                          field("registration_tx", registration_tx), field("timestamp", timestamp)};
    }
    bool operator==(const UsernameAnnouncePayload&) const = default;
};

// One struct per message kind; the position in NetworkMessage is the wire type byte.
namespace message {

// Wraps the payload in a type of its own, which is what gives the kind its place in the variant.
// Debug output therefore has two levels, Version around VersionMessage.
struct Version {
    static constexpr std::string_view debug_name = "Version";
    VersionMessage version;
    auto debug_fields() const { return std::tuple{field("version", version)}; }
    bool operator==(const Version&) const = default;
};
// Without members the kind itself is the whole message: any two compare equal, and there are no
// fields to list for debug output.
struct VerAck {
    static constexpr std::string_view debug_name = "VerAck";
    bool operator==(const VerAck&) const = default;
};
struct Ping {
    static constexpr std::string_view debug_name = "Ping";
    std::uint64_t nonce = 0;
    auto debug_fields() const { return std::tuple{field("nonce", nonce)}; }
    bool operator==(const Ping&) const = default;
};
struct Pong {
    static constexpr std::string_view debug_name = "Pong";
    std::uint64_t nonce = 0;
    auto debug_fields() const { return std::tuple{field("nonce", nonce)}; }
    bool operator==(const Pong&) const = default;
};
struct GetTip {
    static constexpr std::string_view debug_name = "GetTip";
    bool operator==(const GetTip&) const = default;
};
struct Tip {
    static constexpr std::string_view debug_name = "Tip";
    TipMessage tip;
    auto debug_fields() const { return std::tuple{field("tip", tip)}; }
    bool operator==(const Tip&) const = default;
};
struct GetBlock {
    static constexpr std::string_view debug_name = "GetBlock";
    Hash256 hash;
    auto debug_fields() const { return std::tuple{field("hash", hash)}; }
    bool operator==(const GetBlock&) const = default;
};
struct Block {
    static constexpr std::string_view debug_name = "Block";
    // Has to be qualified, because inside this struct plain Block names the message itself.
    primitives::Block block;
    auto debug_fields() const { return std::tuple{field("block", block)}; }
    bool operator==(const Block&) const = default;
};
struct Tx {
    static constexpr std::string_view debug_name = "Tx";
    Transaction tx;
    auto debug_fields() const { return std::tuple{field("tx", tx)}; }
    bool operator==(const Tx&) const = default;
};
struct GetPeers {
    static constexpr std::string_view debug_name = "GetPeers";
    bool operator==(const GetPeers&) const = default;
};
struct Peers {
    static constexpr std::string_view debug_name = "Peers";
    std::vector<SocketAddress> addresses;
    auto debug_fields() const { return std::tuple{field("addresses", addresses)}; }
    bool operator==(const Peers&) const = default;
};
// Inv, GetData and NotFound hold the same item list but stay separate types. Each thus has its own
// index, 11, 12 and 13, and messages of different kinds never compare equal, even with identical
// items.
struct Inv {
    static constexpr std::string_view debug_name = "Inv";
    std::vector<InvItem> items;
    auto debug_fields() const { return std::tuple{field("items", items)}; }
    bool operator==(const Inv&) const = default;
};
struct GetData {
    static constexpr std::string_view debug_name = "GetData";
    std::vector<InvItem> items;
    auto debug_fields() const { return std::tuple{field("items", items)}; }
    bool operator==(const GetData&) const = default;
};
struct NotFound {
    static constexpr std::string_view debug_name = "NotFound";
    std::vector<InvItem> items;
    auto debug_fields() const { return std::tuple{field("items", items)}; }
    bool operator==(const NotFound&) const = default;
};
// Laid out on the wire exactly like a TipMessage.
struct GetHeaders {
    static constexpr std::string_view debug_name = "GetHeaders";
    Hash256 start;
    // Any 32-bit value can arrive here, while the network service names 2000 as its kMaxHeaders.
    std::uint32_t max_count = 0;
    auto debug_fields() const {
        return std::tuple{field("start", start), field("max_count", max_count)};
    }
    bool operator==(const GetHeaders&) const = default;
};
struct Headers {
    static constexpr std::string_view debug_name = "Headers";
    std::vector<BlockHeader> headers;
    auto debug_fields() const { return std::tuple{field("headers", headers)}; }
    bool operator==(const Headers&) const = default;
};
struct FeeFilter {
    static constexpr std::string_view debug_name = "FeeFilter";
    // The service keeps this per peer and weighs it against our own minimum rate when choosing
    // between relaying by inventory and in full.
    std::uint64_t fee_rate = 0;
    auto debug_fields() const { return std::tuple{field("fee_rate", fee_rate)}; }
    bool operator==(const FeeFilter&) const = default;
};
// The id is text rather than a Hash256, so it need not be a well-formed hash.
struct Reject {
    static constexpr std::string_view debug_name = "Reject";
    std::string rejected_id;
    std::uint8_t code = 0;
    std::string reason;
    auto debug_fields() const {
        return std::tuple{field("rejected_id", rejected_id), field("code", code),
                          field("reason", reason)};
    }
    bool operator==(const Reject&) const = default;
};
struct ChatMessage {
    static constexpr std::string_view debug_name = "ChatMessage";
    ChatMessagePayload payload;
    auto debug_fields() const { return std::tuple{field("payload", payload)}; }
    bool operator==(const ChatMessage&) const = default;
};
struct ChatBan {
    static constexpr std::string_view debug_name = "ChatBan";
    ChatBanPayload payload;
    auto debug_fields() const { return std::tuple{field("payload", payload)}; }
    bool operator==(const ChatBan&) const = default;
};
struct UsernameAnnounce {
    static constexpr std::string_view debug_name = "UsernameAnnounce";
    UsernameAnnouncePayload payload;
    auto debug_fields() const { return std::tuple{field("payload", payload)}; }
    bool operator==(const UsernameAnnounce&) const = default;
};
// The last three kinds form one exchange: the block in short form, a request for the transactions
// the receiver lacks, and the reply to it.
struct CompactBlock {
    static constexpr std::string_view debug_name = "CompactBlock";
    CompactBlockMsg compact;
    auto debug_fields() const { return std::tuple{field("compact", compact)}; }
    bool operator==(const CompactBlock&) const = default;
};
struct GetBlockTxns {
    static constexpr std::string_view debug_name = "GetBlockTxns";
    GetBlockTxnsMsg request;
    auto debug_fields() const { return std::tuple{field("request", request)}; }
    bool operator==(const GetBlockTxns&) const = default;
};
struct BlockTxns {
    static constexpr std::string_view debug_name = "BlockTxns";
    BlockTxnsMsg reply;
    auto debug_fields() const { return std::tuple{field("reply", reply)}; }
    bool operator==(const BlockTxns&) const = default;
};

}  // namespace message

using NetworkMessage =
    std::variant<message::Version, message::VerAck, message::Ping, message::Pong, message::GetTip,
                 message::Tip, message::GetBlock, message::Block, message::Tx, message::GetPeers,
                 message::Peers, message::Inv, message::GetData, message::NotFound,
                 message::GetHeaders, message::Headers, message::FeeFilter, message::Reject,
                 message::ChatMessage, message::ChatBan, message::UsernameAnnounce,
                 message::CompactBlock, message::GetBlockTxns, message::BlockTxns>;

// Currently 24, so valid type bytes run from 0 to 23. New kinds belong at the end of the variant:
// one inserted earlier would shift the type byte of every kind after it and break the exchange
// with peers using the old numbers.
inline constexpr std::size_t kMessageKinds = std::variant_size_v<NetworkMessage>;

// The wire type byte of a message.
inline std::uint8_t message_type(const NetworkMessage& message) {
    // A GetBlock gives 6 and a BlockTxns 23. A moved-from message keeps its index, but a variant
    // left valueless by an exception has variant_npos, which the cast cuts to 255, the number of
    // no kind.
    return static_cast<std::uint8_t>(message.index());
}

// The kind's name, as "Version" or "GetBlockTxns".
std::string_view message_kind_name(const NetworkMessage& message);

// Our Version: protocol 1, the given network id and height, no services, nonce 0, no agent.
NetworkMessage new_version(std::string_view network_id, std::uint32_t best_height);

}  // namespace talyx::node::network
