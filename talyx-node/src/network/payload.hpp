#pragma once

#include <cstddef>
#include <expected>

#include <talyx/node/network/message.hpp>
#include <talyx/primitives/record/reader.hpp>
#include <talyx/primitives/record/writer.hpp>

namespace talyx::node::network::payload {

using primitives::record::Reader;
using primitives::record::RecordDecodeError;
using primitives::record::Writer;

// Writes the payload of the message's kind; kinds without payload write nothing.
void write(Writer& out, const NetworkMessage& message);

// Reads the payload of the kind numbered `type` (below kMessageKinds).
std::expected<NetworkMessage, RecordDecodeError> read(std::size_t type, Reader& in);

}  // namespace talyx::node::network::payload
