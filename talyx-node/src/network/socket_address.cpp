#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <fmt/format.h>

#include <talyx/node/network/socket_address.hpp>

namespace talyx::node::network {

std::string to_string(const IpAddress& ip) {
    if (const auto* v4 = std::get_if<Ipv4>(&ip)) {
        return fmt::format("{}.{}.{}.{}", v4->octets[0], v4->octets[1], v4->octets[2],
                           v4->octets[3]);
    }
    return boost::asio::ip::address_v6(std::get<Ipv6>(ip).octets).to_string();
}

std::string to_string(const SocketAddress& address) {
    if (std::holds_alternative<Ipv4>(address.ip)) {
        return fmt::format("{}:{}", to_string(address.ip), address.port);
    }
    return fmt::format("[{}]:{}", to_string(address.ip), address.port);
}

void SocketAddress::debug_write(std::string& out) const {
    out += to_string(*this);
}

}  // namespace talyx::node::network
