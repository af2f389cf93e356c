/*
 * Converts the fields of each network message to and from record bytes. write picks a write_kind
 * overload through the variant, and read picks a read_kind specialization through a table indexed
 * by message type. The type itself is not part of these bytes, so the caller has to carry it
 * alongside. Fields have no names on the wire: each writer and its reader must agree on order and
 * encoding, and a change to one needs the same change to the other.
 */
#include "payload.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include <talyx/primitives/encoding.hpp>

namespace talyx::node::network::payload {

namespace {

namespace encoding = primitives::encoding;
using primitives::record::decode_error::OtherString;

// Either the decoded value or the error of the first field that failed, which TALYX_TRY passes
// straight up.
template <typename T>
using Read = std::expected<T, RecordDecodeError>;

// Must match the number of InvType enumerators: read_inv_item gives it to variant_index as the
// bound, so that the cast yields an existing enumerator. A new item type needs it raised.
constexpr std::uint32_t kInvTypeCount = 3;

void write_inv_item(Writer& out, const InvItem& item) {
    // The enumerator's value is what goes on the wire, so reordering InvType changes the format.
    out.variant_index(static_cast<std::uint32_t>(item.item_type));
    encoding::encode_hash256(out, item.hash);
}

Read<InvItem> read_inv_item(Reader& in) {
    TALYX_TRY(std::uint32_t index, in.variant_index(kInvTypeCount));
    TALYX_TRY(Hash256 hash, encoding::decode_hash256(in));
    return InvItem{static_cast<InvType>(index), hash};
}

// The leading index tells the reader how many octets follow: 0 means 4 for IPv4, 1 means 16 for
// IPv6. The port comes last for both.
void write_socket_address(Writer& out, const SocketAddress& address) {
    if (const auto* v4 = std::get_if<Ipv4>(&address.ip)) {
        out.variant_index(0);
        out.fixed(v4->octets);
    } else {
        out.variant_index(1);
        out.fixed(std::get<Ipv6>(address.ip).octets);
    }
    out.varint(address.port);
}

Read<SocketAddress> read_socket_address(Reader& in) {
    // Read as a plain number, not through variant_index, so that the error can name the two
    // choices: an index of 2 gives "invalid value: integer `2`, expected `V4` or `V6`".
    TALYX_TRY(std::uint32_t index, in.varint32());
    if (index >= 2) {
        return std::unexpected(
            OtherString{fmt::format("invalid value: integer `{}`, expected `V4` or `V6`", index)});
    }
    SocketAddress address;
    if (index == 0) {
        TALYX_TRY(auto octets, in.fixed<4>());
        address.ip = Ipv4{octets};
    } else {
        TALYX_TRY(auto octets, in.fixed<16>());
        address.ip = Ipv6{octets};
    }
    // The 16-bit read matches the range of a port.
    TALYX_TRY(address.port, in.varint16());
    return address;
}

// The index goes ahead of the transaction, and read_prefilled takes it back as 16 bits.
void write_prefilled(Writer& out, const PrefilledTx& prefilled) {
    out.varint(prefilled.index);
    encoding::encode_transaction(out, prefilled.tx);
}

Read<PrefilledTx> read_prefilled(Reader& in) {
    TALYX_TRY(std::uint16_t index, in.varint16());
    TALYX_TRY(Transaction tx, encoding::decode_transaction(in));
    return PrefilledTx{index, std::move(tx)};
}

// The count comes first, as it is the only thing that tells the reader where the list ends; an
// empty list is just its count. The element writer is passed in so that lists of different types
// share this layout.
template <typename T, typename WriteElement>
void write_list(Writer& out, const std::vector<T>& elements, WriteElement write_element) {
    out.count(elements.size());
    for (const auto& element : elements) {
        write_element(out, element);
    }
}

// Shared by Tip and GetHeaders, whose second number is a maximum count and not a height. A change
// here alters both messages.
void write_tip(Writer& out, const Hash256& hash, std::uint32_t height) {
    encoding::encode_hash256(out, hash);
    out.varint(height);
}

// Both texts sit between numbers, so a field added or moved here shifts all that follow it for the
// reader.
void write_kind(Writer& out, const message::Version& m) {
    const auto& v = m.version;
    out.varint(v.protocol_version);
    out.text(v.network);
    out.varint(v.best_height);
    out.varint(v.services);
    out.varint(v.nonce);
    out.text(v.user_agent);
}
// A kind without fields writes nothing: the message type alone carries the meaning.
void write_kind(Writer&, const message::VerAck&) {}
void write_kind(Writer& out, const message::Ping& m) {
    out.varint(m.nonce);
}
void write_kind(Writer& out, const message::Pong& m) {
    out.varint(m.nonce);
}
void write_kind(Writer&, const message::GetTip&) {}
void write_kind(Writer& out, const message::Tip& m) {
    write_tip(out, m.tip.best_hash, m.tip.best_height);
}
void write_kind(Writer& out, const message::GetBlock& m) {
    encoding::encode_hash256(out, m.hash);
}
void write_kind(Writer& out, const message::Block& m) {
    encoding::encode_block(out, m.block);
}
void write_kind(Writer& out, const message::Tx& m) {
    encoding::encode_transaction(out, m.tx);
}
void write_kind(Writer&, const message::GetPeers&) {}
void write_kind(Writer& out, const message::Peers& m) {
    write_list(out, m.addresses, write_socket_address);
}
void write_kind(Writer& out, const message::Inv& m) {
    write_list(out, m.items, write_inv_item);
}
// Same layout as Inv and NotFound; only the message type tells the three apart.
void write_kind(Writer& out, const message::GetData& m) {
    write_list(out, m.items, write_inv_item);
}
void write_kind(Writer& out, const message::NotFound& m) {
    write_list(out, m.items, write_inv_item);
}
void write_kind(Writer& out, const message::GetHeaders& m) {
    write_tip(out, m.start, m.max_count);
}
void write_kind(Writer& out, const message::Headers& m) {
    write_list(out, m.headers, [](Writer& w, const BlockHeader& header) {
        encoding::encode_block_header(w, header);
    });
}
void write_kind(Writer& out, const message::FeeFilter& m) {
    out.varint(m.fee_rate);
}
// The code is written with u8, not as a varint like most numbers here, and must be read back with
// u8.
void write_kind(Writer& out, const message::Reject& m) {
    out.text(m.rejected_id);
    out.u8(m.code);
    out.text(m.reason);
}
// The signature is only carried as bytes; neither writing nor reading verifies it.
void write_kind(Writer& out, const message::ChatMessage& m) {
    const auto& p = m.payload;
    out.text(p.username);
    out.text(p.sender_address);
    out.text(p.text);
    out.varint(p.timestamp);
    out.varint(p.nonce);
    out.byte_string(p.signature);
}
// The voter's address comes after the timestamp, unlike the sender's address in ChatMessage, which
// precedes it.
void write_kind(Writer& out, const message::ChatBan& m) {
    const auto& p = m.payload;
    out.text(p.target_address);
    out.text(p.reason);
    out.varint(p.timestamp);
    out.text(p.voter_address);
    out.byte_string(p.signature);
}
void write_kind(Writer& out, const message::UsernameAnnounce& m) {
    const auto& p = m.payload;
    out.text(p.username);
    out.text(p.address);
    // Written without a length, since the reader knows it is 32 bytes.
    out.fixed(p.registration_tx);
    out.varint(p.timestamp);
}
// Two lists follow each other, kept apart by their counts. Short ids are 6 bytes each with no
// length of their own, so three of them take 18 bytes after the count.
void write_kind(Writer& out, const message::CompactBlock& m) {
    const auto& c = m.compact;
    encoding::encode_block_header(out, c.header);
    out.varint(c.nonce);
    write_list(out, c.short_ids, [](Writer& w, const ShortId& id) { w.fixed(id); });
    write_list(out, c.prefilled_txs, write_prefilled);
}
void write_kind(Writer& out, const message::GetBlockTxns& m) {
    encoding::encode_hash256(out, m.request.block_hash);
    // Each index is written as it stands, not as a difference from the one before: 3, 7, 8 goes
    // out as 3, 7, 8.
    write_list(out, m.request.indexes, [](Writer& w, std::uint16_t index) { w.varint(index); });
}
void write_kind(Writer& out, const message::BlockTxns& m) {
    encoding::encode_hash256(out, m.reply.block_hash);
    write_list(out, m.reply.txs,
               [](Writer& w, const Transaction& tx) { encoding::encode_transaction(w, tx); });
}

// Declared without a general body, so a kind added to NetworkMessage without its own reader fails
// the build instead of being misread.
template <typename Kind>
Read<Kind> read_kind(Reader& in);

// Only decodes: the protocol version and network name are returned as sent, with no comparison
// against our own.
template <>
Read<message::Version> read_kind(Reader& in) {
    VersionMessage v;
    TALYX_TRY(v.protocol_version, in.varint32());
    TALYX_TRY(v.network, in.text());
    TALYX_TRY(v.best_height, in.varint32());
    TALYX_TRY(v.services, in.varint64());
    TALYX_TRY(v.nonce, in.varint64());
    TALYX_TRY(v.user_agent, in.text());
    return message::Version{std::move(v)};
}
// Takes nothing from the reader, so it cannot fail, and any bytes present are left there for the
// caller.
template <>
Read<message::VerAck> read_kind(Reader&) {
    return message::VerAck{};
}
template <>
Read<message::Ping> read_kind(Reader& in) {
    TALYX_TRY(std::uint64_t nonce, in.varint64());
    return message::Ping{nonce};
}
template <>
Read<message::Pong> read_kind(Reader& in) {
    TALYX_TRY(std::uint64_t nonce, in.varint64());
    return message::Pong{nonce};
}
template <>
Read<message::GetTip> read_kind(Reader&) {
    return message::GetTip{};
}
// Mirrors write_tip: the hash first, then the height, limited to 32 bits.
template <>
Read<message::Tip> read_kind(Reader& in) {
    TALYX_TRY(Hash256 hash, encoding::decode_hash256(in));
    TALYX_TRY(std::uint32_t height, in.varint32());
    return message::Tip{TipMessage{hash, height}};
}
template <>
Read<message::GetBlock> read_kind(Reader& in) {
    TALYX_TRY(Hash256 hash, encoding::decode_hash256(in));
    return message::GetBlock{hash};
}
template <>
Read<message::Block> read_kind(Reader& in) {
    TALYX_TRY(primitives::Block block, encoding::decode_block(in));
    return message::Block{std::move(block)};
}
template <>
Read<message::Tx> read_kind(Reader& in) {
    TALYX_TRY(Transaction tx, encoding::decode_transaction(in));
    return message::Tx{std::move(tx)};
}
template <>
Read<message::GetPeers> read_kind(Reader&) {
    return message::GetPeers{};
}
template <>
Read<message::Peers> read_kind(Reader& in) {
    TALYX_TRY(auto addresses, in.list<SocketAddress>(read_socket_address));
    return message::Peers{std::move(addresses)};
}
template <>
Read<message::Inv> read_kind(Reader& in) {
    TALYX_TRY(auto items, in.list<InvItem>(read_inv_item));
    return message::Inv{std::move(items)};
}
template <>
Read<message::GetData> read_kind(Reader& in) {
    TALYX_TRY(auto items, in.list<InvItem>(read_inv_item));
    return message::GetData{std::move(items)};
}
template <>
Read<message::NotFound> read_kind(Reader& in) {
    TALYX_TRY(auto items, in.list<InvItem>(read_inv_item));
    return message::NotFound{std::move(items)};
}
// Reads what write_tip wrote, with the second number taken as max_count.
template <>
Read<message::GetHeaders> read_kind(Reader& in) {
    TALYX_TRY(Hash256 start, encoding::decode_hash256(in));
    TALYX_TRY(std::uint32_t max_count, in.varint32());
    return message::GetHeaders{start, max_count};
}
template <>
Read<message::Headers> read_kind(Reader& in) {
    TALYX_TRY(auto headers,
              in.list<BlockHeader>([](Reader& r) { return encoding::decode_block_header(r); }));
    return message::Headers{std::move(headers)};
}
template <>
Read<message::FeeFilter> read_kind(Reader& in) {
    TALYX_TRY(std::uint64_t fee_rate, in.varint64());
    return message::FeeFilter{fee_rate};
}
// Filled field by field, because each read can fail on its own; an error returns before a partly
// filled message can get out.
template <>
Read<message::Reject> read_kind(Reader& in) {
    message::Reject reject;
    TALYX_TRY(reject.rejected_id, in.text());
    TALYX_TRY(reject.code, in.u8());
    TALYX_TRY(reject.reason, in.text());
    return reject;
}
template <>
Read<message::ChatMessage> read_kind(Reader& in) {
    ChatMessagePayload p;
    TALYX_TRY(p.username, in.text());
    TALYX_TRY(p.sender_address, in.text());
    TALYX_TRY(p.text, in.text());
    TALYX_TRY(p.timestamp, in.varint64());
    TALYX_TRY(p.nonce, in.varint64());
    TALYX_TRY(p.signature, in.byte_list());
    return message::ChatMessage{std::move(p)};
}
// Assigned in wire order, which is what matters here, whatever the order of the struct's members.
template <>
Read<message::ChatBan> read_kind(Reader& in) {
    ChatBanPayload p;
    TALYX_TRY(p.target_address, in.text());
    TALYX_TRY(p.reason, in.text());
    TALYX_TRY(p.timestamp, in.varint64());
    TALYX_TRY(p.voter_address, in.text());
    TALYX_TRY(p.signature, in.byte_list());
    return message::ChatBan{std::move(p)};
}
template <>
Read<message::UsernameAnnounce> read_kind(Reader& in) {
    UsernameAnnouncePayload p;
    TALYX_TRY(p.username, in.text());
    TALYX_TRY(p.address, in.text());
    TALYX_TRY(p.registration_tx, in.fixed<32>());
    TALYX_TRY(p.timestamp, in.varint64());
    return message::UsernameAnnounce{std::move(p)};
}
template <>
Read<message::CompactBlock> read_kind(Reader& in) {
    CompactBlockMsg c;
    TALYX_TRY(c.header, encoding::decode_block_header(in));
    TALYX_TRY(c.nonce, in.varint64());
    // The size must stay equal to that of ShortId, which the writer emits whole.
    TALYX_TRY(c.short_ids, in.list<ShortId>([](Reader& r) { return r.fixed<6>(); }));
    TALYX_TRY(c.prefilled_txs, in.list<PrefilledTx>(read_prefilled));
    return message::CompactBlock{std::move(c)};
}
template <>
Read<message::GetBlockTxns> read_kind(Reader& in) {
    GetBlockTxnsMsg request;
    TALYX_TRY(request.block_hash, encoding::decode_hash256(in));
    // A 16-bit read, matching the element type that the writer sends as a varint.
    TALYX_TRY(request.indexes, in.list<std::uint16_t>([](Reader& r) { return r.varint16(); }));
    return message::GetBlockTxns{std::move(request)};
}
template <>
Read<message::BlockTxns> read_kind(Reader& in) {
    BlockTxnsMsg reply;
    TALYX_TRY(reply.block_hash, encoding::decode_hash256(in));
    TALYX_TRY(reply.txs,
              in.list<Transaction>([](Reader& r) { return encoding::decode_transaction(r); }));
    return message::BlockTxns{std::move(reply)};
}

// Gives every kind the same signature, so that the readers fit in one table. Building by index
// makes the result's index() equal Type, the number the message arrived under.
template <std::size_t Type>
std::expected<NetworkMessage, RecordDecodeError> read_as(Reader& in) {
    using Kind = std::variant_alternative_t<Type, NetworkMessage>;
    TALYX_TRY(Kind kind, read_kind<Kind>(in));
    return NetworkMessage(std::in_place_index<Type>, std::move(kind));
}

using ReadFunction = std::expected<NetworkMessage, RecordDecodeError> (*)(Reader&);

// Expands the index sequence into one function pointer per type, so that entry i reads alternative
// i of NetworkMessage.
template <std::size_t... Types>
constexpr std::array<ReadFunction, sizeof...(Types)> make_readers(std::index_sequence<Types...>) {
    return {&read_as<Types>...};
}

// Built at compile time. kMessageKinds has to equal the number of alternatives: a larger value
// does not compile, and a smaller one leaves the last kinds without a reader.
constexpr auto kReaders = make_readers(std::make_index_sequence<kMessageKinds>{});

}  // namespace

// The overload is chosen from the alternative held, so a kind without a write_kind fails to
// compile. The caller has to send message.index() separately for read to find its way back.
void write(Writer& out, const NetworkMessage& message) {
    std::visit([&out](const auto& kind) { write_kind(out, kind); }, message);
}

// The type indexes the table directly, so the caller must have made sure it is below
// kMessageKinds. Bytes left over after the last field are not looked at here.
std::expected<NetworkMessage, RecordDecodeError> read(std::size_t type, Reader& in) {
    return kReaders[type](in);
}

}  // namespace talyx::node::network::payload
