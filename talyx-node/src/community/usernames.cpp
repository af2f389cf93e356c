// The username directory: first come, first served, never given up, and filled by each source
// only at its hourly allowance.

#include <algorithm>

#include <talyx/runtime/log.hpp>

#include "community/service_parts.hpp"

namespace talyx::node::community {

namespace {

using boost::asio::awaitable;

// Compares against ASCII ranges, so the answer depends on no locale and any byte of a multibyte
// character is refused.
bool valid_username(std::string_view name) {
    return !name.empty() && name.size() <= CommunityService::kMaxUsernameBytes &&
           std::ranges::all_of(name, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
           });
}

}  // namespace

awaitable<bool> CommunityService::handle_username_announce(network::UsernameAnnouncePayload claim,
                                                           PeerSource source) {
    if (claim.address.size() > kMaxAddressBytes || !valid_username(claim.username)) {
        co_return false;
    }
    // Set under the locks but read after their scope ends, so the warning is logged with both
    // released.
    bool warn_full = false;
    {
        // Both locks are held until the claim is settled, so the two maps change together. They
        // are taken in the order service_parts.hpp lays down.
        auto by_address = co_await parts_->username_by_address.write();
        auto owners = co_await parts_->address_by_username.write();
        auto owner = owners->addresses.find(claim.username);
        if (owner != owners->addresses.end() && owner->second != claim.address) {
            co_return false;
        }
        auto held = by_address->find(claim.address);
        // Repeating the current claim changes nothing and returns before any allowance is spent.
        if (held != by_address->end() && held->second == claim.username) {
            co_return false;
        }
        const Instant now = clock_();
        // A name the address already owns passes even when the directory is full, as it adds no
        // key.
        if (owner != owners->addresses.end() || owners->addresses.size() < limits_.usernames) {
            if (!owners->allowance.take(source, now)) {
                co_return false;
            }
            (*by_address)[claim.address] = claim.username;
            // The address's earlier names stay owned by it. If the holder of "ann" claims "bob",
            // both names map to that address, while lookup_username gives "bob".
            owners->addresses[claim.username] = claim.address;
            co_return true;
        }
        // Names are never given up, so a full directory refuses every new one.
        warn_full = !owners->full_warned_at ||
                    now - *owners->full_warned_at >= kFullDirectoryWarningInterval;
        if (warn_full) {
            owners->full_warned_at = now;
        }
    }
    if (warn_full) {
        TALYX_WARN(kCommunityTarget, "USERNAME_DIRECTORY_FULL: claim refused");
    }
    co_return false;
}

awaitable<std::optional<std::string>> CommunityService::lookup_username(std::string address) {
    auto by_address = co_await parts_->username_by_address.read();
    auto found = by_address->find(address);
    if (found == by_address->end()) {
        co_return std::nullopt;
    }
    co_return found->second;
}

}  // namespace talyx::node::community
