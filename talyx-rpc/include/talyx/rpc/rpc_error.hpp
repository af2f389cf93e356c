#pragma once

#include <string>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::rpc {

namespace rpc_error {

// The listening socket could not be set up on the address.
struct Listen {
    static constexpr std::string_view debug_name = "Listen";
    std::string address;
    std::string reason;
    auto debug_values() const { return std::tie(address, reason); }
    std::string message() const { return "cannot listen on " + address + ": " + reason; }
    bool operator==(const Listen&) const = default;
};

TALYX_ERROR_TAG(Accept, "cannot accept connections: ");
using Accept = runtime::TextVariant<AcceptTag>;

}  // namespace rpc_error

// Why the HTTP server stopped serving.
struct RpcError : runtime::ErrorEnum<rpc_error::Listen, rpc_error::Accept> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::rpc
