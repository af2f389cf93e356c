#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <talyx/node/network/message.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node::network {

// A frame: type byte, payload length (u32 little-endian), payload.
inline constexpr std::size_t kFrameHeaderLength = 5;
inline constexpr std::size_t kMaxPayloadSize = 2'000'000;

namespace codec_error {

struct MessageTooLarge {
    static constexpr std::string_view debug_name = "MessageTooLarge";
    std::size_t length = 0;
    auto debug_values() const { return std::tie(length); }
    std::string message() const;
    bool operator==(const MessageTooLarge&) const = default;
};

TALYX_ERROR_TAG(Serialization, "serialization error: ");
using Serialization = runtime::TextVariant<SerializationTag>;

TALYX_ERROR_TAG(Deserialization, "deserialization error: ");
using Deserialization = runtime::TextVariant<DeserializationTag>;

struct InvalidType {
    static constexpr std::string_view debug_name = "InvalidType";
    std::uint8_t type = 0;
    auto debug_values() const { return std::tie(type); }
    std::string message() const;
    bool operator==(const InvalidType&) const = default;
};

}  // namespace codec_error

struct CodecError : runtime::ErrorEnum<codec_error::MessageTooLarge, codec_error::Serialization,
                                       codec_error::Deserialization, codec_error::InvalidType> {
    using ErrorEnum::ErrorEnum;
};

using FrameBytes = std::vector<std::uint8_t>;
// An encoded frame that never changes again, so one encoding can sit in many peers' queues.
using SharedFrame = std::shared_ptr<const FrameBytes>;

// The payload length a frame header announces; `header` holds at least kFrameHeaderLength bytes.
std::size_t announced_payload_length(std::span<const std::uint8_t> header);

// The whole frame of the message. Fails with MessageTooLarge when the payload exceeds
// kMaxPayloadSize.
std::expected<FrameBytes, CodecError> encode(const NetworkMessage& message);
// The same, ready to be queued for any number of peers.
std::expected<SharedFrame, CodecError> encode_shared(const NetworkMessage& message);

// The message of the frame at the start of `input`; bytes after the frame are not looked at.
// Checks, first failure wins: header present, type known, length within the limit, frame
// complete, payload readable. Payload bytes after the record are ignored.
std::expected<NetworkMessage, CodecError> decode(std::span<const std::uint8_t> input);

}  // namespace talyx::node::network
