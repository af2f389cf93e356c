#pragma once

#include <string>
#include <variant>

#include <talyx/node/network/network_error.hpp>
#include <talyx/node/network/transport_error.hpp>

namespace talyx::cli::p2p {

// Why a connection's driver gave up early; shown with the inner error's own text.
struct DriveError {
    std::variant<node::network::NetworkError, node::network::TransportError> error;

    std::string message() const;
    void debug_write(std::string& out) const;
};

}  // namespace talyx::cli::p2p
