/*
 * Supplies printable names for message kinds and inventory types, and builds the Version message
 * from the network id and best height.
 */
#include <array>

#include <talyx/node/network/message.hpp>

namespace talyx::node::network {

namespace {

// Looked up by variant index, so the order must follow the alternatives of NetworkMessage. A
// surplus name fails to compile, but a missing one leaves an empty name at the end.
constexpr std::array<std::string_view, kMessageKinds> kKindNames = {
    "Version",      "VerAck",       "Ping",
    "Pong",         "GetTip",       "Tip",
    "GetBlock",     "Block",        "Tx",
    "GetPeers",     "Peers",        "Inv",
    "GetData",      "NotFound",     "GetHeaders",
    "Headers",      "FeeFilter",    "Reject",
    "ChatMessage",  "ChatBan",      "UsernameAnnounce",
    "CompactBlock", "GetBlockTxns", "BlockTxns"};

}  // namespace

// A value outside the enumerators gives an empty name.
std::string_view debug_variant_name(InvType type) {
    switch (type) {
        case InvType::transaction:
            return "Transaction";
        case InvType::block:
            return "Block";
        case InvType::block_header:
            return "BlockHeader";
    }
    return {};
}

std::string_view message_kind_name(const NetworkMessage& message) {
    return kKindNames[message.index()];
}

// Services, nonce and user agent go out as zero or empty; only the network and height vary.
NetworkMessage new_version(std::string_view network_id, std::uint32_t best_height) {
    return message::Version{VersionMessage{.protocol_version = kProtocolVersion,
                                           .network = std::string(network_id),
                                           .best_height = best_height,
                                           .services = 0,
                                           .nonce = 0,
                                           .user_agent = {}}};
}

}  // namespace talyx::node::network
