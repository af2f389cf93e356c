#pragma once

#include <cstddef>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace talyx::rpc {

// Fixes the kernel's send buffer of a connection at `bytes`, instead of letting it grow.
void size_send_buffer(boost::asio::ip::tcp::socket& socket, int bytes);

// Closes with a reset: what is still queued for the client is dropped at once instead of being
// held by the kernel for a client that does not read it.
void reset_connection(boost::asio::ip::tcp::socket& socket);

// True once the client has closed its side (or the connection failed) with nothing left to read.
bool peer_closed(boost::asio::ip::tcp::socket& socket);

// The bytes written to the socket that the kernel has not sent yet, when it tells.
std::optional<std::size_t> unsent_bytes(boost::asio::ip::tcp::socket& socket);

}  // namespace talyx::rpc
