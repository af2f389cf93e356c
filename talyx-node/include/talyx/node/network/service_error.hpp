/*
 * Gathers the errors of four other parts and one failure of its own into a single sum type, so
 * that handling a message has one error type to return. Four alternatives pair a tag, which
 * carries the text prefix, with the error type they wrap; CheckpointMismatch is a plain struct, as
 * it holds a height and no inner error.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/node/network/codec.hpp>
#include <talyx/node/network/network_error.hpp>
#include <talyx/node/node_error.hpp>
#include <talyx/node/state_error.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::node::network {

namespace service_error {

// Must come before the alias below, which uses the NodeTag declared here.
TALYX_ERROR_TAG(Node, "node error: ");
using Node = runtime::WrappedVariant<NodeTag, NodeError>;

TALYX_ERROR_TAG(Network, "network error: ");
using Network = runtime::WrappedVariant<NetworkTag, NetworkError>;

TALYX_ERROR_TAG(Message, "message error: ");
using Message = runtime::WrappedVariant<MessageTag, CodecError>;

TALYX_ERROR_TAG(State, "state error: ");
using State = runtime::WrappedVariant<StateTag, StateError>;

struct CheckpointMismatch {
    static constexpr std::string_view debug_name = "CheckpointMismatch";
    std::uint32_t height = 0;
    // The tuple refers to height and does not copy it, so it must not outlive this object.
    auto debug_values() const { return std::tie(height); }
    std::string message() const;
    // Compares the height alone: two mismatches at height 500 are equal.
    bool operator==(const CheckpointMismatch&) const = default;
};

}  // namespace service_error

// The error of the network service's handling of one message.
struct ServiceError
    : runtime::ErrorEnum<service_error::Node, service_error::Network, service_error::Message,
                         service_error::State, service_error::CheckpointMismatch> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::node::network
