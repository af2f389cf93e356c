/*
 * Tests the chat service through its public calls, and the vote table and claim counter beneath it
 * directly. Chat wraps a service with two clocks that move only when a test advances them, so
 * limits of seconds, hours or a day are checked at the exact second without waiting. Coroutine
 * bodies run through run_async, and the table-driven tests build a new Chat for each case so that
 * no nonce, vote or ban carries over. Where a refusal is expected, a nearby accepted call often
 * shows which limit caused it.
 */
#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <talyx/node/community/community_service.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/fake_clock.hpp>
#include <talyx/testing/log_capture.hpp>

#include "community/ban_votes.hpp"
#include "community/claim_allowance.hpp"

namespace talyx::node::community {
namespace {

using boost::asio::awaitable;
using network::ChatBanPayload;
using network::ChatMessagePayload;
using network::Ipv4;
using network::PeerId;
using network::UsernameAnnouncePayload;
using std::chrono::seconds;

constexpr std::uint64_t kNow = 1'700'000'000;

// The search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Peer connection `peer` from the subnet 10.0.`subnet`.0.
PeerSource from(std::uint64_t peer, std::uint8_t subnet = 0) {
    // The last address byte keeps the low 8 bits of peer, so peer 100'000 ends in 160. The PeerId
    // keeps the full number, and large peers stay distinct by it even where addresses repeat.
    return PeerSource{PeerId{peer}, Ipv4{{10, 0, subnet, static_cast<std::uint8_t>(peer)}}};
}

// A service on clocks the test moves: the wall clock in UNIX seconds and the monotonic one.
struct Chat {
    // The wall clock callback captures this, so a Chat must stay where it was built. Its atomic
    // member already rules out copies and moves.
    explicit Chat(CommunityLimits limits = {})
        : service(
              CommunityService::create(clock.source(), [this] { return wall.load(); }, limits)) {}

    // Both clocks take the same step, so message timestamps and elapsed time stay in agreement.
    void advance(seconds step) {
        clock.advance(step);
        wall += static_cast<std::uint64_t>(step.count());
    }

    awaitable<bool> post(std::uint64_t nonce, std::string sender = "tlzalice",
                         std::string text = "hello", std::optional<std::uint64_t> at = {}) {
        // Without an explicit time the message carries the current wall time, so age plays no part
        // unless a test asks for it.
        co_return co_await service->accept_message(ChatMessagePayload{
            "alice", std::move(sender), std::move(text), at.value_or(wall), nonce, {1, 2, 3}});
    }

    awaitable<bool> vote(std::string target, std::string voter, VoteSource source,
                         std::optional<std::uint64_t> at = {}) {
        co_return co_await service->handle_ban_vote(
            ChatBanPayload{std::move(target), "spam", at.value_or(wall), std::move(voter), {}},
            source);
    }

    // Three distinct voters over three connections.
    awaitable<void> ban(const std::string& target) {
        // Each vote is expected to be accepted, so the target must have no live vote from voter1
        // to voter3 or from connections 1 to 3.
        for (std::uint64_t peer = 1; peer <= 3; ++peer) {
            EXPECT_TRUE(co_await vote(target, "voter" + std::to_string(peer), from(peer)));
        }
    }

    awaitable<bool> claim(std::string name, std::string address, PeerSource source = from(1)) {
        co_return co_await service->handle_username_announce(
            UsernameAnnouncePayload{std::move(name), std::move(address), {}, wall}, source);
    }

    // Asks for more than the 500 messages the store keeps, so the size returned is that of the
    // whole store.
    awaitable<std::size_t> stored() { co_return (co_await service->recent_messages(1000)).size(); }

    // The clocks are declared before the service because its construction uses clock.source();
    // they also outlive it on destruction.
    node::testing::FakeClock clock;
    std::atomic<std::uint64_t> wall{kNow};
    std::shared_ptr<CommunityService> service;
};

// Each case runs its setup, then posts one message and compares the answer. Time, length and
// repeat limits come as pairs, the last value accepted beside the first refused.
TEST(CommunityService, MessageRulesAtTheirBoundaries) {
    using Setup = std::function<awaitable<void>(Chat&)>;
    struct Case {
        std::string name;
        Setup setup;
        std::uint64_t nonce;
        std::string sender;
        std::string text;
        std::uint64_t timestamp;
        bool accepted;
    };
    const Setup nothing = [](Chat&) -> awaitable<void> { co_return; };
    std::string varied;
    // 64 rounds of 8 letters give exactly 512 bytes with no letter repeated in a row, so length
    // alone decides the two cases that use it.
    while (varied.size() < 512) {
        varied += "abcdefgh";
    }
    // Case is folded before repeats are counted: "nOoOoO" holds five o's in a row and is refused,
    // while "noooo" holds four and passes.
    const Case cases[] = {
        {"300 s ahead", nothing, 1, "a", "hi", kNow + 300, true},
        {"301 s ahead", nothing, 1, "a", "hi", kNow + 301, false},
        {"3600 s old", nothing, 1, "a", "hi", kNow - 3600, true},
        {"3601 s old", nothing, 1, "a", "hi", kNow - 3601, false},
        {"512 bytes", nothing, 1, "a", varied, kNow, true},
        {"513 bytes", nothing, 1, "a", varied + "a", kNow, false},
        {"four repeats", nothing, 1, "a", "noooo", kNow, true},
        {"five repeats of mixed case", nothing, 1, "a", "nOoOoO", kNow, false},
        {"five dotted capital I", nothing, 1, "a", "\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0\xC4\xB0", kNow,
         true},
        {"five capital sigmas", nothing, 1, "a", "\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3\xCE\xA3", kNow,
         true},
        {"banned phrase in any case", nothing, 1, "a", "a PUMP and DUMP plan", kNow, false},
        {"nonce reused by another sender",
         [](Chat& chat) -> awaitable<void> { EXPECT_TRUE(co_await chat.post(7, "b", "first")); }, 7,
         "a", "other text", kNow, false},
        {"nonce of a message refused for its length",
         [](Chat& chat) -> awaitable<void> {
             // A refused message still uses up its nonce, so the short text sent next under nonce
             // 7 is refused although nothing else is wrong with it.
             EXPECT_FALSE(co_await chat.post(7, "a", std::string(513, 'x')));
         },
         7, "a", "short", kNow, false},
        {"nonce of a message refused by moderation",
         [](Chat& chat) -> awaitable<void> { EXPECT_FALSE(co_await chat.post(7, "a", "zzzzzz")); },
         7, "a", "clean", kNow, false},
        {"nonce seen 3600 s ago",
         [](Chat& chat) -> awaitable<void> {
             // At exactly 3600 s the nonce is free again. The final message is stamped kNow +
             // 3600, so its own age cannot be what decides.
             EXPECT_TRUE(co_await chat.post(7));
             chat.advance(seconds(3600));
         },
         7, "a", "again", kNow + 3600, true},
        {"banned sender", [](Chat& chat) -> awaitable<void> { co_await chat.ban("a"); }, 1, "a",
         "hi", kNow, false},
        {"ban run out",
         [](Chat& chat) -> awaitable<void> {
             // A ban lasts 86'400 s and is over at that very second, not one later.
             co_await chat.ban("a");
             chat.advance(seconds(86'400));
         },
         1, "a", "hi", kNow + 86'400, true},
    };
    for (const auto& c : cases) {
        Chat chat;
        // The coroutine reaches its captures through this temporary lambda, which lives until the
        // end of the statement. run_async has to finish the coroutine within it, as it does by
        // returning the result.
        const bool accepted = talyx::testing::run_async([&]() -> awaitable<bool> {
            co_await c.setup(chat);
            co_return co_await chat.post(c.nonce, c.sender, c.text, c.timestamp);
        }());
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
}

TEST(CommunityService, StoreKeepsTheNewest500AndAgesOutOnlyOnTheNextStore) {
    Chat chat;
    talyx::testing::run_async([&]() -> awaitable<void> {
        for (std::uint64_t nonce = 1; nonce <= 501; ++nonce) {
            EXPECT_TRUE(co_await chat.post(nonce, "a", "m" + std::to_string(nonce)));
        }
        // With 501 messages for 500 places m1 is pushed out, and the list runs newest first from
        // m501 down to m2.
        auto newest = co_await chat.service->recent_messages(1000);
        EXPECT_EQ(newest.size(), 500u);
        EXPECT_EQ(newest.front().text, "m501");
        EXPECT_EQ(newest.back().text, "m2");
        EXPECT_EQ((co_await chat.service->recent_messages(0)).size(), 0u);
        EXPECT_EQ((co_await chat.service->recent_messages(2))[1].text, "m500");

        // Reading drops nothing, so 500 messages remain though all are past the age limit. The
        // next stored message clears them and is left alone.
        chat.advance(seconds(3601));
        EXPECT_EQ(co_await chat.stored(), 500u);
        EXPECT_TRUE(co_await chat.post(9999, "a", "late"));
        EXPECT_EQ(co_await chat.stored(), 1u);
    }());
}

TEST(CommunityService, ThreeSourcesBanAndPurgeOneSourceDoesNot) {
    talyx::testing::LogCapture log;
    Chat chat;
    talyx::testing::run_async([&]() -> awaitable<void> {
        // One message from the target and one from somebody else, to show later that a ban removes
        // just the target's.
        EXPECT_TRUE(co_await chat.post(1, "target", "mine"));
        EXPECT_TRUE(co_await chat.post(2, "bystander", "other"));

        // Invented voter names over one connection count once.
        EXPECT_TRUE(co_await chat.vote("target", "v1", from(1)));
        // The connection has already voted on this target, so a new voter name does not help.
        EXPECT_FALSE(co_await chat.vote("target", "v2", from(1)));
        EXPECT_FALSE(co_await chat.vote("target", "v3", from(1)));
        // The same voter over another connection is still the same voter.
        EXPECT_FALSE(co_await chat.vote("target", "v1", from(2)));
        // No peer votes as this node's moderator.
        EXPECT_FALSE(co_await chat.vote("target", "talyx-mind-local", from(3)));
        EXPECT_FALSE(co_await chat.service->is_banned("target"));
        EXPECT_EQ(co_await chat.stored(), 2u);

        // A vote may be stamped up to 60 s ahead. The refusal at 61 s uses up neither the voter
        // nor the connection, since the same pair is accepted on the next line.
        EXPECT_FALSE(co_await chat.vote("target", "v2", from(2), kNow + 61));
        EXPECT_TRUE(co_await chat.vote("target", "v2", from(2), kNow + 60));
        EXPECT_TRUE(co_await chat.vote("target", "v3", from(3)));
        EXPECT_TRUE(co_await chat.service->is_banned("target"));
        auto left = co_await chat.service->recent_messages(10);
        EXPECT_EQ(left.size(), 1u);
        // EXPECT_EQ does not stop the test, so the size is checked again before the element is
        // read.
        EXPECT_TRUE(left.size() == 1 && left[0].sender_address == "bystander");
        EXPECT_FALSE(co_await chat.post(3, "target", "after"));

        // A fourth voter bans again, for a day from its own vote.
        chat.advance(seconds(30));
        // At 30 s the first three votes are still live, so this one makes four and moves the end
        // of the ban from 86'400 s to 86'430 s.
        EXPECT_TRUE(co_await chat.vote("target", "v4", from(4)));
        // Brings the time to 86'420 s, past the end of the first ban and 10 s short of the renewed
        // one.
        chat.advance(seconds(86'400 - 10));
        EXPECT_TRUE(co_await chat.service->is_banned("target"));
    }());
    const std::string text = log.text();
    EXPECT_NE(text.find("CHAT_DROP: banned sender target"), std::string::npos);
    // One line for the third vote and one for the fourth, which renewed the ban.
    EXPECT_EQ(occurrences(text, "CHAT_BAN_CONSENSUS: target=target"), 2u);
}

TEST(CommunityService, VotesExpireAfterTheWindow) {
    Chat chat;
    talyx::testing::run_async([&]() -> awaitable<void> {
        EXPECT_TRUE(co_await chat.vote("t", "v1", from(1)));
        chat.advance(seconds(30));
        EXPECT_TRUE(co_await chat.vote("t", "v2", from(2)));
        chat.advance(seconds(30));
        // The first vote is 60 s old: gone, so the list holds two and nobody is banned.
        EXPECT_TRUE(co_await chat.vote("t", "v3", from(3)));
        EXPECT_FALSE(co_await chat.service->is_banned("t"));
        // And its voter may vote again.
        EXPECT_TRUE(co_await chat.vote("t", "v1", from(1)));
        // The list holds v2 from 30 s and v3 and v1 from 60 s, which makes the three a ban needs.
        EXPECT_TRUE(co_await chat.service->is_banned("t"));
    }());
}

TEST(CommunityService, ModerationVotesOnceAndNeverBansAlone) {
    Chat chat;
    talyx::testing::run_async([&]() -> awaitable<void> {
        // Each refused message could earn a vote from the node itself. Three votes would ban the
        // sender, so the check after them shows that the node counts once per target.
        EXPECT_FALSE(co_await chat.post(1, "rude", "aaaaaaa"));
        EXPECT_FALSE(co_await chat.post(2, "rude", "bbbbbbb"));
        EXPECT_FALSE(co_await chat.post(3, "rude", "ccccccc"));
        EXPECT_FALSE(co_await chat.service->is_banned("rude"));
        // This message is accepted and stored, which gives the ban below something to purge.
        EXPECT_TRUE(co_await chat.post(4, "rude", "sorry"));
        // The node's vote counts beside two from peers.
        EXPECT_TRUE(co_await chat.vote("rude", "p1", from(1)));
        EXPECT_TRUE(co_await chat.vote("rude", "p2", from(2)));
        EXPECT_TRUE(co_await chat.service->is_banned("rude"));
        EXPECT_EQ(co_await chat.stored(), 0u);
    }());
}

TEST(CommunityService, UsernameRules) {
    Chat chat;
    talyx::testing::run_async([&]() -> awaitable<void> {
        EXPECT_TRUE(co_await chat.claim("Alice_01", "A"));
        // A repeat of the current name is refused even for its holder, as is the same name for
        // another address.
        EXPECT_FALSE(co_await chat.claim("Alice_01", "A"));
        EXPECT_FALSE(co_await chat.claim("Alice_01", "B"));
        EXPECT_EQ(co_await chat.service->lookup_username("A"), "Alice_01");
        EXPECT_EQ(co_await chat.service->lookup_username("B"), std::nullopt);
        // Addresses are compared with case, so "a" is not "A".
        EXPECT_EQ(co_await chat.service->lookup_username("a"), std::nullopt);
        // Empty, hyphen, punctuation, a letter outside ASCII, and 33 characters; the 32 accepted
        // below mark the length limit.
        for (std::string bad : {std::string(), std::string("has-hyphen"), std::string("bang!"),
                                std::string("caf\xC3\xA9"), std::string(33, 'x')}) {
            EXPECT_FALSE(co_await chat.claim(bad, "C")) << bad;
        }
        EXPECT_TRUE(co_await chat.claim(std::string(32, 'x'), "C"));
        // A second name replaces the first, which stays reserved to A.
        EXPECT_TRUE(co_await chat.claim("second", "A"));
        EXPECT_EQ(co_await chat.service->lookup_username("A"), "second");
        EXPECT_FALSE(co_await chat.claim("Alice_01", "B"));
    }());
}

TEST(CommunityService, OverLongFieldsAreDroppedFirstAndUseNoNonce) {
    Chat chat;
    const std::string address(76, 'a');
    talyx::testing::run_async([&]() -> awaitable<void> {
        // Address and signature are at their longest allowed size, and each copy below goes over
        // in one field alone.
        const ChatMessagePayload fine{"u", std::string(75, 'a'),           "hi", kNow,
                                      1,   std::vector<std::uint8_t>(4627)};
        std::vector<ChatMessagePayload> over(3, fine);
        over[0].username = std::string(33, 'u');
        over[1].sender_address = address;
        over[2].signature.push_back(0);
        for (const auto& message : over) {
            EXPECT_FALSE(co_await chat.service->accept_message(message));
        }
        // Shares nonce 1 with the three refused copies, so its acceptance shows that they did not
        // use it up.
        EXPECT_TRUE(co_await chat.service->accept_message(fine));

        const ChatBanPayload vote{"t", std::string(256, 'r'), kNow, "v",
                                  std::vector<std::uint8_t>(4627)};
        std::vector<ChatBanPayload> votes(4, vote);
        votes[0].target_address = address;
        votes[1].voter_address = address;
        votes[2].reason += "r";
        votes[3].signature.push_back(0);
        for (std::uint64_t i = 0; i < votes.size(); ++i) {
            // Each vote has its own connection, so none is refused because an earlier one used it.
            EXPECT_FALSE(co_await chat.service->handle_ban_vote(votes[i], from(i + 1)));
        }
        // Same voter and target as the refused votes: had one of them been recorded, this would be
        // a duplicate.
        EXPECT_TRUE(co_await chat.service->handle_ban_vote(vote, from(9)));

        EXPECT_FALSE(co_await chat.claim("name", address));
        EXPECT_TRUE(co_await chat.claim("name", std::string(75, 'a')));
    }());
}

TEST(CommunityService, NoncesAtTheCapEvictTheOldest) {
    // With room for three nonces, the fourth pushes out nonce 1 and leaves 2, 3 and 4. The repeats
    // of 4 and 2 are therefore refused, and 1 passes as new.
    Chat chat(CommunityLimits{.seen_nonces = 3});
    talyx::testing::run_async([&]() -> awaitable<void> {
        for (std::uint64_t nonce = 1; nonce <= 4; ++nonce) {
            EXPECT_TRUE(co_await chat.post(nonce));
        }
        EXPECT_FALSE(co_await chat.post(4));
        EXPECT_FALSE(co_await chat.post(2));
        EXPECT_TRUE(co_await chat.post(1));
    }());
}

TEST(CommunityService, AnEmptiedVoteListFreesItsTarget) {
    Chat chat(CommunityLimits{.vote_targets = 1});
    talyx::testing::run_async([&]() -> awaitable<void> {
        // A target voted on from two subnets is never given up for room.
        EXPECT_TRUE(co_await chat.vote("first", "v", from(1, 1)));
        EXPECT_TRUE(co_await chat.vote("first", "w", from(2, 2)));
        EXPECT_FALSE(co_await chat.vote("second", "v", from(1)));
        chat.advance(seconds(60));
        // Both votes on "first" have run out at 60 s, and the single place in the table is free
        // again.
        EXPECT_TRUE(co_await chat.vote("second", "v", from(1)));
    }());
}

// Three voters, each on a connection of its own, ban a target within a minute whatever floods
// the table with made-up targets meanwhile; table and flood are scaled down alike, the flood
// filling the table in 2 s.
TEST(CommunityService, VoteFloodsLeaveRoomForThreeVoters) {
    constexpr std::size_t kShare = 4;
    constexpr std::size_t kPerSecond = 100;
    using Flood = std::function<awaitable<void>(Chat&, std::size_t)>;
    struct Case {
        std::string name;
        Flood flood;
        // The voters' subnet, or each its own.
        std::optional<std::uint8_t> voters_subnet;
    };
    const auto made_up = [](std::size_t i) { return "tlzfake" + std::to_string(i); };
    // The connection changes every kShare votes while the subnet stays 9: i from 0 to 3 is peer
    // 100, 4 to 7 is peer 101.
    const auto fresh_connection = [](std::size_t i) { return from(100 + i / kShare, 9); };
    const Case cases[] = {
        {"one connection from the voters' own subnet",
         [&](Chat& chat, std::size_t i) -> awaitable<void> {
             (void)co_await chat.vote(made_up(i), "flooder", from(100));
         },
         0},
        {"a fresh connection for each share",
         [&](Chat& chat, std::size_t i) -> awaitable<void> {
             (void)co_await chat.vote(made_up(i), "flooder", fresh_connection(i));
         },
         std::nullopt},
        {"a fresh connection for each share, voting first on the target",
         [&](Chat& chat, std::size_t i) -> awaitable<void> {
             // Puts the flood's own vote on the victim before the first real voter arrives. The
             // voter name does not change, so these votes cannot add up to a ban.
             if (i % kShare == 0) {
                 (void)co_await chat.vote("tlzvictim", "flooder", fresh_connection(i));
             }
             (void)co_await chat.vote(made_up(i), "flooder", fresh_connection(i));
         },
         std::nullopt},
        {"lines that make this node vote against made-up senders",
         [&](Chat& chat, std::size_t i) -> awaitable<void> {
             (void)co_await chat.post(i, made_up(i), "zzzzzz");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        Chat chat(CommunityLimits{.vote_targets = 200, .vote_targets_per_peer = kShare});
        talyx::testing::run_async([&]() -> awaitable<void> {
            std::size_t sent = 0;
            for (std::uint64_t second = 0; second < 60; ++second) {
                for (std::size_t i = 0; i < kPerSecond; ++i) {
                    // sent runs on across the seconds, so all 6'000 steps use a made-up name or
                    // nonce of their own.
                    co_await c.flood(chat, sent++);
                }
                // True at seconds 19, 39 and 59, for voters 1, 2 and 3. The first and last votes
                // are 40 s apart, inside the 60 s window.
                if (second % 20 == 19) {
                    const std::uint64_t voter = second / 20 + 1;
                    // Either the one subnet named by the case, or subnets 1, 2 and 3, one per
                    // voter.
                    const auto subnet = c.voters_subnet.value_or(static_cast<std::uint8_t>(voter));
                    EXPECT_TRUE(co_await chat.vote("tlzvictim", "voter" + std::to_string(voter),
                                                   from(voter, subnet)))
                        << c.name << " at " << second;
                }
                chat.advance(seconds(1));
            }
            EXPECT_TRUE(co_await chat.service->is_banned("tlzvictim")) << c.name;
        }());
    }
}

// cast() returns the number of live votes on the target, or nothing when the vote is refused. The
// test fills the table from subnet 9 and then reads these numbers to see whose targets survived.
TEST(BanVotes, AFullTableGivesUpTheOldestTargetOfTheSubnetHoldingMost) {
    constexpr std::size_t kTargets = 100;
    BanVotes votes(kTargets, 8, seconds(60));
    Instant now{};
    const auto cast = [&](const std::string& target, std::uint64_t peer, std::uint8_t subnet) {
        return votes.cast(target, "v" + std::to_string(peer), from(peer, subnet), now);
    };
    // A connection past its share opens nothing more, but still votes on what others opened.
    for (std::uint64_t i = 0; i < 8; ++i) {
        EXPECT_EQ(cast("own" + std::to_string(i), 1, 1), 1u);
    }
    EXPECT_EQ(cast("one more", 1, 1), std::nullopt);
    EXPECT_EQ(cast("honest", 2, 2), 1u);
    EXPECT_EQ(cast("honest", 1, 1), 2u);
    EXPECT_EQ(cast("single", 3, 3), 1u);
    // Pairs of connections of one subnet, coming back anew and each voting on the other's
    // targets, fill the table and then take their own room.
    for (std::uint64_t i = 0; i < 10'000; ++i) {
        // 10'000 steps of 1 ms are 10 s, well inside the window, so no vote runs out and places
        // are freed by eviction alone.
        now += std::chrono::milliseconds(1);
        const std::string fake = "fake" + std::to_string(i);
        // Each connection opens 8 targets, exactly its share, before the next takes over, so the
        // share does not stop the flood.
        EXPECT_EQ(cast(fake, 1'000 + i / 8, 9), 1u);
        EXPECT_EQ(cast(fake, 100'000 + i / 8, 9), 2u);
        // ASSERT stops at the first overrun instead of reporting thousands.
        ASSERT_LE(votes.target_count(), kTargets);
    }
    EXPECT_EQ(votes.target_count(), kTargets);
    // The counts go on from 2, 1 and 1, so the targets opened from subnets 1, 2 and 3 kept their
    // votes while subnet 9 gave up its own.
    EXPECT_EQ(cast("honest", 4, 4), 3u);
    EXPECT_EQ(cast("single", 5, 5), 2u);
    EXPECT_EQ(cast("own0", 6, 6), 2u);
}

TEST(BanVotes, ATargetPassesToItsNextOldestVoteAsTheFirstRunsOut) {
    BanVotes votes(10, 1, seconds(60));
    Instant now{};
    const auto cast = [&](const std::string& target, std::uint64_t peer) {
        return votes.cast(target, "v" + std::to_string(peer), from(peer), now);
    };
    // With a share of one, connection 1 holds "a". Connection 2 can vote on "a" and still open
    // "b", because "a" counts against the holder of its oldest vote.
    EXPECT_EQ(cast("a", 1), 1u);
    now += seconds(30);
    EXPECT_EQ(cast("a", 2), 2u);
    EXPECT_EQ(cast("b", 2), 1u);
    EXPECT_EQ(cast("c", 1), std::nullopt);
    now += seconds(30);
    // At 60 s the first vote on "a" has run out and "a" passes to connection 2. Connection 1 can
    // open "c" again, while connection 2 now holds "a" and "b" and is refused "d".
    EXPECT_EQ(cast("c", 1), 1u);
    EXPECT_EQ(cast("d", 2), std::nullopt);
    EXPECT_EQ(votes.target_count(), 3u);
}

TEST(CommunityService, AFullBanTableGivesUpTheBanEndingSoonest) {
    Chat chat(CommunityLimits{.bans = 2});
    talyx::testing::run_async([&]() -> awaitable<void> {
        co_await chat.ban("x");
        // Spacing the bans gives them different ends: "x" first, then "y" and "z". The table holds
        // two, so banning "z" drops "x" long before its day is over.
        chat.advance(seconds(61));
        co_await chat.ban("y");
        chat.advance(seconds(61));
        co_await chat.ban("z");
        EXPECT_FALSE(co_await chat.service->is_banned("x"));
        EXPECT_TRUE(co_await chat.service->is_banned("y"));
        EXPECT_TRUE(co_await chat.service->is_banned("z"));
    }());
}

TEST(CommunityService, AFullDirectoryRefusesNewNamesAndKeepsHeldOnes) {
    talyx::testing::LogCapture log(runtime::log::Level::warn);
    Chat chat(CommunityLimits{.usernames = 2});
    talyx::testing::run_async([&]() -> awaitable<void> {
        EXPECT_TRUE(co_await chat.claim("alpha", "A"));
        // A second name for the same address takes the second place, since the first stays
        // reserved, and the directory is now full.
        EXPECT_TRUE(co_await chat.claim("alice", "A"));
        EXPECT_FALSE(co_await chat.claim("bob", "B"));
        EXPECT_FALSE(co_await chat.claim("carol", "C"));
        // A name already held needs no new place, so its owner can go back to it even when the
        // directory is full.
        EXPECT_TRUE(co_await chat.claim("alpha", "A"));
        EXPECT_EQ(co_await chat.service->lookup_username("A"), "alpha");
        chat.advance(seconds(60));
        EXPECT_FALSE(co_await chat.claim("dave", "D"));
    }());
    const std::string text = log.text();
    // Three claims were refused but two lines are logged: one for bob and carol together, and one
    // for dave 60 s later.
    EXPECT_EQ(occurrences(text, "USERNAME_DIRECTORY_FULL: claim refused"), 2u);
}

// A flood of claims records only its sender's allowance, and the directory stays open to others.
TEST(CommunityService, NameFloodsLeaveTheDirectoryOpen) {
    struct Case {
        std::string name;
        std::size_t claims;
        // Maps the number of a claim to the connection that sends it.
        std::function<PeerSource(std::size_t)> sender;
        std::size_t recorded;
        // Claims after the flood, each with whether it is recorded.
        std::vector<std::pair<PeerSource, bool>> after;
    };
    // One connection gets 100 claims recorded. In the second case 20 connections of subnet 9 could
    // record 2'000 but stop at 400, and new peer 99 of that subnet is refused while subnet 1 is
    // still served.
    const Case cases[] = {
        {"110,000 claims over one connection",
         110'000,
         [](std::size_t) { return from(100); },
         100,
         {{from(1), true}, {from(100), false}}},
        {"a fresh connection for each allowance",
         2'000,
         [](std::size_t i) { return from(100 + i / 100, 9); },
         400,
         {{from(1, 1), true}, {from(99, 9), false}}},
    };
    for (const auto& c : cases) {
        Chat chat;
        talyx::testing::run_async([&]() -> awaitable<void> {
            std::size_t recorded = 0;
            for (std::size_t i = 0; i < c.claims; ++i) {
                const std::string n = std::to_string(i);
                // Names and addresses differ for every claim, so a refusal comes from the
                // allowance and not from a name already taken.
                recorded += co_await chat.claim("flood" + n, "tlzflood" + n, c.sender(i)) ? 1 : 0;
            }
            EXPECT_EQ(recorded, c.recorded) << c.name;
            std::size_t k = 0;
            for (const auto& [source, expected] : c.after) {
                const std::string n = std::to_string(k++);
                EXPECT_EQ(co_await chat.claim("honest" + n, "tlzhonest" + n, source), expected)
                    << c.name << " " << n;
            }
            // The allowance comes back after its hour.
            chat.advance(seconds(3600));
            // In the second case this is peer 120, a new connection in the subnet that was used
            // up, so it shows the subnet's allowance coming back too.
            EXPECT_TRUE(co_await chat.claim("later", "tlzlater", c.sender(c.claims)));
        }());
    }
}

TEST(WindowCounts, KeysCountUpToTheirLimitAndOnlySoManyAtOnce) {
    // Both limits are two: uses per key, and keys counted at once.
    WindowCounts counts(2, 2, seconds(60));
    Instant now{};
    const auto take = [&](const std::string& key) {
        // has_room() asks and add() records, so add() is called only after a yes.
        const bool room = counts.has_room(key, now);
        if (room) {
            counts.add(key, now);
        }
        return room;
    };
    EXPECT_TRUE(take("a"));
    EXPECT_TRUE(take("a"));
    EXPECT_FALSE(take("a"));
    EXPECT_TRUE(take("b"));
    // "c" is refused for being a third key, although it has not been used yet.
    EXPECT_FALSE(take("c"));
    EXPECT_EQ(counts.key_count(), 2u);
    now += seconds(60);
    EXPECT_TRUE(take("c"));
    EXPECT_TRUE(take("a"));
    // Two keys and not three: the entry for "b" went when its window ended.
    EXPECT_EQ(counts.key_count(), 2u);
}

TEST(CommunityService, LoggedAddressesAreCutWholeAndEscaped) {
    talyx::testing::LogCapture log(runtime::log::Level::debug);
    Chat chat;
    // Byte 16 falls inside "€" (bytes 15 to 17).
    const std::string sender = "0123456789abcd\xE2\x82\xAC-rest";
    talyx::testing::run_async([&]() -> awaitable<void> {
        EXPECT_FALSE(co_await chat.post(1, sender, "zzzzzzz"));
        EXPECT_FALSE(co_await chat.post(2, "evil\nline", "hi", kNow + 301));
    }());
    const std::string text = log.text();
    // A cut at 16 bytes would split the three-byte character, so it is dropped whole and 14 bytes
    // remain.
    EXPECT_NE(text.find("TALYX_MIND_BLOCK: sender=0123456789abcd reason=spam: excessive repeated "
                        "characters"),
              std::string::npos);
    // The newline appears as a backslash and an n, so a sender's text cannot begin a log line of
    // its own.
    EXPECT_NE(text.find("CHAT_DROP: future timestamp from evil\\nline"), std::string::npos);
}

}  // namespace
}  // namespace talyx::node::community
