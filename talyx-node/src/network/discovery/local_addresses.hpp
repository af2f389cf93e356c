#pragma once

#include <talyx/node/network/socket_address.hpp>

namespace talyx::node::network::detail {

// True when one of this machine's network interfaces has the address.
bool is_local_interface_address(const IpAddress& ip);

}  // namespace talyx::node::network::detail
