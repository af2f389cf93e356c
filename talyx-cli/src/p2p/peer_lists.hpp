#pragma once

#include <talyx/node/network/address_allowance.hpp>
#include <talyx/node/network/message.hpp>
#include <talyx/node/network/socket_address.hpp>

#include "p2p/peer_service.hpp"

namespace talyx::cli::p2p {

// A Peers list from `peer`, learnt when it fits the connection's allowance and dropped whole
// otherwise. The discovery lock is taken per batch of addresses, so that a list never keeps the
// other connections' threads waiting for long.
void take_peer_list(const node::network::message::Peers& list,
                    const node::network::SocketAddress& peer,
                    const node::network::SocketAddress& listen_address, SharedDiscovery& discovery,
                    node::network::AddressAllowance& allowance);

}  // namespace talyx::cli::p2p
