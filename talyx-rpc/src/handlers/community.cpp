/*
 * Serves the chat routes over the node's community service. Sending checks the body's sizes first,
 * then needs the network service, decodes the signature, and hands the finished message to the
 * community before broadcasting it to the peers. Reading messages and looking up a username only
 * query the community service and shape the result as JSON. The handlers keep no state of their
 * own; what they need comes in through the context.
 */
#include "handlers/community.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include <talyx/rpc/extract.hpp>
#include <talyx/runtime/clock.hpp>
#include <talyx/runtime/random.hpp>

#include "handlers/reply.hpp"
#include "requests/requests.hpp"

namespace talyx::rpc::handlers {

namespace {

using boost::asio::awaitable;
using nlohmann::ordered_json;
using node::community::CommunityService;

constexpr std::uint64_t kDefaultMessageCount = 50;
constexpr std::uint64_t kMaxMessageCount = 200;

// Shared by the send and list routes when the context has no network service, since the community
// is reached through it.
ApiError no_network() {
    return api_error::Internal{"community service unavailable — no network service"};
}

// Takes any of the api_error alternatives through the conversion to ApiError, so a handler can
// refuse in one expression.
HttpResponse refused(ApiError error) {
    return error.into_response();
}

bool in_standard_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Whole groups of four characters of the standard alphabet, with at most two "=" at the end. The
// decoder alone would take bytes of 0x80 and above for characters of the alphabet.
bool is_standard_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return false;
    }
    // Empty text and text made only of "=" find nothing, and npos + 1 wraps to 0, so `data` is
    // then empty. "QQ==" leaves "QQ" with two padding characters and passes; "====" has four and
    // fails the next line.
    const auto data = text.substr(0, text.find_last_not_of('=') + 1);
    return text.size() - data.size() <= 2 && std::ranges::all_of(data, in_standard_alphabet);
}

// Standard base64 with its padding, and zero bits after the last byte: one text per byte string.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (!is_standard_base64(text)) {
        return std::nullopt;
    }
    // An upper bound on the decoded size: four characters give room for 6 bytes where at most 3
    // are needed. The extra 3 keep the buffer non-empty for empty text, which decodes to no bytes.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    // No characters are ignored and no end pointer is given, so the call fails unless it consumes
    // the whole text. "QQ==" decodes to the one byte 0x41, while "QR==" is refused because bits
    // are left set after that byte.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    // Cuts the spare room off, so that the size callers check is the signature's real length.
    bytes.resize(length);
    return bytes;
}

// Fills eight random bytes and reads them as one integer. The host's byte order decides the value,
// which doesn't matter for a random number.
std::uint64_t random_nonce() {
    std::array<std::uint8_t, 8> bytes{};
    runtime::fill_random(bytes);
    std::uint64_t nonce = 0;
    std::memcpy(&nonce, bytes.data(), bytes.size());
    return nonce;
}

awaitable<HttpResponse> send_chat(const HandlerContext& context, const HttpRequest& request,
                                  const PathParams&) {
    // The body is parsed and its text, username and address are checked before the network service
    // is looked for, so those mistakes get their own answer even on a node without one.
    auto body = json_record(request, SendChatRequest::json_shape());
    if (!body) {
        co_return std::move(body).error();
    }
    SendChatRequest& chat = *body;
    if (chat.text.size() > CommunityService::kMaxTextBytes) {
        co_return refused(api_error::BadRequest{
            fmt::format("message too long (max {} bytes)", CommunityService::kMaxTextBytes)});
    }
    if (chat.username.empty() || chat.username.size() > CommunityService::kMaxUsernameBytes) {
        co_return refused(api_error::BadRequest{
            fmt::format("username must be 1–{} characters", CommunityService::kMaxUsernameBytes)});
    }
    // The community drops a message over its caps without a reason; the client is told which.
    if (chat.sender_address.size() > CommunityService::kMaxAddressBytes) {
        co_return refused(api_error::BadRequest{fmt::format(
            "sender_address must be at most {} bytes", CommunityService::kMaxAddressBytes)});
    }
    if (!context.network) {
        co_return refused(no_network());
    }
    // Time and nonce are set here by the node, not taken from the client's body.
    const std::uint64_t timestamp = runtime::unix_seconds();
    const std::uint64_t nonce = random_nonce();
    // Decoded only after the network check: without a network service, a malformed signature is
    // answered with the service error instead. The size cap below applies to the decoded bytes,
    // not to the base64 text.
    auto signature = decode_base64(chat.signature);
    if (!signature) {
        co_return refused(api_error::BadRequest{"signature must be valid base64"});
    }
    if (signature->size() > CommunityService::kMaxSignatureBytes) {
        co_return refused(api_error::BadRequest{fmt::format("signature must be at most {} bytes",
                                                            CommunityService::kMaxSignatureBytes)});
    }
    node::network::ChatMessagePayload message{std::move(chat.username),
                                              std::move(chat.sender_address),
                                              std::move(chat.text),
                                              timestamp,
                                              nonce,
                                              std::move(*signature)};
    // Must come before the broadcast: a message the community turns down goes to no peer, and the
    // broadcast moves `message` away.
    if (!co_await context.network->community()->accept_message(message)) {
        co_return refused(
            api_error::BadRequest{"message rejected by TalyxMind moderation or is a duplicate"});
    }
    // Stored whatever reaches the peers.
    (void)co_await context.network->peers().broadcast(
        node::network::message::ChatMessage{std::move(message)});
    co_return reply(ordered_json{{"status", "sent"}});
}

awaitable<HttpResponse> get_chat_messages(const HandlerContext& context, const HttpRequest& request,
                                          const PathParams&) {
    auto query = limit_query(request);
    if (!query) {
        co_return std::move(query).error();
    }
    // No limit gives 50 messages, a limit of 500 is lowered to 200, and a limit of 0 stays 0.
    const std::uint64_t count =
        std::min(query->limit.value_or(kDefaultMessageCount), kMaxMessageCount);
    if (!context.network) {
        co_return refused(no_network());
    }
    const auto messages = co_await context.network->community()->recent_messages(count);
    auto views = ordered_json::array();
    for (const auto& message : messages) {
        // The signature sent with a message is not among the fields returned.
        views.push_back(ordered_json{{"username", message.username},
                                     {"sender_address", message.sender_address},
                                     {"text", message.text},
                                     {"timestamp", message.timestamp},
                                     {"nonce", message.nonce}});
    }
    co_return reply(views);
}

awaitable<HttpResponse> get_username(const HandlerContext& context, const HttpRequest&,
                                     const PathParams& params) {
    auto address = path_text(params, "address");
    if (!address) {
        co_return std::move(address).error();
    }
    if (!context.network) {
        co_return refused(api_error::Internal{"community service unavailable"});
    }
    auto username = co_await context.network->community()->lookup_username(*address);
    // An address without a name is answered as missing data, apart from the internal error used
    // when the service itself is absent.
    if (!username) {
        co_return refused(api_error::NoData{"no registered username for " + *address});
    }
    co_return reply(ordered_json{{"address", *address}, {"username", *username}});
}

}  // namespace

void add_community_handlers(HandlerSet& handlers) {
    handlers.add("/community/send", send_chat);
    handlers.add("/community/messages", get_chat_messages);
    handlers.add("/community/username/:address", get_username);
}

}  // namespace talyx::rpc::handlers
