/*
 * Holds the record kept for one connection and the id it is looked up by. A record starts in state
 * connecting, with its id taken from the clock, and touch() renews its last_seen. The id orders,
 * compares and hashes by its single number, so it can key ordered and unordered containers alike.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/node/network/socket_address.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::node::network {

// Declared ahead so that to_string() can name it and debug_write(), defined inside the struct, can
// already find to_string().
struct PeerId;
// "PeerId(n)".
std::string to_string(PeerId id);

// Nanoseconds since the UNIX epoch when the record was made; unique within one table.
struct PeerId {
    // Nanoseconds, unlike the seconds in Peer: 1'700'000'000 s is 1'700'000'000'000'000'000 here,
    // and 64 bits last until about the year 2554.
    std::uint64_t value = 0;
    void debug_write(std::string& out) const { out += to_string(*this); }
    // Defaulting this also supplies ==, which hashed lookup needs.
    auto operator<=>(const PeerId&) const = default;
};

enum class PeerState : std::uint8_t { connecting, version_received, ready };

// "Connecting", "VersionReceived", "Ready".
std::string_view debug_variant_name(PeerState state);

struct Peer {
    static constexpr std::string_view debug_name = "Peer";

    PeerId id;
    SocketAddress address;
    bool is_outbound = false;
    PeerState state = PeerState::connecting;
    std::uint64_t connected_at = 0;  // UNIX seconds
    std::uint64_t last_seen = 0;     // UNIX seconds
    std::optional<std::string> network;
    std::optional<std::uint32_t> protocol_version;
    std::optional<std::uint32_t> best_height;

    // A record in state Connecting, its id taken from the clock.
    static Peer create(const SocketAddress& address, bool is_outbound);
    // Renews last_seen.
    void touch();

    // A new member must be added here by hand, while operator== picks it up by itself.
    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("id", id),
                          field("address", address),
                          field("is_outbound", is_outbound),
                          field("state", state),
                          field("connected_at", connected_at),
                          field("last_seen", last_seen),
                          field("network", network),
                          field("protocol_version", protocol_version),
                          field("best_height", best_height)};
    }

    // Compares last_seen too, so copies of one peer's record taken at different times may differ.
    bool operator==(const Peer&) const = default;
};

}  // namespace talyx::node::network

template <>
struct std::hash<talyx::node::network::PeerId> {
    std::size_t operator()(talyx::node::network::PeerId id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};
