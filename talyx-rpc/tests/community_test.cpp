/*
 * Tests the chat endpoints over HTTP: sending a message, listing messages and looking up a
 * username. A helper bundles a server with an optional network service, so the same requests can
 * also be made where that service is absent. Messages get in either through the send endpoint or
 * directly through the community object behind the network, and tests read them back by either
 * way. Direct access is also how ban votes and username announcements are put in place before the
 * endpoints are asked about them.
 */
#include "handlers/community.hpp"

#include <gtest/gtest.h>

#include <talyx/node/network/message.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/testing/async_support.hpp>
#include <talyx/testing/temp_dir.hpp>

#include "devnet_node.hpp"
#include "http_test_support.hpp"

namespace talyx::rpc {
namespace {

using node::network::ChatMessagePayload;
using testing::error_body;
using testing::HttpClient;
using testing::kJsonContent;
using testing::TestServer;

// The default signature is empty, which the endpoint accepts. Text from outside ASCII must be
// valid UTF-8, because dump() throws on anything else.
std::string send_body(const std::string& username, const std::string& text,
                      const std::string& signature = "", const std::string& sender = "tlzsender") {
    return nlohmann::json{{"username", username},
                          {"sender_address", sender},
                          {"text", text},
                          {"signature", signature}}
        .dump();
}

// The base64 text of `bytes` zero bytes.
std::string signature_of(std::size_t bytes) {
    // Three zero bytes make four letters A, and the remainder picks the padded tail. 4627 = 3 *
    // 1542 + 1 gives 6168 letters and AA==, while 4628 gives 6168 letters and AAA=. Both texts are
    // 6172 characters long, so a cap between them has to look at the decoded size.
    const std::string tail[] = {"", "AA==", "AAA="};
    return std::string(bytes / 3 * 4, 'A') + tail[bytes % 3];
}

// A server over the community handlers, with a network service or without one.
struct CommunityServer {
    // Without a network the handlers are still registered, but options.services.network is left as
    // it was. The struct keeps its own pointer to the service so that tests can reach the
    // community behind the server's back.
    explicit CommunityServer(bool networked) {
        testing::ServerOptions options;
        handlers::add_community_handlers(options.handlers);
        if (networked) {
            network = std::make_shared<node::network::NetworkService>(
                testing::share(testing::devnet_node(dir.path(), 0)), peers,
                primitives::NetworkKind::devnet);
            options.services.network = network;
        }
        server.emplace(std::move(options));
    }

    // Stored straight into the community, as peers' messages would be, with nonces from `first`.
    void store(std::uint64_t first, const std::vector<std::string>& texts) {
        // The lambda is called on the spot and its closure lives until the end of this statement,
        // so the captured references stay valid while run_async drives the coroutine. Accepting is
        // checked message by message, so a refused one shows up here and not as a wrong count
        // later.
        talyx::testing::run_async([&]() -> boost::asio::awaitable<void> {
            // Unsigned, so starting at the largest 64-bit value is fine for one text: the
            // increment wraps to 0 after the value has been used.
            std::uint64_t nonce = first;
            for (const auto& text : texts) {
                EXPECT_TRUE(co_await network->community()->accept_message(ChatMessagePayload{
                    "user", "tlzpeer", text, runtime::unix_seconds(), nonce++, {7}}));
            }
        }());
    }

    // Destruction runs from the bottom up: the server stops before the network handle, the peer
    // manager and the directory go away.
    talyx::testing::TempDir dir;
    node::network::PeerManager peers{"talyx-dev-1"};
    std::shared_ptr<node::network::NetworkService> network;
    std::optional<TestServer> server;
};

// Several cases carry two faults at once to fix which is reported first: text length comes before
// the username, and username and sender address come before the missing network. Only a request
// with no such fault gets the 500.
TEST(CommunityEndpoints, SendAnswersEachFaultWithItsStatusAndText) {
    struct Case {
        std::string name;
        bool networked;
        std::string body;
        unsigned status;
        std::string answer;
    };
    const std::string accepted = R"({"status":"sent"})";
    const std::string bad_base64 = error_body("signature must be valid base64");
    const std::string rejected =
        error_body("message rejected by TalyxMind moderation or is a duplicate");
    // One character of three bytes. Ten of them are 30 bytes and pass, eleven are 33 and are
    // refused, so the username limit of 32 is measured in bytes.
    const std::string three_bytes = "\xE2\x82\xAC";
    std::string ten_wide;
    for (int i = 0; i < 10; ++i) {
        ten_wide += three_bytes;
    }
    // AR== is refused although its letters are valid: Q is 16, or 010000, whose last four bits are
    // unused and zero, while R is 17 and sets one of them. An empty answer in a case means that
    // the exact body is not checked. The lengths 75 and 76 for the sender, and 4627 and 4628 for
    // the signature, lie on both sides of their caps.
    const Case cases[] = {
        {"long text before empty username", true, send_body("", std::string(513, 'x')), 400,
         error_body("message too long (max 512 bytes)")},
        {"empty username", true, send_body("", "hi"), 400,
         error_body("username must be 1–32 characters")},
        {"33 ASCII bytes", true, send_body(std::string(33, 'u'), "hi"), 400,
         error_body("username must be 1–32 characters")},
        {"33 bytes in 11 characters", true, send_body(ten_wide + three_bytes, "hi"), 400,
         error_body("username must be 1–32 characters")},
        {"30 bytes in 10 characters", true, send_body(ten_wide, "hi"), 200, accepted},
        {"spaces and punctuation", true, send_body("a b!?", "hi"), 200, accepted},
        {"no network", false, send_body("u", "hi"), 500,
         error_body("community service unavailable — no network service")},
        {"no network, bad username", false, send_body("", "hi"), 400,
         error_body("username must be 1–32 characters")},
        {"no network, unreadable body", false, "{", 400, ""},
        {"padding missing", true, send_body("u", "hi", "AQ"), 400, bad_base64},
        {"URL-safe alphabet", true, send_body("u", "hi", "-_8="), 400, bad_base64},
        {"trailing bits set", true, send_body("u", "hi", "AR=="), 400, bad_base64},
        {"bytes after padding", true, send_body("u", "hi", "AQ==AQ=="), 400, bad_base64},
        {"whitespace", true, send_body("u", "hi", "AQ== "), 400, bad_base64},
        {"empty signature", true, send_body("u", "hi", ""), 200, accepted},
        {"canonical signature", true, send_body("u", "hi", "AQID"), 200, accepted},
        {"empty text", true, send_body("u", ""), 200, accepted},
        {"moderation", true, send_body("u", "pump and dump"), 400, rejected},
        {"sender address at its cap", true, send_body("u", "hi", "", std::string(75, 'a')), 200,
         accepted},
        {"over-long sender address", true, send_body("u", "hi", "", std::string(76, 'a')), 400,
         error_body("sender_address must be at most 75 bytes")},
        {"no network, over-long sender address", false,
         send_body("u", "hi", "", std::string(76, 'a')), 400,
         error_body("sender_address must be at most 75 bytes")},
        {"signature at its cap", true, send_body("u", "hi", signature_of(4627)), 200, accepted},
        {"over-long signature", true, send_body("u", "hi", signature_of(4628)), 400,
         error_body("signature must be at most 4627 bytes")},
    };
    // Shared by all cases, so messages pile up on the networked server, and later cases also show
    // that another "hi" from the same sender is accepted.
    CommunityServer networked(true);
    CommunityServer bare(false);
    for (const auto& c : cases) {
        HttpClient client((c.networked ? networked : bare).server->port());
        const auto answer = client.request("POST", "/community/send", kJsonContent, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (!c.answer.empty()) {
            EXPECT_EQ(answer.body, c.answer) << c.name;
        } else {
            // A body that cannot be parsed is refused with something other than a JSON error.
            EXPECT_NE(answer.content_type, "application/json") << c.name;
        }
    }
}

// Only the standard alphabet, in groups of four with at most two "=" at the end, is decoded;
// everything else is refused and nothing is stored, and valid texts keep their exact bytes.
TEST(CommunityEndpoints, SignaturesOutsideStandardBase64AreRefusedBeforeDecoding) {
    // Except for the last, these texts have a length divisible by four, so a length check alone
    // would let them through. The NUL case gives its length explicitly, since the string would
    // otherwise end at AQ. One literal is split in two because a hex escape would go on to take in
    // the following A.
    const struct {
        const char* name;
        std::string signature;
    } refused[] = {
        {"two-byte letters", "\xC3\xA9\xC3\xA9"},                                    // "éé"
        {"an emoji", "\xF0\x9F\x98\x80"},                                            // "😀"
        {"three-byte letters", "\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5\xE6\x97\xA5"},  // "日日日日"
        {"high bytes after letters", "AQ\xC3\xA9"},
        {"high bytes before padding",
         "AQ\xC3\xA9"
         "AQ=="},
        {"a dot", "AQ.="},
        {"a space inside", "AQ I"},
        {"a NUL byte", std::string("AQ\0=", 4)},
        {"padding first", "=AQI"},
        {"padding inside", "A=QI"},
        {"data after padding", "AQ=A"},
        {"three padding characters", "A==="},
        {"padding only", "===="},
        {"a group too short", "AQIDB"},
    };
    // In +/8= the letters stand for 62, 63 and 60, or 111110 111111 111100, which are the bytes FB
    // and FF with two zero bits left over.
    const struct {
        std::string signature;
        std::vector<std::uint8_t> bytes;
    } accepted[] = {
        {"AQ==", {0x01}},
        {"AQI=", {0x01, 0x02}},
        {"+/8=", {0xFB, 0xFF}},
        {"AQIDBA==", {0x01, 0x02, 0x03, 0x04}},
    };
    CommunityServer server(true);
    HttpClient client(server.server->port());
    for (const auto& c : refused) {
        const auto answer = client.request("POST", "/community/send", kJsonContent,
                                           send_body("u", "hi", c.signature));
        EXPECT_EQ(answer.status, 400u) << c.name;
        EXPECT_EQ(answer.body, error_body("signature must be valid base64")) << c.name;
    }
    // The signature is also sent as the message text, so that a stored message can be traced back
    // to its case.
    for (const auto& c : accepted) {
        EXPECT_EQ(client
                      .request("POST", "/community/send", kJsonContent,
                               send_body("u", c.signature, c.signature))
                      .status,
                  200u)
            << c.signature;
    }
    // Asking for 50 leaves room for refused messages to appear, so a size equal to the accepted
    // cases proves that none was stored.
    const auto stored = talyx::testing::run_async(server.network->community()->recent_messages(50));
    ASSERT_EQ(stored.size(), std::size(accepted));
    for (const auto& message : stored) {
        // Matched by text, so the check does not depend on the order in which messages are
        // returned.
        const auto expected = std::ranges::find_if(
            accepted, [&](const auto& c) { return c.signature == message.text; });
        ASSERT_NE(expected, std::end(accepted)) << message.text;
        EXPECT_EQ(message.signature, expected->bytes) << message.text;
    }
}

// Two identical requests both succeed, so equal sender and text alone do not make a duplicate.
// After the votes the same body is refused, with the same text that moderation uses.
TEST(CommunityEndpoints, ABannedSenderIsRefusedAndTwinRequestsBothPass) {
    CommunityServer server(true);
    HttpClient client(server.server->port());
    const std::string body = send_body("u", "same words");
    EXPECT_EQ(client.request("POST", "/community/send", kJsonContent, body).status, 200u);
    EXPECT_EQ(client.request("POST", "/community/send", kJsonContent, body).status, 200u);
    talyx::testing::run_async([&]() -> boost::asio::awaitable<void> {
        // Votes against tlzsender, the default sender of send_body. Each comes from another peer
        // and voter name, though all share one IP address.
        for (std::uint64_t peer = 1; peer <= 3; ++peer) {
            EXPECT_TRUE(co_await server.network->community()->handle_ban_vote(
                node::network::ChatBanPayload{"tlzsender",
                                              "spam",
                                              runtime::unix_seconds(),
                                              "voter" + std::to_string(peer),
                                              {}},
                node::community::PeerSource{node::network::PeerId{peer},
                                            node::network::Ipv4{{127, 0, 0, 1}}}));
        }
    }());
    EXPECT_EQ(client.request("POST", "/community/send", kJsonContent, body).body,
              error_body("message rejected by TalyxMind moderation or is a duplicate"));
    // The ban also hides what the sender had already posted: the two messages accepted above are
    // no longer listed.
    EXPECT_EQ(client.request("GET", "/community/messages").body, "[]");
}

// A and B are stored directly and C is sent last, so the newest-first order is C, B, A.
TEST(CommunityEndpoints, MessagesNewestFirstWithoutSignatures) {
    CommunityServer server(true);
    server.store(18'446'744'073'709'551'615u, {"A"});
    // This is 2^53 + 1, the first whole number a double cannot hold; passing through one would
    // turn it into 9007199254740992.
    server.store(9'007'199'254'740'993u, {"B"});
    HttpClient client(server.server->port());
    EXPECT_EQ(client.request("POST", "/community/send", kJsonContent, send_body("me", "C", "AQID"))
                  .status,
              200u);

    // The offset has no effect on this endpoint: the list still starts with C, the newest, and the
    // limit then leaves C and B.
    const auto listed = client.request("GET", "/community/messages?limit=2&offset=1");
    EXPECT_EQ(listed.status, 200u);
    EXPECT_EQ(listed.content_type, "application/json");
    const auto views = nlohmann::ordered_json::parse(listed.body);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]["text"], "C");
    EXPECT_EQ(views[1]["text"], "B");
    // Collected in the order of the answer, which the ordered JSON type keeps, so the comparison
    // fixes the order and shows that no signature is sent.
    std::vector<std::string> keys;
    for (const auto& [key, value] : views[0].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"username", "sender_address", "text", "timestamp",
                                              "nonce"}));
    // Every digit of a nonce above 2^53.
    EXPECT_NE(listed.body.find(R"("nonce":9007199254740993})"), std::string::npos);
    // Searched as raw text, so that no parser can round the number. The closing brace in the
    // pattern makes sure that no digit or field follows the nonce.
    const auto all = client.request("GET", "/community/messages").body;
    EXPECT_NE(all.find(R"("nonce":18446744073709551615})"), std::string::npos);
    EXPECT_EQ(client.request("GET", "/community/messages?limit=0").body, "[]");
}

// 205 messages are more than both the default of 50 and the cap of 200, so each of the two limits
// is visible. The largest 64-bit limit is cut to the cap as well.
TEST(CommunityEndpoints, MessageCountsAndQueryRejections) {
    CommunityServer server(true);
    std::vector<std::string> texts;
    for (int i = 1; i <= 205; ++i) {
        texts.push_back("m" + std::to_string(i));
    }
    server.store(1, texts);
    HttpClient client(server.server->port());
    const auto count = [&](const std::string& target) {
        return nlohmann::json::parse(client.request("GET", target).body).size();
    };
    EXPECT_EQ(count("/community/messages"), 50u);
    EXPECT_EQ(count("/community/messages?limit=1000"), 200u);
    EXPECT_EQ(count("/community/messages?limit=18446744073709551615"), 200u);
    EXPECT_EQ(count("/community/messages?limit=7"), 7u);

    CommunityServer bare(false);
    HttpClient bare_client(bare.server->port());
    // A negative, a non-numeric and a repeated limit are refused by both servers, so the query is
    // checked before the network is looked for. Only the well-formed request below gets the 500.
    for (const char* target : {"/community/messages?limit=-1", "/community/messages?limit=ten",
                               "/community/messages?limit=1&limit=2"}) {
        for (HttpClient* each : {&client, &bare_client}) {
            const auto refused = each->request("GET", target);
            EXPECT_EQ(refused.status, 400u) << target;
            EXPECT_NE(refused.content_type, "application/json") << target;
        }
    }
    const auto unavailable = bare_client.request("GET", "/community/messages");
    EXPECT_EQ(unavailable.status, 500u);
    EXPECT_EQ(unavailable.body, error_body("community service unavailable — no network service"));
}

// The username is announced directly to the community and then looked up over HTTP. Addresses are
// compared with their case, so tlzbob does not find tlzBob, and the error repeats the address as
// requested.
TEST(CommunityEndpoints, UsernameByExactAddress) {
    CommunityServer server(true);
    talyx::testing::run_async([&]() -> boost::asio::awaitable<void> {
        EXPECT_TRUE(co_await server.network->community()->handle_username_announce(
            node::network::UsernameAnnouncePayload{"bob_1", "tlzBob", {}, 0},
            node::community::PeerSource{{1}, node::network::Ipv4{{127, 0, 0, 1}}}));
    }());
    HttpClient client(server.server->port());
    const auto found = client.request("GET", "/community/username/tlzBob");
    EXPECT_EQ(found.status, 200u);
    EXPECT_EQ(found.body, R"({"address":"tlzBob","username":"bob_1"})");
    const auto other_case = client.request("GET", "/community/username/tlzbob");
    EXPECT_EQ(other_case.status, 404u);
    EXPECT_EQ(other_case.body, error_body("no registered username for tlzbob"));

    CommunityServer bare(false);
    HttpClient bare_client(bare.server->port());
    const auto unavailable = bare_client.request("GET", "/community/username/tlzBob");
    EXPECT_EQ(unavailable.status, 500u);
    // This route's text for a missing network is shorter than the one used for sending and
    // listing.
    EXPECT_EQ(unavailable.body, error_body("community service unavailable"));
}

}  // namespace
}  // namespace talyx::rpc
