#include "local_addresses.hpp"

#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace talyx::node::network::detail {

bool is_local_interface_address(const IpAddress& ip) {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool found = false;
    for (auto* entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (const auto* v4 = std::get_if<Ipv4>(&ip); v4 && entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            found = std::memcmp(&address->sin_addr, v4->octets.data(), 4) == 0;
        } else if (const auto* v6 = std::get_if<Ipv6>(&ip);
                   v6 && entry->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            found = std::memcmp(&address->sin6_addr, v6->octets.data(), 16) == 0;
        }
    }
    freeifaddrs(interfaces);
    return found;
}

}  // namespace talyx::node::network::detail
