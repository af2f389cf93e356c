/*
 * Checks the path a peer address takes into the node: from text to a socket address, from seed
 * lists to usable endpoints, and from addresses offered by others into the bounded set that peer
 * discovery keeps. Addresses that cannot be dialled or that lead back to this node are filtered
 * out on the way, the latter judged against the listen address and the machine's interfaces. An
 * allowance limits how many addresses may be taken over time. Tests that depend on time or on
 * interface lists pass in lambdas over local variables, so changing a local moves the clock or the
 * list.
 */
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <talyx/node/network/address_allowance.hpp>
#include <talyx/node/network/peer_discovery.hpp>
#include <talyx/node/network/seeds.hpp>
#include <talyx/node/network/socket_address_text.hpp>
#include <talyx/testing/network_support.hpp>

namespace talyx::node::network {
namespace {

using testing::ipv4;

// Folds success and failure into one string so that a table row can state either. The scope is
// appended by hand because to_string leaves it out: "[fe80::1%3]:80" gives "[fe80::1]:80 scope 3".
std::string parsed(std::string_view text) {
    auto address = parse_socket_address(text);
    if (!address) {
        return address.error().message();
    }
    return to_string(*address) +
           (address->scope_id ? " scope " + std::to_string(address->scope_id) : std::string());
}

TEST(ParseSocketAddress, AcceptsOnlyNumericAddressesWithAPort) {
    struct Case {
        std::string_view text;
        std::string_view result;
    };
    // Every refusal must carry exactly this message, so rewording the parser's error breaks the
    // table.
    const std::string_view invalid = "invalid socket address syntax";
    // Port 0 and the unspecified address parse, since their usefulness is judged later, by
    // learn(). IPv6 needs brackets, as the last colon of "::1:9000" could belong to the address,
    // and a scope must be a number, not an interface name. Leading zeros, surrounding spaces and
    // ports above 65535 are refused rather than tidied up.
    const Case cases[] = {
        {"10.0.0.1:9000", "10.0.0.1:9000"},
        {"0.0.0.0:0", "0.0.0.0:0"},
        {"255.255.255.255:65535", "255.255.255.255:65535"},
        {"[::1]:9000", "[::1]:9000"},
        {"[fe80::1%3]:80", "[fe80::1]:80 scope 3"},
        {"[::ffff:1.2.3.4]:1", "[::ffff:1.2.3.4]:1"},
        {"localhost:9000", invalid},
        {"seed1.talyx.network:9000", invalid},
        {"10.0.0.1", invalid},
        {"10.0.0.1:", invalid},
        {"10.0.0.1:65536", invalid},
        {"10.0.0.1:-1", invalid},
        {"10.0.0.256:1", invalid},
        {"10.0.0.01:1", invalid},
        {"10.0.0:1", invalid},
        {"10.0.0.1.5:1", invalid},
        {" 10.0.0.1:1", invalid},
        {"10.0.0.1:1 ", invalid},
        {"::1:9000", invalid},
        {"[::1]", invalid},
        {"[fe80::1%eth0]:80", invalid},
        {"[fe80::1%]:80", invalid},
        {"[10.0.0.1]:80", invalid},
        {"", invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parsed(c.text), c.result) << c.text;
    }
}

TEST(Seeds, ParseKeepsNumericAddressesInOrder) {
    // The host name and the unbracketed "::1:3" drop out without stopping the rest, and the
    // repeated first seed is kept, so five texts give three addresses.
    const std::vector<std::string> seeds{"10.0.0.2:1", "host.example:9000", "[::1]:2", "::1:3",
                                         "10.0.0.2:1"};
    auto addresses = parse_seed_addresses(seeds);
    ASSERT_EQ(addresses.size(), 3u);
    EXPECT_EQ(to_string(addresses[0]), "10.0.0.2:1");
    EXPECT_EQ(to_string(addresses[1]), "[::1]:2");
    EXPECT_EQ(addresses[2], addresses[0]);
}

TEST(Seeds, BuiltInEndpointsPerNetwork) {
    auto mainnet = builtin_seed_endpoints(primitives::NetworkKind::mainnet);
    ASSERT_EQ(mainnet.size(), 7u);
    EXPECT_EQ(mainnet.front(), "127.0.0.1:9000");
    EXPECT_EQ(mainnet.back(), "seed6.talyx.network:9000");
    // These are names, which parse_socket_address refuses; they become addresses only through
    // resolve_seed_hosts.
    EXPECT_EQ(builtin_seed_endpoints(primitives::NetworkKind::devnet),
              std::vector<std::string>{"localhost:9000"});
    EXPECT_EQ(builtin_seed_endpoints(primitives::NetworkKind::testnet),
              std::vector<std::string>{"localhost:9000"});
}

TEST(Seeds, ResolveTakesNumericTextsAndLocalhostAndDropsTheRest) {
    const std::vector<std::string> endpoints{"localhost:", "localhost", "localhost:x", "10.0.0.3:7",
                                             "localhost:9000"};
    auto addresses = resolve_seed_hosts(endpoints);
    ASSERT_GE(addresses.size(), 2u);
    EXPECT_EQ(to_string(addresses[0]), "10.0.0.3:7");
    for (std::size_t i = 1; i < addresses.size(); ++i) {
        EXPECT_EQ(addresses[i].port, 9000);
    }
    // In turn: no port, a port above 65535, an empty host and a negative port.
    const std::vector<std::string> failing{"localhost", "localhost:99999", ":1", "localhost:-1"};
    EXPECT_TRUE(resolve_seed_hosts(failing).empty());
}

TEST(PeerDiscovery, PassTimingFollowsTheWallClock) {
    // The lambda holds a reference to this variable, so each change below is what the next call to
    // should_discover() sees.
    std::uint64_t now = 1'000'000;
    PeerDiscovery discovery({}, [&] { return now; });
    EXPECT_TRUE(discovery.should_discover());
    discovery.mark_discovery();
    // The pass becomes due at exactly 300 seconds after the last mark: 299 is too early, one more
    // is enough.
    now += 299;
    EXPECT_FALSE(discovery.should_discover());
    now += 1;
    EXPECT_TRUE(discovery.should_discover());
    discovery.mark_discovery();
    now -= 10;  // the clock stepped back
    // A clock behind the last mark makes a pass due at once; otherwise discovery would stall until
    // the clock caught up.
    EXPECT_TRUE(discovery.should_discover());
}

TEST(PeerDiscovery, KnownSetStartsEmptyAndIgnoresRepeats) {
    // Seeds are held apart from the known set and keep their repeats, while the known set drops
    // them.
    PeerDiscovery discovery({ipv4(10, 0, 0, 1, 9000), ipv4(10, 0, 0, 1, 9000)});
    EXPECT_EQ(discovery.seed_addresses().size(), 2u);
    EXPECT_TRUE(discovery.known_addresses().empty());
    discovery.add_address(ipv4(10, 0, 0, 2, 1));
    discovery.add_address(ipv4(10, 0, 0, 2, 1));
    EXPECT_EQ(discovery.known_addresses(), std::vector{ipv4(10, 0, 0, 2, 1)});
}

TEST(PeerDiscovery, KnownSetEvictsTheOldest) {
    PeerDiscovery discovery({});
    // Adds one address more than fits, so port 1 is pushed out and port 2 becomes the oldest. The
    // counter has 16 bits: kMaxKnown + 1 must stay below 65535 or the loop never ends.
    for (std::uint16_t port = 1; port <= PeerDiscovery::kMaxKnown + 1; ++port) {
        discovery.add_address(ipv4(10, 0, 0, 1, port));
    }
    auto known = discovery.known_addresses();
    ASSERT_EQ(known.size(), PeerDiscovery::kMaxKnown);
    EXPECT_EQ(known.front(), ipv4(10, 0, 0, 1, 2));
    // The evicted address can be learnt again.
    discovery.add_address(ipv4(10, 0, 0, 1, 1));
    // It returns as the newest entry, at the back. This fails if eviction leaves the address
    // marked as already known.
    EXPECT_EQ(discovery.known_addresses().back(), ipv4(10, 0, 0, 1, 1));
}

TEST(PeerDiscovery, LearnSkipsUnusableAndOwnAddresses) {
    const auto listen = ipv4(0, 0, 0, 0, 9000);
    const std::vector<SocketAddress> offered{
        ipv4(10, 0, 0, 1, 9000),   // kept
        ipv4(0, 0, 0, 0, 9001),    // unspecified
        ipv4(224, 0, 0, 1, 9000),  // multicast
        ipv4(10, 0, 0, 2, 0),      // port 0
        ipv4(127, 0, 0, 1, 9000),  // ourselves over loopback
        ipv4(127, 0, 0, 1, 9001),  // another node on this machine: kept
        SocketAddress{Ipv6{{0xff, 2}}, 9000, 0, 0},
    };
    PeerDiscovery discovery({});
    discovery.learn(offered, listen);
    EXPECT_EQ(discovery.known_addresses(),
              (std::vector{ipv4(10, 0, 0, 1, 9000), ipv4(127, 0, 0, 1, 9001)}));
}

TEST(PeerDiscovery, LearnTakesAtMostTheMessageLimit) {
    // 1500 distinct addresses, which must exceed kMaxPerMessage for the cut to show. None equals
    // the listen address, so only the limit can reduce the count.
    std::vector<SocketAddress> offered;
    for (std::uint16_t port = 1; port <= 1500; ++port) {
        offered.push_back(ipv4(10, 0, 0, 1, port));
    }
    PeerDiscovery discovery({});
    discovery.learn(offered, ipv4(127, 0, 0, 1, 9000));
    EXPECT_EQ(discovery.known_addresses().size(), PeerDiscovery::kMaxPerMessage);
}

TEST(OwnEndpoint, SamePortOnLoopbackUnspecifiedOrTheListenAddress) {
    // With a specific listen address, loopback and the unspecified address still count as our own
    // on the same port, but a neighbouring address or another port does not.
    const auto listen = ipv4(192, 168, 1, 5, 9000);
    EXPECT_TRUE(is_own_endpoint(ipv4(192, 168, 1, 5, 9000), listen));
    EXPECT_TRUE(is_own_endpoint(ipv4(127, 0, 0, 1, 9000), listen));
    EXPECT_TRUE(is_own_endpoint(ipv4(0, 0, 0, 0, 9000), listen));
    EXPECT_TRUE(is_own_endpoint(
        SocketAddress{Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 9000, 0, 0}, listen));
    EXPECT_FALSE(is_own_endpoint(ipv4(127, 0, 0, 1, 9001), listen));
    EXPECT_FALSE(is_own_endpoint(ipv4(192, 168, 1, 6, 9000), listen));
}

// Builds the IPv4-mapped form ::ffff:a.b.c.d: ten zero bytes, two of 0xff, then the four IPv4
// octets.
SocketAddress mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                     std::uint16_t port) {
    return SocketAddress{Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d}}, port, 0, 0};
}

// A machine whose one interface besides loopback has 192.168.1.5; its list is never re-read here.
InterfaceAddresses fixed_interfaces() {
    return InterfaceAddresses(
        [] { return std::vector<IpAddress>{Ipv4{{127, 0, 0, 1}}, Ipv4{{192, 168, 1, 5}}}; });
}

// Each IPv4-mapped form is judged as the IPv4 address it carries.
TEST(OwnEndpoint, MappedAddressesAreJudgedAsTheirIpv4) {
    struct Case {
        SocketAddress address;
        SocketAddress listen;
        bool own;
        bool dialable;
    };
    const auto everywhere = ipv4(0, 0, 0, 0, 9000);
    const auto everywhere_v6 = SocketAddress{Ipv6{}, 9000, 0, 0};
    const Case cases[] = {
        {mapped(127, 0, 0, 1, 9000), everywhere, true, true},
        {mapped(127, 0, 0, 1, 9000), ipv4(10, 0, 0, 1, 9000), true, true},
        {mapped(127, 8, 0, 3, 9000), everywhere, true, true},
        {mapped(127, 0, 0, 1, 9001), everywhere, false, true},
        {mapped(0, 0, 0, 0, 9000), everywhere, true, false},
        {mapped(0, 0, 0, 0, 9001), everywhere, false, false},
        {mapped(224, 0, 0, 1, 9001), everywhere, false, false},
        {mapped(239, 255, 0, 1, 9001), everywhere, false, false},
        {mapped(10, 0, 0, 1, 9000), ipv4(10, 0, 0, 1, 9000), true, true},
        {ipv4(10, 0, 0, 1, 9000), mapped(10, 0, 0, 1, 9000), true, true},
        {mapped(10, 0, 0, 1, 9000), ipv4(10, 0, 0, 2, 9000), false, true},
        {mapped(192, 168, 1, 5, 9000), everywhere, true, true},
        {mapped(192, 168, 1, 5, 9000), everywhere_v6, true, true},
        {mapped(192, 168, 1, 5, 9000), mapped(0, 0, 0, 0, 9000), true, true},
        {mapped(192, 168, 1, 5, 9000), ipv4(10, 0, 0, 2, 9000), false, true},
        {mapped(192, 168, 1, 6, 9000), everywhere, false, true},
        // Plain forms keep their meaning.
        {ipv4(192, 168, 1, 5, 9000), everywhere_v6, true, true},
        {SocketAddress{Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 9000, 0, 0},
         everywhere, true, true},
        {SocketAddress{Ipv6{{0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}, 9001, 0, 0},
         everywhere, false, false},
        // Not an IPv4-mapped prefix: an ordinary IPv6 address.
        {SocketAddress{Ipv6{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xfe, 127, 0, 0, 1}}, 9000, 0, 0},
         everywhere, false, true},
    };
    auto interfaces = fixed_interfaces();
    for (const auto& c : cases) {
        EXPECT_EQ(is_own_endpoint(c.address, c.listen, interfaces), c.own)
            << to_string(c.address) << " listening on " << to_string(c.listen);
        EXPECT_EQ(is_dialable(c.address), c.dialable) << to_string(c.address);
    }
}

TEST(OwnEndpoint, InterfacesAreReadOncePerRefreshPeriodNotPerAddress) {
    int reads = 0;
    std::vector<IpAddress> listed{Ipv4{{192, 168, 1, 5}}};
    auto now = runtime::MonotonicClock::time_point{} + std::chrono::hours(1);
    // Both lambdas capture by reference, so later changes to listed and now reach this object;
    // reads counts how often the list is fetched.
    InterfaceAddresses interfaces(
        [&] {
            ++reads;
            return listed;
        },
        [&] { return now; });
    std::vector<SocketAddress> offered;
    offered.reserve(1000);
    for (std::uint16_t i = 0; i < 1000; ++i) {
        offered.push_back(ipv4(192, 168, static_cast<std::uint8_t>(i / 250),
                               static_cast<std::uint8_t>(i % 250 + 1), 9000));
    }
    PeerDiscovery discovery({});
    discovery.learn(offered, ipv4(0, 0, 0, 0, 9000), interfaces);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(discovery.known_addresses().size(), offered.size() - 1);

    // A new address of the machine counts once the list is read again.
    listed.push_back(Ipv4{{192, 168, 1, 6}});
    // One second short of the period the old list still answers, so the new address is unknown and
    // nothing is read.
    now += InterfaceAddresses::kRefreshPeriod - std::chrono::seconds(1);
    EXPECT_FALSE(interfaces.contains(Ipv4{{192, 168, 1, 6}}));
    EXPECT_EQ(reads, 1);
    now += std::chrono::seconds(1);
    EXPECT_TRUE(interfaces.contains(Ipv4{{192, 168, 1, 6}}));
    // The mapped form matches the IPv4 entry, and this lookup is served from the list just read,
    // leaving the count at two.
    EXPECT_TRUE(interfaces.contains(mapped(192, 168, 1, 6, 0).ip));
    EXPECT_EQ(reads, 2);
}

TEST(AddressAllowance, ListsOverWhatIsLeftAreDroppedWhole) {
    auto now = runtime::MonotonicClock::time_point{} + std::chrono::hours(1);
    AddressAllowance allowance([&] { return now; });
    // A refused list costs nothing. From a full burst, taking kBurst - 2 leaves 2; asking for 3 is
    // refused and still leaves 2; the next two calls use up one each.
    EXPECT_FALSE(allowance.take(AddressAllowance::kBurst + 1));
    EXPECT_TRUE(allowance.take(AddressAllowance::kBurst - 2));
    EXPECT_FALSE(allowance.take(3));
    EXPECT_TRUE(allowance.take(1));
    // An empty list costs one address, so a flood of them runs dry as well.
    EXPECT_TRUE(allowance.take(0));
    EXPECT_FALSE(allowance.take(0));
    EXPECT_FALSE(allowance.take(1));

    // Just short of three periods, two addresses have come back. The unfinished third period must
    // survive both calls below, since one second later it yields its address.
    now += AddressAllowance::kRefillPeriod * 3 - std::chrono::seconds(1);
    EXPECT_FALSE(allowance.take(3));
    EXPECT_TRUE(allowance.take(2));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(allowance.take(1));
    EXPECT_FALSE(allowance.take(1));

    // It fills up to the burst and no further.
    now += AddressAllowance::kRefillPeriod * AddressAllowance::kBurst * 5;
    // Five bursts' worth of time has passed, yet one more than the burst is refused, and the
    // refusal leaves the full burst to be taken next.
    EXPECT_FALSE(allowance.take(AddressAllowance::kBurst + 1));
    EXPECT_TRUE(allowance.take(AddressAllowance::kBurst));
    EXPECT_FALSE(allowance.take(1));
}

// The first IPv4 address of an interface other than loopback, if the machine has one.
std::optional<Ipv4> non_loopback_interface_address() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return std::nullopt;
    }
    std::optional<Ipv4> found;
    // Stops at the first match. An entry's address may be null, so that is tested before its
    // family is read.
    for (auto* entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            Ipv4 ip;
            std::memcpy(ip.octets.data(),
                        &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, 4);
            if (ip.octets[0] != 127) {
                found = ip;
            }
        }
    }
    freeifaddrs(interfaces);
    return found;
}

// Uses the overload without an interface list, so the machine's real interfaces are consulted;
// with only loopback present there is nothing to test and it is skipped.
TEST(OwnEndpoint, InterfaceAddressesAreOursWhenListeningEverywhere) {
    auto local = non_loopback_interface_address();
    if (!local) {
        GTEST_SKIP() << "no interface besides loopback";
    }
    const SocketAddress address{*local, 9000, 0, 0};
    EXPECT_TRUE(is_own_endpoint(address, ipv4(0, 0, 0, 0, 9000)));
    EXPECT_FALSE(is_own_endpoint(address, ipv4(0, 0, 0, 0, 9001)));
    // Listening on loopback alone, the node is not reached at the interface address, so the same
    // port there may belong to another process.
    EXPECT_FALSE(is_own_endpoint(address, ipv4(127, 0, 0, 1, 9000)));
}

}  // namespace
}  // namespace talyx::node::network
