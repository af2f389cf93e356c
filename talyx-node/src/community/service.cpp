// Chat messages: the checks in order, the nonce record, the store and the reads.

#include <algorithm>

#include <talyx/node/community/text_filter.hpp>
#include <talyx/node/network/peer_text.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/utf8.hpp>

#include "community/service_parts.hpp"

namespace talyx::node::community {

namespace {

using boost::asio::awaitable;

// The bounds are inclusive. The text is not among them: accept_message measures it later, once the
// nonce and the ban have been checked.
bool fits_caps(const network::ChatMessagePayload& message) {
    return message.username.size() <= CommunityService::kMaxUsernameBytes &&
           message.sender_address.size() <= CommunityService::kMaxAddressBytes &&
           message.signature.size() <= CommunityService::kMaxSignatureBytes;
}

}  // namespace

std::string shown(std::string_view text) {
    return network::peer_text_for_log(text);
}

// Cuts first and escapes second, so the limit counts bytes of the raw address and no escape
// sequence is split.
std::string shown_prefix(std::string_view address) {
    return network::peer_text_for_log(
        runtime::leading_bytes(address, CommunityService::kLogAddressPrefixBytes));
}

std::shared_ptr<CommunityService> CommunityService::create(MonotonicSource clock, WallSource wall,
                                                           CommunityLimits limits) {
    return std::shared_ptr<CommunityService>(
        new CommunityService(std::move(clock), std::move(wall), limits));
}

// Parts is built from the member limits_, so limits_ has to be declared ahead of parts_ in the
// class.
CommunityService::CommunityService(MonotonicSource clock, WallSource wall, CommunityLimits limits)
    : clock_(std::move(clock)),
      wall_(std::move(wall)),
      limits_(limits),
      parts_(std::make_unique<Parts>(limits_)) {}

CommunityService::~CommunityService() = default;

// True only for a message that passed every check and was stored. The nonce is recorded midway, so
// a message refused after that step still has its nonce held, and a repeat is dropped as already
// seen.
awaitable<bool> CommunityService::accept_message(network::ChatMessagePayload message) {
    if (!fits_caps(message)) {
        co_return false;
    }
    // Wall time, because it is compared with the sender's own timestamp; nonces and stored
    // messages are aged by clock_ instead.
    const std::uint64_t now = wall_();
    if (message.timestamp > now + kMaxFutureSkewSecs) {
        TALYX_DEBUG(kCommunityTarget, "CHAT_DROP: future timestamp from {}",
                    shown(message.sender_address));
        co_return false;
    }
    // A timestamp ahead of now, but within the allowed skew, counts as age 0. With now at 1000 and
    // a timestamp of 1005, the unsigned subtraction would wrap to a huge age and drop the message
    // as expired.
    const std::uint64_t age = message.timestamp > now ? 0 : now - message.timestamp;
    if (age > kMaxMessageAgeSecs) {
        TALYX_DEBUG(kCommunityTarget, "CHAT_DROP: expired message from {}",
                    shown(message.sender_address));
        co_return false;
    }
    // Comes after the time checks, so a message outside the time window takes no place in the
    // nonce record.
    if (!co_await check_and_record_nonce(message.nonce)) {
        co_return false;
    }
    if (co_await is_banned(message.sender_address)) {
        TALYX_INFO(kCommunityTarget, "CHAT_DROP: banned sender {}",
                   shown_prefix(message.sender_address));
        co_return false;
    }
    if (message.text.size() > kMaxTextBytes) {
        TALYX_DEBUG(kCommunityTarget, "CHAT_DROP: message too long from {}",
                    shown(message.sender_address));
        co_return false;
    }
    if (auto reason = check_chat_text(message.text)) {
        TALYX_INFO(kCommunityTarget, "TALYX_MIND_BLOCK: sender={} reason={}",
                   shown_prefix(message.sender_address), *reason);
        // This node's own vote: it stays here and is never sent to a peer.
        (void)co_await handle_ban_vote(network::ChatBanPayload{message.sender_address,
                                                               std::move(*reason),
                                                               now,
                                                               std::string(local_moderator_id()),
                                                               {}},
                                       std::nullopt);
        co_return false;
    }
    // Passes a copy, since the send below still needs the whole message.
    co_await store(message);
    // Nothing subscribes as yet: a send that finds no receiver is expected.
    (void)parts_->new_messages.send(std::move(message));
    co_return true;
}

// The write lock covers both the lookup and the insertion, so of two coroutines bringing the same
// nonce only one gets true. The clock is read under the lock, which keeps the recorded times in
// order.
awaitable<bool> CommunityService::check_and_record_nonce(std::uint64_t nonce) {
    auto seen = co_await parts_->seen_nonces.write();
    co_return seen->record(nonce, clock_(), kNonceLifetime);
}

awaitable<void> CommunityService::store(network::ChatMessagePayload message) {
    auto messages = co_await parts_->messages.write();
    const Instant now = clock_();
    // Arrival times are stamped under the write lock, so the front is the oldest and the loop can
    // stop at the first message young enough. One exactly at the limit stays.
    while (!messages->empty() &&
           now - messages->front().received_at > std::chrono::seconds(kMaxMessageAgeSecs)) {
        messages->pop_front();
    }
    // Leaves room for one more, so the push below ends at kMaxStoredMessages at most.
    while (messages->size() >= kMaxStoredMessages) {
        messages->pop_front();
    }
    messages->push_back(StoredChatMessage{
        std::move(message.username), std::move(message.sender_address), std::move(message.text),
        std::move(message.signature), message.timestamp, message.nonce, now});
}

awaitable<std::vector<StoredChatMessage>> CommunityService::recent_messages(std::uint64_t limit) {
    auto messages = co_await parts_->messages.read();
    // The minimum is taken in 64 bits before narrowing, so a huge limit cannot be truncated. With
    // 3 messages stored, a limit of 10 gives 3.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(limit, messages->size()));
    std::vector<StoredChatMessage> newest;
    newest.reserve(count);
    // Walks from the back, so the result starts with the latest arrival.
    std::copy_n(messages->rbegin(), count, std::back_inserter(newest));
    co_return newest;
}

}  // namespace talyx::node::community
