/*
 * Turns seed endpoints given as text into socket addresses and supplies the built-in endpoints for
 * each network. parse_seed_addresses() accepts numeric addresses alone, while resolve_seed_hosts()
 * also looks up host names. Both leave out entries they cannot use instead of failing, so the
 * result may be shorter than the input or empty.
 */
#include <charconv>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fmt/format.h>

#include <talyx/node/network/seeds.hpp>
#include <talyx/node/network/socket_address_text.hpp>
#include <talyx/node/network/socket_connection.hpp>

namespace talyx::node::network {
namespace {

bool valid_port(std::string_view text) {
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops quietly at the first non-digit, so "90a" is caught by the end check;
    // "70000" overflows the 16 bits and is caught by the error.
    return !text.empty() && error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::vector<SocketAddress> parse_seed_addresses(std::span<const std::string> seeds) {
    std::vector<SocketAddress> addresses;
    for (const auto& text : seeds) {
        if (auto address = parse_socket_address(text)) {
            addresses.push_back(*address);
        }
    }
    return addresses;
}

std::vector<std::string> builtin_seed_endpoints(primitives::NetworkKind network) {
    if (network != primitives::NetworkKind::mainnet) {
        return {"localhost:9000"};
    }
    std::vector<std::string> endpoints{"127.0.0.1:9000"};
    for (int i = 1; i <= 6; ++i) {
        endpoints.push_back(fmt::format("seed{}.talyx.network:9000", i));
    }
    return endpoints;
}

std::vector<SocketAddress> resolve_seed_hosts(std::span<const std::string> endpoints) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::resolver resolver(context);
    std::vector<SocketAddress> addresses;
    for (const auto& text : endpoints) {
        // Numeric addresses are taken first, which spares them a lookup and keeps the colons of a
        // bracketed IPv6 address away from the split below.
        if (auto numeric = parse_socket_address(text)) {
            addresses.push_back(*numeric);
            continue;
        }
        auto colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0 || !valid_port(text.substr(colon + 1))) {
            continue;
        }
        boost::system::error_code error;
        // This call blocks until the lookup ends. With an error code passed in, a failed name
        // costs its own entry and the loop goes on.
        auto results = resolver.resolve(text.substr(0, colon), text.substr(colon + 1),
                                        boost::asio::ip::tcp::resolver::numeric_service, error);
        if (error) {
            continue;
        }
        for (const auto& entry : results) {
            addresses.push_back(to_socket_address(entry.endpoint()));
        }
    }
    return addresses;
}

}  // namespace talyx::node::network
