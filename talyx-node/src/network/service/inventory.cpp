// Inventory, data requests and peer lists: GetBlock, Inv, GetData, NotFound, GetPeers,
// FeeFilter and Reject.

#include <set>
#include <utility>

#include <fmt/format.h>

#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/peer_text.hpp>
#include <talyx/runtime/log.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;

// What a request may ask of us at once; the rest of a longer list is ignored.
void cap_items(std::vector<InvItem>& items, std::string_view kind, PeerId sender) {
    // A list of exactly kMaxItemsPerMessage passes untouched. The log line comes before the resize
    // because it reports the original count; the items kept are the first ones.
    if (items.size() > NetworkService::kMaxItemsPerMessage) {
        TALYX_DEBUG(kServiceTarget, "ITEMS_CAPPED: peer={}, kind={}, count={}, served={}",
                    to_string(sender), kind, items.size(), NetworkService::kMaxItemsPerMessage);
        items.resize(NetworkService::kMaxItemsPerMessage);
    }
}

// Whether the item was not seen before in this request.
bool first_time(std::set<std::pair<InvType, Hash256>>& seen, const InvItem& item) {
    // The type is part of the key, so one hash listed as a block and again as a block_header
    // counts as two items, while an exact repeat is refused by the set.
    return seen.emplace(item.item_type, item.hash).second;
}

}  // namespace

// Three outcomes are kept apart: a failed lookup returns the error, an absent block returns an
// empty reply, and a found block is returned as the answer. Unlike on_get_data, absence is not
// reported with a NotFound.
awaitable<NetworkService::Reply> NetworkService::on_get_block(const Hash256& hash) {
    auto node = co_await node_->read();
    auto block = node->get_block(hash);
    if (!block) {
        co_return std::unexpected(ServiceError(block.error()));
    }
    if (!*block) {
        co_return Reply{};
    }
    co_return message::Block{std::move(**block)};
}

// Reduces the announced items to those this node lacks and asks the sender for them in a single
// GetData. The data itself arrives later as separate messages.
awaitable<NetworkService::Reply> NetworkService::on_inv(std::vector<InvItem> items, PeerId sender) {
    cap_items(items, "Inv", sender);
    std::set<std::pair<InvType, Hash256>> seen;
    std::vector<InvItem> wanted;
    for (const InvItem& item : items) {
        if (!first_time(seen, item)) {
            continue;
        }
        // Inside this switch, continue moves on to the next announced item, while break leaves the
        // switch and reaches the push_back below. A new case must therefore end in break for its
        // item to be requested.
        switch (item.item_type) {
            case InvType::transaction: {
                auto known = co_await tables_->seen_txs.read();
                if (known->contains(item.hash)) {
                    continue;
                }
                TALYX_DEBUG(kServiceTarget, "INV_WANT_TX: peer={}, txid={}", to_string(sender),
                            item.hash.short_hex());
                break;
            }
            case InvType::block: {
                {
                    // The inner braces give the node guard back before the request table is
                    // locked.
                    auto node = co_await node_->read();
                    auto stored = node->has_block(item.hash);
                    // A failed has_block counts as not stored, so the block is still requested
                    // unless it is held as an orphan.
                    if ((stored && *stored) || node->is_orphan(item.hash)) {
                        continue;
                    }
                }
                // Already asked of a peer by header-first sync, or about to be.
                if (tables_->requests.lock()->is_wanted(item.hash)) {
                    continue;
                }
                TALYX_DEBUG(kServiceTarget, "INV_WANT_BLOCK: peer={}, hash={}", to_string(sender),
                            item.hash.short_hex());
                break;
            }
            case InvType::block_header: {
                auto node = co_await node_->read();
                // Headers are checked against stored blocks only; neither orphans nor the wanted
                // requests hold one back.
                auto stored = node->has_block(item.hash);
                if (stored && *stored) {
                    continue;
                }
                break;
            }
        }
        wanted.push_back(item);
    }
    if (!wanted.empty()) {
        if (auto sent = co_await peers_.send_to_peer(sender, message::GetData{std::move(wanted)});
            !sent) {
            co_return std::unexpected(ServiceError(sent.error()));
        }
    }
    co_return Reply{};
}

// Answers go out one message at a time through send_to_peer, and the reply itself stays empty.
// Whatever could not be served is gathered into one closing NotFound: for items A, B, C with only
// B missing, the peer is sent A, then C, then NotFound with B.
awaitable<NetworkService::Reply> NetworkService::on_get_data(std::vector<InvItem> items,
                                                             PeerId sender) {
    cap_items(items, "GetData", sender);
    std::set<std::pair<InvType, Hash256>> seen;
    std::vector<InvItem> not_found;
    for (const InvItem& item : items) {
        if (!first_time(seen, item)) {
            continue;
        }
        // A peer that does not read what we send gets the rest as NotFound.
        if (co_await peers_.queued_bytes(sender) > kServeBudgetBytes) {
            // The queue is measured again for each item, so serving resumes if it drains during
            // the loop. As the check precedes the send, one answer can still carry the queue past
            // the budget. Items refused here skip the node lookup altogether.
            not_found.push_back(item);
            continue;
        }
        std::optional<NetworkMessage> answer;
        if (item.item_type == InvType::transaction) {
            std::optional<primitives::Transaction> tx;
            {
                // The transaction is taken out inside its own scope so that the node guard is
                // released before the send below, which may suspend.
                auto node = co_await node_->read();
                tx = node->get_mempool_transaction(item.hash);
            }
            if (tx) {
                TALYX_DEBUG(kServiceTarget, "GETDATA_SERVE_TX: peer={}, txid={}", to_string(sender),
                            item.hash.short_hex());
                answer = message::Tx{std::move(*tx)};
            } else {
                TALYX_DEBUG(kServiceTarget, "GETDATA_TX_NOT_FOUND: peer={}, txid={}",
                            to_string(sender), item.hash.short_hex());
            }
        } else {
            // Each type other than transaction lands here, so a block_header request is answered
            // with the whole block.
            NodeResult<std::optional<primitives::Block>> block;
            {
                auto node = co_await node_->read();
                block = node->get_block(item.hash);
            }
            // A failed lookup ends the request with the error, whereas a block that is merely
            // absent leaves answer empty and joins not_found.
            if (!block) {
                co_return std::unexpected(ServiceError(block.error()));
            }
            if (*block) {
                TALYX_DEBUG(kServiceTarget, "GETDATA_SERVE_BLOCK: peer={}, hash={}",
                            to_string(sender), item.hash.short_hex());
                answer = message::Block{std::move(**block)};
            }
        }
        if (!answer) {
            not_found.push_back(item);
            continue;
        }
        if (auto sent = co_await peers_.send_to_peer(sender, std::move(*answer)); !sent) {
            co_return std::unexpected(ServiceError(sent.error()));
        }
    }
    if (!not_found.empty()) {
        if (auto sent =
                co_await peers_.send_to_peer(sender, message::NotFound{std::move(not_found)});
            !sent) {
            co_return std::unexpected(ServiceError(sent.error()));
        }
    }
    co_return Reply{};
}

// Frees the block requests this peer cannot fill and offers them to other peers at once, instead
// of leaving them to the time-out in release_stalled_requests.
awaitable<NetworkService::Reply> NetworkService::on_not_found(std::vector<InvItem> items,
                                                              PeerId sender) {
    TALYX_DEBUG(kServiceTarget, "NOTFOUND: peer={}, count={}", to_string(sender), items.size());
    cap_items(items, "NotFound", sender);
    std::vector<Hash256> blocks;
    for (const InvItem& item : items) {
        // Only blocks and headers are passed on, since the request table deals in block hashes; a
        // missing transaction has nothing to release there.
        if (item.item_type != InvType::transaction) {
            blocks.push_back(item.hash);
        }
    }
    std::size_t released = 0;
    {
        // The scope drops the lock before the dispatch below, which takes the same lock again and
        // suspends.
        auto requests = tables_->requests.lock();
        released = requests->release_not_found(sender, blocks).count;
    }
    if (released > 0) {
        TALYX_INFO(kServiceTarget, "BLOCK_REQUESTS_RELEASED: peer={}, count={}, reason=not_found",
                   to_string(sender), released);
        // The sender is passed as a peer to avoid, so it is asked again only when no other ready
        // peer is left.
        co_await dispatch_pending_elsewhere({sender});
    }
    co_return Reply{};
}

awaitable<NetworkService::Reply> NetworkService::on_get_peers(PeerId sender) {
    auto addresses = co_await peers_.ready_peer_addresses();
    TALYX_DEBUG(kServiceTarget, "GETPEERS: peer={}, responding with {} addrs", to_string(sender),
                addresses.size());
    co_return message::Peers{std::move(addresses)};
}

// A later filter from the same peer replaces the earlier rate. The entry lasts until
// peer_disconnected erases it.
awaitable<NetworkService::Reply> NetworkService::on_fee_filter(std::uint64_t rate, PeerId sender) {
    TALYX_DEBUG(kServiceTarget, "FEEFILTER: peer={}, min_fee_rate={}", to_string(sender), rate);
    auto filters = co_await tables_->fee_filters.write();
    filters->insert_or_assign(sender, rate);
    co_return Reply{};
}

// Only logs, so it is a plain function that handle_message wraps with ready(). The id and reason
// are the peer's own text and therefore pass through peer_text_for_log first.
NetworkService::Reply NetworkService::on_reject(const message::Reject& reject, PeerId sender) {
    TALYX_WARN(kServiceTarget, "REJECT_RECEIVED: peer={}, id={}, code=0x{:02x}, reason={}",
               to_string(sender), peer_text_for_log(reject.rejected_id), reject.code,
               peer_text_for_log(reject.reason));
    return Reply{};
}

}  // namespace talyx::node::network
