#pragma once

// The node's community chat: it judges chat messages, ban votes and username claims from peers
// and from the local HTTP interface by one set of rules, keeps the recent accepted messages in
// memory and bans an address for a day when three voters agree within a minute. Every map is
// bounded, whatever peers send.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <talyx/node/monotonic_source.hpp>
#include <talyx/node/network/message.hpp>
#include <talyx/node/network/peer.hpp>
#include <talyx/primitives/keys.hpp>

namespace talyx::node::community {

using Instant = runtime::MonotonicClock::time_point;
// Where the service reads the wall clock, in UNIX seconds.
using WallSource = std::function<std::uint64_t()>;

// The peer connection a vote or claim came over, and its address: the connections of one subnet
// share the room they may take in the vote table and the username directory.
struct PeerSource {
    network::PeerId peer;
    network::IpAddress ip;
};

// Who cast a ban vote: a peer connection, or nothing for this node's own vote.
using VoteSource = std::optional<PeerSource>;

struct StoredChatMessage {
    std::string username;
    std::string sender_address;
    std::string text;
    std::vector<std::uint8_t> signature;
    std::uint64_t timestamp = 0;
    std::uint64_t nonce = 0;
    Instant received_at;
};

// How much the maps hold at most; tests lower them.
struct CommunityLimits {
    std::size_t seen_nonces = 1'000'000;
    std::size_t vote_targets = 10'000;
    // Vote targets one connection may hold; the 133 peers a node admits at most fit in the table.
    std::size_t vote_targets_per_peer = 64;
    std::size_t bans = 10'000;
    std::size_t usernames = 100'000;
    // Username claims recorded per connection, and per subnet, in an hour.
    std::size_t claims_per_peer = 100;
    std::size_t claims_per_subnet = 400;
};

class CommunityService {
  public:
    static constexpr std::uint64_t kMaxFutureSkewSecs = 300;
    static constexpr std::uint64_t kMaxMessageAgeSecs = 3600;
    static constexpr std::size_t kMaxTextBytes = 512;
    static constexpr std::size_t kMaxStoredMessages = 500;
    static constexpr std::uint64_t kMaxVoteFutureSkewSecs = 60;
    static constexpr std::chrono::seconds kVoteWindow{60};
    static constexpr std::size_t kBanConsensusVoters = 3;
    static constexpr std::chrono::seconds kBanDuration{86'400};
    static constexpr std::chrono::seconds kNonceLifetime{3600};
    static constexpr std::size_t kMaxUsernameBytes = 32;
    static constexpr std::size_t kLogAddressPrefixBytes = 16;
    static constexpr std::size_t kNewMessageChannelCapacity = 256;
    // Longest field a message, vote or claim may carry; anything longer is dropped first.
    static constexpr std::size_t kMaxAddressBytes = 75;
    static constexpr std::size_t kMaxSignatureBytes = primitives::Signature::kLength;
    static constexpr std::size_t kMaxReasonBytes = 256;
    static constexpr std::chrono::seconds kFullDirectoryWarningInterval{60};
    static constexpr std::chrono::seconds kClaimAllowanceWindow{3600};

    static std::shared_ptr<CommunityService> create(MonotonicSource clock = runtime::monotonic_now,
                                                    WallSource wall = runtime::unix_seconds,
                                                    CommunityLimits limits = {});
    ~CommunityService();
    CommunityService(const CommunityService&) = delete;
    CommunityService& operator=(const CommunityService&) = delete;

    // True when the message was stored.
    boost::asio::awaitable<bool> accept_message(network::ChatMessagePayload message);
    // True when the vote was counted, whether or not it completed a ban.
    boost::asio::awaitable<bool> handle_ban_vote(network::ChatBanPayload vote, VoteSource source);
    // True when the address's username was recorded for the first time or changed; a source
    // past its hourly allowance has its claims refused.
    boost::asio::awaitable<bool> handle_username_announce(network::UsernameAnnouncePayload claim,
                                                          PeerSource source);

    // The newest min(limit, stored) messages, newest first.
    boost::asio::awaitable<std::vector<StoredChatMessage>> recent_messages(std::uint64_t limit);
    boost::asio::awaitable<std::optional<std::string>> lookup_username(std::string address);
    boost::asio::awaitable<bool> is_banned(const std::string& address);

  private:
    struct Parts;

    CommunityService(MonotonicSource clock, WallSource wall, CommunityLimits limits);

    boost::asio::awaitable<bool> check_and_record_nonce(std::uint64_t nonce);
    boost::asio::awaitable<void> store(network::ChatMessagePayload message);
    boost::asio::awaitable<void> apply_ban(const std::string& target, Instant until);

    MonotonicSource clock_;
    WallSource wall_;
    CommunityLimits limits_;
    std::unique_ptr<Parts> parts_;
};

}  // namespace talyx::node::community
