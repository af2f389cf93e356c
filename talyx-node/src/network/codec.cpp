/*
 * Turns network messages into frames and back. A frame is one type byte, four length bytes and the
 * payload, whose own layout is left to the payload reader and writer. Both directions apply the
 * same kMaxPayloadSize, and decode checks the header before it reads the payload.
 */
#include <fmt/format.h>

#include <talyx/node/network/codec.hpp>

#include "payload.hpp"

namespace talyx::node::network {

namespace codec_error {

std::string MessageTooLarge::message() const {
    return fmt::format("message too large: {} bytes", length);
}

std::string InvalidType::message() const {
    return fmt::format("invalid message type: {}", type);
}

}  // namespace codec_error

// The length is little-endian after the type byte: 10 01 00 00 in hex gives 16 + 256 = 272. The
// header must hold at least five bytes, which is not checked here.
std::size_t announced_payload_length(std::span<const std::uint8_t> header) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        length |= static_cast<std::size_t>(header[1 + i]) << (8 * i);
    }
    return length;
}

std::expected<FrameBytes, CodecError> encode(const NetworkMessage& message) {
    // The header's room is kept ahead of the payload so the frame is built in its final buffer.
    FrameBytes frame(kFrameHeaderLength);
    payload::Writer writer(frame);
    payload::write(writer, message);
    std::size_t length = frame.size() - kFrameHeaderLength;
    // The length is known only once the payload is written, so the limit is tested afterwards and
    // the header filled in last.
    if (length > kMaxPayloadSize) {
        return std::unexpected(codec_error::MessageTooLarge{length});
    }
    frame[0] = message_type(message);
    for (std::size_t i = 0; i < 4; ++i) {
        frame[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return frame;
}

std::expected<SharedFrame, CodecError> encode_shared(const NetworkMessage& message) {
    TALYX_TRY(FrameBytes frame, encode(message));
    return std::make_shared<const FrameBytes>(std::move(frame));
}

std::expected<NetworkMessage, CodecError> decode(std::span<const std::uint8_t> input) {
    if (input.size() < kFrameHeaderLength) {
        return std::unexpected(codec_error::Deserialization{"message too short"});
    }
    std::uint8_t type = input[0];
    if (type >= kMessageKinds) {
        return std::unexpected(codec_error::InvalidType{type});
    }
    std::size_t length = announced_payload_length(input);
    if (length > kMaxPayloadSize) {
        return std::unexpected(codec_error::MessageTooLarge{length});
    }
    // The first check ensures this subtraction cannot wrap.
    if (input.size() - kFrameHeaderLength < length) {
        return std::unexpected(codec_error::Deserialization{"incomplete message"});
    }
    // The reader sees just the announced bytes; input beyond them is ignored.
    payload::Reader reader(input.subspan(kFrameHeaderLength, length));
    auto message = payload::read(type, reader);
    if (!message) {
        return std::unexpected(codec_error::Deserialization{message.error().message()});
    }
    return std::move(*message);
}

}  // namespace talyx::node::network
