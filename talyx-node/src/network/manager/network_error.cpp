/*
 * Builds the texts of four peer errors: the lookup errors name the id of the peer they concern,
 * and the limit errors state the maximum they were created with.
 */
#include <fmt/format.h>

#include <talyx/node/network/network_error.hpp>

namespace talyx::node::network::network_error {

std::string PeerNotFound::message() const {
    return "peer not found: " + to_string(id);
}

std::string PeerNotReady::message() const {
    return "peer not ready: " + to_string(id);
}

std::string SubnetLimitReached::message() const {
    return fmt::format("subnet peer limit reached (max {} peers per /24 subnet)", limit);
}

std::string InboundLimitReached::message() const {
    return fmt::format("inbound peer limit reached (max {} peers)", limit);
}

}  // namespace talyx::node::network::network_error
