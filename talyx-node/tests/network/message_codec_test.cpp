/*
 * Pins down the wire format of network messages: a type byte, a four-byte little-endian payload
 * length, then the payload. Sample messages of each kind go through encode and decode, and chosen
 * ones are compared with bytes written out by hand, so a change of layout shows even where encoder
 * and decoder still agree with each other. The other tests cover the order of the decoder's
 * checks, the bytes it ignores, the payload limit and the text form of messages. payload_of strips
 * the header where only the payload matters.
 */
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <talyx/node/network/codec.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/testing/network_support.hpp>

namespace talyx::node::network {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;

Hash256 hash_of(std::uint8_t fill) {
    Hash256 hash;
    hash.bytes.fill(fill);
    return hash;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A hash travels with its length in front, 0x20 for 32, so it takes 33 bytes.
Bytes hash_field(const Hash256& hash) {
    return concat({{0x20}, Bytes(hash.bytes.begin(), hash.bytes.end())});
}

Bytes payload_of(const NetworkMessage& message) {
    auto frame = encode(message).value();
    // Frames are at least a header long, so for a message without fields this yields an empty
    // payload.
    return Bytes(frame.begin() + kFrameHeaderLength, frame.end());
}

// The octets run from 0xf0 to 0xff, all different, so a swapped or lost octet cannot go unnoticed
// in a round trip.
SocketAddress ipv6(std::uint16_t port) {
    Ipv6 ip;
    for (std::size_t i = 0; i < ip.octets.size(); ++i) {
        ip.octets[i] = static_cast<std::uint8_t>(0xf0 + i);
    }
    return SocketAddress{ip, port, 0, 0};
}

// One message of every kind, with fields away from their defaults.
std::vector<NetworkMessage> one_of_each_kind() {
    auto block = testing::sample_block(7, 10);
    auto tx = block.transactions.front();
    // One item of each inventory type, so that the three lists below cover all the type values the
    // decoder accepts.
    std::vector<InvItem> items = {{InvType::transaction, hash_of(1)},
                                  {InvType::block, hash_of(2)},
                                  {InvType::block_header, hash_of(3)}};
    return {
        message::Version{VersionMessage{1, "talyx-dev-1", 42, 7, 99, "agent/1"}},
        message::VerAck{},
        message::Ping{5},
        message::Pong{1'000'000'000'000},
        message::GetTip{},
        message::Tip{TipMessage{hash_of(4), 70'000}},
        message::GetBlock{hash_of(5)},
        message::Block{block},
        message::Tx{tx},
        message::GetPeers{},
        message::Peers{{testing::ipv4(10, 0, 0, 1, 9000), ipv6(80)}},
        message::Inv{items},
        message::GetData{items},
        message::NotFound{items},
        message::GetHeaders{hash_of(6), 2000},
        message::Headers{{block.header, block.header}},
        message::FeeFilter{300},
        message::Reject{std::string(64, 'a'), 66, "fee too low"},
        message::ChatMessage{ChatMessagePayload{"alice", "tx1abc", "hi \xc3\xa9", 17, 18, {1, 2}}},
        message::ChatBan{ChatBanPayload{"tx1bad", "spam", 19, "tx1voter", {3, 4, 5}}},
        message::UsernameAnnounce{UsernameAnnouncePayload{"bob", "tx1bob", hash_of(8).bytes, 20}},
        message::CompactBlock{CompactBlockMsg{block.header, 21, {{1, 2, 3, 4, 5, 6}}, {{300, tx}}}},
        message::GetBlockTxns{GetBlockTxnsMsg{hash_of(9), {0, 300, 65535}}},
        message::BlockTxns{BlockTxnsMsg{hash_of(10), {tx, tx}}},
    };
}

TEST(MessageCodec, EveryKindRoundTripsUnderItsTypeByte) {
    auto messages = one_of_each_kind();
    std::set<std::size_t> kinds;
    for (const auto& message : messages) {
        auto frame = encode(message).value();
        // The type byte is the message's index(), so changing the order of the kinds changes the
        // wire format.
        EXPECT_EQ(frame[0], message.index()) << message_kind_name(message);
        EXPECT_EQ(decode(frame), message) << message_kind_name(message);
        kinds.insert(message.index());
    }
    // A new kind that is not added to one_of_each_kind fails here, which keeps the round trip
    // complete.
    EXPECT_EQ(kinds.size(), kMessageKinds);
}

TEST(MessageCodec, FramesOfTheWireExamples) {
    EXPECT_EQ(encode(message::VerAck{}), (Bytes{0x01, 0, 0, 0, 0}));
    EXPECT_EQ(encode(message::GetTip{}), (Bytes{0x04, 0, 0, 0, 0}));
    EXPECT_EQ(encode(message::GetPeers{}), (Bytes{0x09, 0, 0, 0, 0}));
    // Type 2, length 1 as 01 00 00 00, then the nonce in a single byte.
    EXPECT_EQ(encode(message::Ping{5}), (Bytes{0x02, 0x01, 0, 0, 0, 0x05}));
    // Integers vary in width: 5 takes one byte, while 1000, which is 0x03e8, takes the marker 0xfb
    // and then its two bytes, low one first.
    EXPECT_EQ(payload_of(message::Ping{1000}), (Bytes{0xfb, 0xe8, 0x03}));
}

TEST(MessageCodec, PayloadLayoutsOfTheWireExamples) {
    Hash256 h = hash_of(0x5a);
    Bytes block_item = concat({{0x01}, hash_field(h)});
    // One byte of type, one of hash length and 32 of hash make 34.
    EXPECT_EQ(block_item.size(), 34u);
    // A list starts with its count, here 1, and its items follow with nothing between them.
    EXPECT_EQ(payload_of(message::Inv{{{InvType::block, h}}}), concat({{0x01}, block_item}));
    EXPECT_EQ(payload_of(message::GetData{{{InvType::block, h}, {InvType::block, h}}}),
              concat({{0x02}, block_item, block_item}));

    Bytes get_headers = payload_of(message::GetHeaders{h, 2000});
    EXPECT_EQ(get_headers, concat({hash_field(h), {0xfb, 0xd0, 0x07}}));
    // GetHeaders and Tip have the same payload layout, so only the type byte in the header tells
    // them apart.
    EXPECT_EQ(get_headers, payload_of(message::Tip{TipMessage{h, 2000}}));

    // Count 1, then 0 for an IPv4 address, the four octets without a length, and port 9000, which
    // is 0x2328, behind its marker.
    EXPECT_EQ(payload_of(message::Peers{{testing::ipv4(1, 2, 3, 4, 9000)}}),
              (Bytes{0x01, 0x00, 1, 2, 3, 4, 0xfb, 0x28, 0x23}));
    Bytes v6 = payload_of(message::Peers{{ipv6(80)}});
    // After the count come one byte for the address kind, 16 octets and one byte for port 80,
    // which makes 18. That leaves no room for the last two fields of the IPv6 address, so they are
    // not sent.
    ASSERT_EQ(v6.size(), 1u + 18u);
    EXPECT_EQ(v6[1], 0x01);
    EXPECT_EQ(v6.back(), 0x50);

    // This 32-byte field is written bare, without the 0x20 that hash_field puts before a hash.
    EXPECT_EQ(payload_of(message::UsernameAnnounce{UsernameAnnouncePayload{"a", "b", h.bytes, 1}}),
              concat({{0x01, 'a', 0x01, 'b'}, Bytes(h.bytes.begin(), h.bytes.end()), {0x01}}));
}

TEST(MessageCodec, CompactBlockLayout) {
    BlockHeader header = testing::sample_block(1).header;
    Bytes header_bytes = primitives::encoding::encode_block_header(header);
    // The header goes in without a length. The three zeros are the 0 that follows it and the
    // counts of the two empty lists.
    Bytes empty = payload_of(message::CompactBlock{CompactBlockMsg{header, 0, {}, {}}});
    EXPECT_EQ(empty, concat({header_bytes, {0x00, 0x00, 0x00}}));

    Transaction tx;
    Bytes with_prefilled =
        payload_of(message::CompactBlock{CompactBlockMsg{header, 0, {}, {{300, tx}}}});
    // The last four bytes before the transaction are the count 1 and the index 300, or 0x012c,
    // written as 0xfb 0x2c 0x01.
    EXPECT_EQ(with_prefilled, concat({header_bytes,
                                      {0x00, 0x00, 0x01, 0xfb, 0x2c, 0x01},
                                      primitives::encoding::encode_transaction(tx)}));
}

struct DecodeCase {
    const char* name;
    Bytes input;
    std::string error;
};

TEST(MessageCodec, DecodeRefusesWithTheFirstFailingCheck) {
    // The announced length of 35 is one byte of count, one of type and 33 of hash field. The frame
    // is complete, so the bad type 3 is the only thing to object to.
    Bytes bad_inv = concat({{0x0b, 35, 0, 0, 0, 0x01, 0x03}, hash_field(hash_of(1))});
    // The rows fix the order of checks: at least five bytes, a known type, a length within the
    // limit, all announced bytes present, and only then the payload. Bytes 81 84 1e 00 announce
    // 2,000,001, one over the limit; with type 255 in front the type is reported, and with type 0
    // the length is, although no payload follows.
    std::vector<DecodeCase> cases = {
        {"empty", {}, "deserialization error: message too short"},
        {"four bytes", {0x01, 0x02, 0x03, 0x04}, "deserialization error: message too short"},
        {"type 24", {0x18, 0, 0, 0, 0}, "invalid message type: 24"},
        {"type before length", {0xff, 0x81, 0x84, 0x1e, 0x00}, "invalid message type: 255"},
        {"length before completeness",
         {0x00, 0x81, 0x84, 0x1e, 0x00},
         "message too large: 2000001 bytes"},
        {"announced byte missing",
         {0x02, 0x01, 0, 0, 0},
         "deserialization error: incomplete message"},
        {"empty ping payload",
         {0x02, 0, 0, 0, 0},
         "deserialization error: UnexpectedEnd { additional: 1 }"},
        {"inv type 3", bad_inv,
         "deserialization error: OtherString(\"invalid value: integer `3`, expected variant "
         "index 0 <= i < 3\")"},
        {"socket address index 2",
         {0x0a, 2, 0, 0, 0, 0x01, 0x02},
         "deserialization error: OtherString(\"invalid value: integer `2`, expected `V4` or "
         "`V6`\")"},
    };
    for (const auto& c : cases) {
        auto decoded = decode(c.input);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().message(), c.error) << c.name;
    }
    // The table compares texts; these two compare the error values, so the type number and the
    // length must be carried as data too.
    EXPECT_EQ(decode(Bytes{0x18, 0, 0, 0, 0}),
              std::unexpected(CodecError(codec_error::InvalidType{24})));
    EXPECT_EQ(decode(Bytes{0x00, 0x81, 0x84, 0x1e, 0x00}),
              std::unexpected(CodecError(codec_error::MessageTooLarge{2'000'001})));
}

TEST(MessageCodec, BytesAfterTheRecordOrTheFrameAreIgnored) {
    // VerAck announces three bytes and needs none, and the Ping below announces two and needs one,
    // so the surplus lies inside the payload. The loop then adds bytes behind the frame's
    // announced end.
    EXPECT_EQ(decode(Bytes{0x01, 0x03, 0, 0, 0, 0xaa, 0xbb, 0xcc}),
              NetworkMessage(message::VerAck{}));
    EXPECT_EQ(decode(Bytes{0x02, 0x02, 0, 0, 0, 0x05, 0xff}), NetworkMessage(message::Ping{5}));
    for (const auto& message : one_of_each_kind()) {
        auto frame = encode(message).value();
        frame.insert(frame.end(), {0x00, 0xff, 0x13});
        EXPECT_EQ(decode(frame), message) << message_kind_name(message);
    }
}

// A chat signature sized so that the payload is `payload_size` bytes: five one-byte fields and
// the signature's 5-byte length prefix come before it.
NetworkMessage chat_of_payload_size(std::size_t payload_size) {
    ChatMessagePayload payload;
    // The size must be at least 10, or the unsigned subtraction wraps. The sum also holds only for
    // signatures long enough to need the 5-byte prefix; short lists are counted in a single byte.
    payload.signature.assign(payload_size - 10, 0x42);
    return message::ChatMessage{payload};
}

TEST(MessageCodec, PayloadLimitIsTwoMillionBytes) {
    auto largest = chat_of_payload_size(kMaxPayloadSize);
    auto frame = encode(largest);
    ASSERT_TRUE(frame);
    // The limit covers the payload alone; the header comes on top of it.
    EXPECT_EQ(frame->size(), kMaxPayloadSize + kFrameHeaderLength);
    EXPECT_EQ(decode(*frame), largest);

    // The encoder applies the same limit as the decoder, so one byte more is refused before it
    // could be sent.
    EXPECT_EQ(encode(chat_of_payload_size(kMaxPayloadSize + 1)),
              std::unexpected(CodecError(codec_error::MessageTooLarge{kMaxPayloadSize + 1})));
}

TEST(MessageCodec, MessagesHaveADiagnosticForm) {
    EXPECT_EQ(runtime::debug::to_string(NetworkMessage(message::Ping{5})), "Ping { nonce: 5 }");
    EXPECT_EQ(
        runtime::debug::to_string(NetworkMessage(message::Peers{{testing::ipv4(1, 2, 3, 4, 80)}})),
        "Peers { addresses: [1.2.3.4:80] }");
    EXPECT_EQ(runtime::debug::to_string(NetworkMessage(message::VerAck{})), "VerAck");
}

TEST(MessageCodec, NewVersionCarriesOnlyNetworkAndHeight) {
    // The protocol number 1 is filled in by new_version, and the fields after the height stay zero
    // or empty.
    EXPECT_EQ(new_version("talyx-test-1", 12),
              NetworkMessage(message::Version{VersionMessage{1, "talyx-test-1", 12, 0, 0, ""}}));
}

}  // namespace
}  // namespace talyx::node::network
