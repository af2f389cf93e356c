#include "p2p/outbound_writer.hpp"

#include <optional>
#include <span>

#include <talyx/node/network/block_label.hpp>
#include <talyx/node/network/codec.hpp>
#include <talyx/primitives/encoding.hpp>
#include <talyx/primitives/record/reader.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::cli::p2p {
namespace {

using namespace node::network;

const std::uint8_t kBlockType = message_type(message::Block{});

// A block frame's header and coinbase, which is all its label reads: the rest of a block of
// megabytes is not decoded again for each peer it goes to.
std::optional<primitives::Block> labelled_part(const FrameBytes& frame) {
    if (frame.size() < kFrameHeaderLength || frame.front() != kBlockType) {
        return std::nullopt;
    }
    primitives::record::Reader in(std::span(frame).subspan(kFrameHeaderLength));
    primitives::Block part;
    auto header = primitives::encoding::decode_block_header(in);
    auto count = in.count();
    if (!header || !count) {
        return std::nullopt;
    }
    part.header = *header;
    if (*count > 0) {
        auto coinbase = primitives::encoding::decode_transaction(in);
        if (!coinbase) {
            return std::nullopt;
        }
        part.transactions.push_back(std::move(*coinbase));
    }
    return part;
}

void log_if_block(const SocketAddress& peer, const FrameBytes& frame) {
    auto part = labelled_part(frame);
    if (!part) {
        return;
    }
    auto label = block_label(*part);
    TALYX_INFO("talyx_node::p2p", "OUTBOUND_BLOCK: peer={}, hash={}, height={}", to_string(peer),
               label.hash, label.height);
}

}  // namespace

boost::asio::awaitable<void> outbound_writer_task(SocketAddress peer,
                                                  std::shared_ptr<OutboundQueue> queue,
                                                  ConnectionWriter writer) {
    while (true) {
        auto frame = co_await queue->next();
        if (!frame) {
            // The queue ends when the peer manager lets the peer go.
            writer.disconnect();
            co_return;
        }
        log_if_block(peer, **frame);
        auto sent = co_await writer.send_frame(*frame);
        if (!sent) {
            // A peer that has left, or a connection this side has closed (the peer was let go, or
            // the node is stopping), is no failure of ours; nor is a peer that took nothing for
            // the whole write time-out: its connection ends with this, and it is not held against
            // its address, since a slow link is no attack.
            const auto* io = sent.error().get_if<transport_error::Io>();
            const bool unread = io != nullptr && io->kind == IoKind::timed_out;
            const auto level = peer_left(sent.error()) || unread ? runtime::log::Level::debug
                                                                 : runtime::log::Level::error;
            TALYX_EVENT(level, "talyx_node::p2p", "OUTBOUND_SEND_ERROR: peer={}, error={}",
                        to_string(peer), sent.error().message());
            // Later sends to this peer fail once the queue no longer takes frames, and its reader
            // stops waiting for it to drain.
            queue->close();
            co_return;
        }
    }
}

}  // namespace talyx::cli::p2p
