// Transactions from peers: admission, refusal and relay.

#include <unordered_map>

#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/reject_code.hpp>
#include <talyx/node/record_hash.hpp>
#include <talyx/runtime/log.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

using boost::asio::awaitable;

awaitable<NetworkService::Reply> NetworkService::on_tx(primitives::Transaction tx, PeerId sender) {
    const Hash256 txid = tx.txid();
    {
        auto seen = co_await tables_->seen_txs.read();
        if (seen->contains(txid)) {
            TALYX_DEBUG(kServiceTarget, "TX_DUPLICATE_IGNORED: txid={}, peer={}", txid.short_hex(),
                        to_string(sender));
            co_return Reply{};
        }
    }
    TALYX_INFO(kServiceTarget, "TX_RECEIVED: txid={}, peer={}", txid.short_hex(),
               to_string(sender));

    // A record refused while the tip stood where it stands now is refused again, unchecked.
    const Hash256 record = record_hash(tx);
    std::optional<message::Reject> reject;
    {
        const Hash256 tip = (co_await local_tip()).hash;
        auto refused = co_await tables_->refused_txs.lock();
        if (const Refusal* known = refused->find(record); known != nullptr && known->tip == tip) {
            reject = known->reject;
        }
    }
    if (reject) {
        TALYX_DEBUG(kServiceTarget, "TX_REFUSED_AGAIN: txid={}, peer={}", txid.short_hex(),
                    to_string(sender));
        (void)co_await peers_.send_to_peer(sender, std::move(*reject));
        co_return Reply{};
    }

    // The checks that need no chain run before the lock is taken.
    CheckedTransaction checked = Node::check_transaction(network_, tx);
    std::uint64_t our_min_fee_rate = 0;
    Hash256 tip;
    std::optional<NodeError> refusal;
    {
        auto node = co_await node_->write();
        our_min_fee_rate = node->config().min_fee_rate;
        tip = node->chain_state().best_block_hash().value_or(Hash256{});
        if (auto admitted = node->admit_transaction(std::move(checked)); !admitted) {
            refusal = std::move(admitted).error();
            TALYX_WARN(kServiceTarget, "TX_REJECTED: txid={}, error={}", txid.short_hex(),
                       refusal->message());
        } else {
            auto seen = co_await tables_->seen_txs.write();
            seen->insert(txid);
            TALYX_INFO(kServiceTarget, "TX_VALID: txid={}", txid.short_hex());
            TALYX_INFO(kServiceTarget, "TX_ADDED_MEMPOOL: txid={}", txid.short_hex());
        }
    }
    if (refusal) {
        message::Reject answer{txid.to_hex(), static_cast<std::uint8_t>(tx_reject_code(*refusal)),
                               refusal->message()};
        {
            auto refused = co_await tables_->refused_txs.lock();
            refused->insert_or_assign(record, Refusal{tip, answer});
        }
        (void)co_await peers_.send_to_peer(sender, std::move(answer));
        co_return Reply{};
    }
    co_await relay_transaction(tx, txid, sender, our_min_fee_rate);
    co_return Reply{};
}

awaitable<void> NetworkService::relay_transaction(const primitives::Transaction& tx,
                                                  const Hash256& txid, PeerId sender,
                                                  std::uint64_t our_min_fee_rate) {
    if (!co_await was_relayed_recently(txid)) {
        std::unordered_map<PeerId, std::uint64_t> filters;
        {
            auto held = co_await tables_->fee_filters.read();
            filters = *held;
        }
        const message::Inv announcement{{InvItem{InvType::transaction, txid}}};
        for (PeerId id : co_await peers_.peer_ids()) {
            if (id == sender) {
                continue;
            }
            auto filter = filters.find(id);
            const std::uint64_t peer_min = filter == filters.end() ? 0 : filter->second;
            if (peer_min <= our_min_fee_rate) {
                (void)co_await peers_.send_to_peer(id, announcement);
            } else {
                TALYX_DEBUG(kServiceTarget,
                            "TX_INV_SKIP_FEE_FILTER: peer={}, peer_min={}, our_min={}",
                            to_string(id), peer_min, our_min_fee_rate);
            }
        }
        co_await mark_relayed(txid);
    }
    const std::size_t count = co_await peers_.broadcast_except(sender, message::Tx{tx});
    if (count > 0) {
        TALYX_INFO(kServiceTarget, "TX_BROADCAST: txid={}, peers={}", txid.short_hex(), count);
    }
}

}  // namespace talyx::node::network
