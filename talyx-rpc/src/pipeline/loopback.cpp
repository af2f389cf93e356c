/*
 * Decides whether a socket address or a Host header value means this machine. Addresses first lose
 * any IPv4-in-IPv6 mapping, so both spellings of one address get the same verdict. Host text is
 * split into a name and a port, and both parts must pass.
 */
#include "pipeline/loopback.hpp"

#include <algorithm>

#include <talyx/runtime/ascii.hpp>

namespace talyx::rpc {

boost::asio::ip::address without_ipv4_mapping(const boost::asio::ip::address& address) {
    // The conversion below throws for an address that is not mapped, so the test has to come
    // first.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

bool is_loopback(const boost::asio::ip::address& address) {
    const auto plain = without_ipv4_mapping(address);
    if (plain.is_v4()) {
        return plain.to_v4().to_bytes()[0] == 127;
    }
    return plain.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = host.substr(0, close + 1);
        // "[::1]:8080" gives the name "[::1]" and leaves ":8080" in host for the port check.
        host.remove_prefix(close + 1);
    } else {
        const auto colon = host.find(':');
        name = host.substr(0, colon);
        host = colon == std::string_view::npos ? std::string_view{} : host.substr(colon);
    }
    // A bare name may end here, but "localhost:" is refused: a colon needs one to five digits
    // after it.
    if (!host.empty()) {
        const auto port = host.substr(1);
        const bool digits =
            host.front() == ':' && !port.empty() && port.size() <= 5 &&
            std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (!digits) {
            return false;
        }
    }
    return runtime::ascii_lower(name) == "localhost" || name == "127.0.0.1" || name == "[::1]";
}

}  // namespace talyx::rpc
