// Tip exchange and header-first sync: GetTip, Tip, GetHeaders and Headers.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <talyx/node/genesis.hpp>
#include <talyx/node/header_work.hpp>
#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/reject_code.hpp>
#include <talyx/runtime/log.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

namespace {

using boost::asio::awaitable;

message::Reject reject_header(const Hash256& hash, std::string reason) {
    return message::Reject{hash.to_hex(), static_cast<std::uint8_t>(RejectCode::invalid),
                           std::move(reason)};
}

}  // namespace

awaitable<NetworkService::Reply> NetworkService::on_get_tip() {
    LocalTip tip = co_await local_tip();
    co_return message::Tip{TipMessage{tip.hash, tip.height}};
}

awaitable<NetworkService::Reply> NetworkService::on_tip(const TipMessage& tip, PeerId sender) {
    std::uint32_t local_height = 0;
    Hash256 local_hash;
    {
        auto node = co_await node_->read();
        const ChainState& chain = node->chain_state();
        local_height = chain.best_height().value_or(0);
        local_hash = chain.best_block_hash().value_or(Hash256{});
        auto local_work = chain.get_chain_work(local_hash);
        if (!local_work) {
            co_return std::unexpected(ServiceError(local_work.error()));
        }
        // Known only when this node already stores the peer's tip block.
        auto peer_work = chain.get_chain_work(tip.best_hash);
        if (!peer_work) {
            co_return std::unexpected(ServiceError(peer_work.error()));
        }
        const consensus::ChainWork ours = local_work->value_or(0);
        const consensus::ChainWork theirs = peer_work->value_or(0);
        TALYX_INFO(kServiceTarget,
                   "SYNC_CHECK: peer_height={}, peer_hash={}, local_height={}, peer_work={}, "
                   "local_work={}",
                   tip.best_height, tip.best_hash.short_hex(), local_height, theirs, ours);
        const bool behind =
            tip.best_height > local_height || (theirs != 0 && theirs > ours) ||
            (theirs != 0 && theirs == ours && tip.best_hash.bytes < local_hash.bytes);
        if (!behind) {
            co_return Reply{};
        }
        TALYX_INFO(kServiceTarget,
                   "SYNC_NEEDED: requesting headers from peer={} (peer_h={} local_h={})",
                   to_string(sender), tip.best_height, local_height);
    }
    if (auto sent =
            co_await peers_.send_to_peer(sender, message::GetHeaders{local_hash, kMaxHeaders});
        !sent) {
        co_return std::unexpected(ServiceError(sent.error()));
    }
    co_return Reply{};
}

awaitable<NetworkService::Reply> NetworkService::on_get_headers(const Hash256& from,
                                                                std::uint32_t max, PeerId sender) {
    // A peer that does not read its answers gets no more of them, and asking on costs it: each
    // answer is a read of up to 2000 headers.
    if (const std::size_t unread = (co_await peers_.queued_bytes(sender)).value_or(0);
        unread > kServeBudgetBytes) {
        TALYX_DEBUG(kServiceTarget, "GETHEADERS_UNSERVED: peer={}, unread_bytes={}",
                    to_string(sender), unread);
        co_await charge_peer(sender, "header requests without reading the answers",
                             fmt::format("{} bytes of answers unread", unread));
        co_return Reply{};
    }
    const auto answering = co_await tables_->header_answers.hold(1);
    auto node = co_await node_->read();
    auto headers = node->active_headers_after(from, std::min(max, kMaxHeaders));
    if (!headers) {
        co_return std::unexpected(ServiceError(headers.error()));
    }
    TALYX_DEBUG(kServiceTarget, "GETHEADERS: from_hash={}, returning {} headers, best_height={}",
                from.short_hex(), headers->size(), node->chain_state().best_height().value_or(0));
    co_return message::Headers{std::move(*headers)};
}

awaitable<NetworkService::Reply> NetworkService::on_headers(std::vector<BlockHeader> headers,
                                                            PeerId sender) {
    if (headers.empty()) {
        co_return Reply{};
    }
    TALYX_INFO(kServiceTarget, "HEADERS_RECEIVED: peer={}, count={}", to_string(sender),
               headers.size());

    // Checked before they cost a lookup: each header follows the one before and proves the work
    // of its own target (our genesis header excepted).
    std::vector<Hash256> hashes;
    hashes.reserve(headers.size());
    for (const BlockHeader& header : headers) {
        const Hash256 hash = header.hash();
        if (!hashes.empty() && header.prev_block_hash != hashes.back()) {
            TALYX_WARN(kServiceTarget, "HEADERS_LINKAGE_FAIL: peer={}, expected_prev={}, got={}",
                       to_string(sender), hashes.back().short_hex(),
                       header.prev_block_hash.short_hex());
            (void)co_await peers_.send_to_peer(sender,
                                               reject_header(hash, "header chain linkage broken"));
            co_return Reply{};
        }
        if (auto worked = hash == genesis_hash_ ? std::expected<void, NodeError>{}
                                                : check_header_work(network_, header, hash);
            !worked) {
            const std::string reason = worked.error().message();
            TALYX_WARN(kServiceTarget, "HEADERS_WORK_FAIL: peer={}, hash={}, error={}",
                       to_string(sender), hash.short_hex(), reason);
            (void)co_await peers_.send_to_peer(sender, reject_header(hash, reason));
            co_await ban(sender);
            co_return Reply{};
        }
        hashes.push_back(hash);
    }

    // The batch must grow from something we have or are fetching: our own genesis header, a
    // stored or orphaned block, or a block already asked for.
    const Hash256& first_parent = headers.front().prev_block_hash;
    std::uint32_t base = 0;
    bool connects = false;
    {
        auto node = co_await node_->read();
        base = node->chain_state().best_height().value_or(0);
        auto parent_stored = node->has_block(first_parent);
        auto first_stored = node->has_block(hashes.front());
        connects = (parent_stored && *parent_stored) || (first_stored && *first_stored) ||
                   node->is_orphan(first_parent);
    }
    if (!connects) {
        auto requests = tables_->requests.lock();
        connects = requests->is_wanted(first_parent);
    }
    if (!connects) {
        TALYX_INFO(kServiceTarget, "HEADERS_UNCONNECTED: peer={}, first_prev={}", to_string(sender),
                   first_parent.short_hex());
        co_return Reply{};
    }

    for (std::size_t i = 0; i < hashes.size(); ++i) {
        const auto height = static_cast<std::uint32_t>(base + i + 1);
        if (auto checked = checkpoints::verify_checkpoint(network_, height, hashes[i]); !checked) {
            TALYX_ERROR(kServiceTarget, "CHECKPOINT MISMATCH — disconnecting peer")
                .field("height", height)
                .field("expected", checked.error().message())
                .field("actual", hashes[i].to_hex());
            co_await ban(sender);
            co_return std::unexpected(ServiceError(service_error::CheckpointMismatch{height}));
        }
    }
    // Blocks already asked for are not stored yet: only the others are looked up, in one read
    // turn for the whole batch, since during sync the writer holds the node most of the time.
    std::vector<bool> wanted(hashes.size());
    {
        auto requests = tables_->requests.lock();
        for (std::size_t i = 0; i < hashes.size(); ++i) {
            wanted[i] = requests->is_wanted(hashes[i]);
        }
    }
    std::vector<Hash256> missing;
    bool deferred = false;
    {
        auto node = co_await node_->read();
        deferred = node->retry_pending();
        for (std::size_t i = 0; !deferred && i < hashes.size(); ++i) {
            if (wanted[i]) {
                missing.push_back(hashes[i]);
                continue;
            }
            auto stored = node->has_block(hashes[i]);
            if (!(stored && *stored) && !node->is_orphan(hashes[i])) {
                missing.push_back(hashes[i]);
            }
        }
    }

    if (deferred) {
        // Blocks fetched now would find the node unable to store them; the tip is asked for
        // again once writes work.
        TALYX_INFO(kServiceTarget, "HEADERS_DEFERRED: peer={}, count={}, reason=local_failure",
                   to_string(sender), headers.size());
        co_return Reply{};
    }
    if (missing.empty()) {
        // All stored: a heavier branch among them whose switch did not happen (it failed, or the
        // node stopped first) is taken now.
        auto node = co_await node_->write();
        if (auto sought = node->seek_best_chain({hashes.back()}); !sought) {
            TALYX_WARN(kServiceTarget, "HEADERS_BRANCH_NOT_TAKEN: peer={}, error={}",
                       to_string(sender), sought.error().message());
        }
    } else {
        TALYX_INFO(kServiceTarget, "HEADERS_NEED_BLOCKS: peer={}, count={}", to_string(sender),
                   missing.size());
        std::vector<Hash256> batch;
        {
            auto requests = tables_->requests.lock();
            std::erase_if(missing, [&](const Hash256& hash) { return requests->is_wanted(hash); });
            const std::size_t take = std::min(requests->free_slots_for(sender), missing.size());
            batch.assign(missing.begin(), missing.begin() + static_cast<std::ptrdiff_t>(take));
            requests->mark_requested(batch, sender, clock_());
            requests->enqueue(std::span(missing).subspan(take));
        }
        if (!batch.empty()) {
            TALYX_INFO(kServiceTarget, "HEADERS_REQUEST_BLOCKS: peer={}, count={}",
                       to_string(sender), batch.size());
            std::vector<InvItem> items;
            items.reserve(batch.size());
            for (const Hash256& hash : batch) {
                items.push_back(InvItem{InvType::block, hash});
            }
            if (auto sent =
                    co_await peers_.send_to_peer(sender, message::GetData{std::move(items)});
                !sent) {
                co_return std::unexpected(ServiceError(sent.error()));
            }
        }
        // What the sender has no room for goes to the other peers.
        co_await dispatch_pending_elsewhere({sender});
        const auto target = static_cast<std::uint32_t>(base + headers.size());
        if (target > base) {
            const double share = static_cast<double>(base) / static_cast<double>(target) * 100.0;
            const auto pct = static_cast<std::uint32_t>(std::clamp(share, 0.0, 4294967295.0));
            TALYX_INFO(kServiceTarget, "[IBD] sync progress {}%", pct)
                .field("our_height", base)
                .field("peer_height", target)
                .field("pct", pct);
        }
    }

    // A full batch asks for the next one even when we store all of it: a node on a fork deeper
    // than one batch receives the shared part first.
    if (headers.size() >= kMaxHeaders) {
        TALYX_INFO(kServiceTarget, "IBD_CONTINUE: requesting next batch from {}",
                   hashes.back().short_hex());
        if (auto sent = co_await peers_.send_to_peer(
                sender, message::GetHeaders{hashes.back(), kMaxHeaders});
            !sent) {
            co_return std::unexpected(ServiceError(sent.error()));
        }
    }
    co_return Reply{};
}

}  // namespace talyx::node::network
