/*
 * Accounts for the messages a connection has in flight and runs the task that handles each of
 * them. The reader waits for its turn, takes room for the frame's bytes, and passes the resulting
 * InFlightRoom to message_handler_task. The room travels with the message and returns its share to
 * the connection's own budgets and the shared one when destroyed. Handlers thereby make way for
 * the reader, which waits whenever a budget is full.
 */
#include "p2p/message_handler.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <talyx/node/network/network_service.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli::p2p {

using namespace node::network;

namespace {

// Messages handled with a storage read per item they carry.
bool reads_storage(const NetworkMessage& message) {
    return std::holds_alternative<message::GetHeaders>(message) ||
           std::holds_alternative<message::Headers>(message) ||
           std::holds_alternative<message::GetData>(message) ||
           std::holds_alternative<message::GetBlock>(message);
}

// The factor of two covers the answer held twice at once, as decoded headers and in encoded form.
constexpr std::size_t kHeadersAnswerBytes =
    2 * std::size_t{NetworkService::kMaxHeaders} * primitives::BlockHeader::kEncodedLength;

}  // namespace

std::size_t handling_bytes(std::uint8_t type, std::size_t frame_bytes) {
    // A request of 100 bytes is charged the full answer size, since its cost lies in the reply;
    // the larger of the two values counts. Other types are charged their frame size.
    if (type == message_type(message::GetHeaders{})) {
        return std::max(frame_bytes, kHeadersAnswerBytes);
    }
    return frame_bytes;
}

InFlightMessages::InFlightMessages(std::shared_ptr<SharedBudget> shared, std::size_t max_messages,
                                   std::size_t max_bytes)
    : messages_(max_messages), bytes_(max_bytes), shared_(std::move(shared)) {}

// Must come before take(), which charges the message count without waiting for it.
boost::asio::awaitable<void> InFlightMessages::wait_for_turn() {
    co_await messages_.wait_for_room();
}

boost::asio::awaitable<void> InFlightMessages::take(std::size_t bytes) {
    // Only the connection's reader takes, so its own bounds are met exactly.
    messages_.charge(1);
    // The connection's own bound comes first, so that a connection waiting on its own backlog
    // holds none of the shared budget and does not keep others out.
    co_await bytes_.take(bytes);
    co_await shared_->take(bytes);
}

// `bytes` must be the amount given to take(), or the budgets drift away from what is really held.
// InFlightRoom remembers it for that reason.
void InFlightMessages::release(std::size_t bytes) {
    shared_->give_back(bytes);
    bytes_.give_back(bytes);
    messages_.give_back(1);
}

InFlightRoom& InFlightRoom::operator=(InFlightRoom&& other) noexcept {
    if (this != &other) {
        // The room held so far goes back before the new one replaces it. Moving owner_ out leaves
        // `other` empty, so its destructor releases nothing.
        give_back();
        owner_ = std::move(other.owner_);
        bytes_ = other.bytes_;
    }
    return *this;
}

void InFlightRoom::give_back() {
    // A null owner_ means no room is held. Resetting it after the release makes a second call do
    // nothing, so room is given back once.
    if (owner_) {
        owner_->release(bytes_);
        owner_.reset();
    }
}

boost::asio::awaitable<InFlightRoom> take_room(std::shared_ptr<InFlightMessages> in_flight,
                                               std::size_t bytes) {
    co_await in_flight->take(bytes);
    co_return InFlightRoom(std::move(in_flight), bytes);
}

boost::asio::awaitable<void> message_handler_task(NetworkMessage message, SocketAddress peer,
                                                  ServiceHandle service, PeerManager peers,
                                                  PeerId id, [[maybe_unused]] InFlightRoom room) {
    // `room` is held until the message is done with, however the task ends.

    // A new task starts on the reader's thread; storage reads are left to another one so that
    // the reader takes the peer's next frames meanwhile.
    if (reads_storage(message)) {
        co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                   boost::asio::use_awaitable);
    }
    auto handled = co_await service->handle_message(std::move(message), id);
    if (!handled) {
        // An error caused by the peer having left is routine and logged at debug level; other
        // handling errors are logged as errors.
        const auto* network = handled.error().get_if<service_error::Network>();
        const auto level = network != nullptr && peer_departed(network->inner)
                               ? runtime::log::Level::debug
                               : runtime::log::Level::error;
        TALYX_EVENT(level, "talyx_node::p2p", "MESSAGE_HANDLER_ERROR: peer={}, error={}",
                    to_string(peer), handled.error().message());
        co_return;
    }
    // The service succeeded but has no reply for this message, so nothing is queued.
    if (!*handled) {
        co_return;
    }
    auto sent = co_await peers.send_to_peer(id, std::move(**handled));
    if (!sent) {
        const auto level =
            peer_departed(sent.error()) ? runtime::log::Level::debug : runtime::log::Level::error;
        TALYX_EVENT(level, "talyx_node::p2p", "RESPONSE_SEND_ERROR: peer={}, error={}",
                    to_string(peer), sent.error().message());
    }
}

}  // namespace talyx::cli::p2p
