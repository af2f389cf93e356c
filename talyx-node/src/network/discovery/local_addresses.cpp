#include <algorithm>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <talyx/node/network/interface_addresses.hpp>

namespace talyx::node::network {

std::vector<IpAddress> read_interface_addresses() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return {};
    }
    std::vector<IpAddress> addresses;
    for (auto* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs may report an interface without an address, so the pointer is tested before
        // sa_family is read.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        if (entry->ifa_addr->sa_family == AF_INET) {
            Ipv4 ip;
            std::memcpy(ip.octets.data(),
                        &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
            addresses.emplace_back(ip);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            Ipv6 ip;
            std::memcpy(ip.octets.data(),
                        &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
            addresses.emplace_back(ip);
        }
    }
    freeifaddrs(interfaces);
    return addresses;
}

InterfaceAddresses::InterfaceAddresses(Source source, Clock clock)
    : source_(std::move(source)), clock_(std::move(clock)) {}

bool InterfaceAddresses::contains(const IpAddress& ip) {
    const IpAddress wanted = unmapped(ip);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // An empty list is cached like a full one and stands until the period has run out.
    if (!read_at_ || now - *read_at_ >= kRefreshPeriod) {
        addresses_ = source_();
        std::ranges::transform(addresses_, addresses_.begin(), unmapped);
        read_at_ = now;
    }
    return std::ranges::find(addresses_, wanted) != addresses_.end();
}

InterfaceAddresses& machine_interfaces() {
    static InterfaceAddresses interfaces;
    return interfaces;
}

}  // namespace talyx::node::network
