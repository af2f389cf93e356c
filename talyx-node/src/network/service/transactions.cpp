// Transactions from peers: admission, refusal and relay.

#include <unordered_map>

#include <talyx/node/network/network_service.hpp>
#include <talyx/node/network/reject_code.hpp>
#include <talyx/node/record_hash.hpp>
#include <talyx/runtime/log.hpp>
#include <talyx/runtime/utf8.hpp>

#include "service_tables.hpp"

namespace talyx::node::network {

using boost::asio::awaitable;

namespace {

// Passed to charge_peer as `what` and printed in its log lines, so it has to read well both after
// "sent" and after "sent more than N".
constexpr std::string_view kInvalidTransactions = "invalid transactions";

// Refusals that mean the record itself is wrong, whichever check found them: larger than any pool
// takes, malformed, or signed by a key that does not own its input.
bool is_senders_fault(const NodeError& refusal) {
    namespace validation = consensus::validation_error;
    // Of the pool's refusals only the size one counts against the sender; the others say nothing
    // about the record being wrong.
    if (const auto* pool = std::get_if<node_error::Mempool>(&refusal.variant())) {
        return pool->inner.is<mempool_error::TransactionTooLarge>();
    }
    const auto* checks = std::get_if<node_error::Validation>(&refusal.variant());
    if (checks == nullptr) {
        return false;
    }
    const consensus::ValidationError& inner = checks->inner;
    // An error kind missing from this list costs the sender nothing, so a new validation error has
    // to be added here before it earns a strike.
    return inner.is<validation::CoinbaseNotAllowed>() || inner.is<validation::NoInputs>() ||
           inner.is<validation::DuplicateInput>() || inner.is<validation::NoOutputs>() ||
           inner.is<validation::DustOutput>() || inner.is<validation::InvalidSignature>();
}

// The refusal's own text becomes the reject's reason, which charge_peer later logs as the cause.
message::Reject reject_for(const Hash256& txid, const NodeError& refusal) {
    return message::Reject{txid.to_hex(), static_cast<std::uint8_t>(tx_reject_code(refusal)),
                           refusal.message()};
}

}  // namespace

// Steps run from cheapest to dearest: seen lookup, size, room for pending bytes, remembered
// refusal, precheck, signatures, admission. Answers to the sender go out through peers_, so the
// Reply is empty on every path.
awaitable<NetworkService::Reply> NetworkService::on_tx(primitives::Transaction tx, PeerId sender) {
    const Hash256 txid = tx.txid();
    {
        // The braces drop this lock before anything else is awaited. Only admitted transactions
        // are in the table, so a refused one that comes again still gets an answer further down.
        auto seen = co_await tables_->seen_txs.read();
        if (seen->contains(txid)) {
            TALYX_DEBUG(kServiceTarget, "TX_DUPLICATE_IGNORED: txid={}, peer={}", txid.short_hex(),
                        to_string(sender));
            co_return Reply{};
        }
    }
    TALYX_INFO(kServiceTarget, "TX_RECEIVED: txid={}, peer={}", txid.short_hex(),
               to_string(sender));

    // No pool takes it, whatever else it holds: refused before it costs a hash of its record.
    const std::size_t size = tx.canonical_size();
    if (auto sized = Mempool::check_size(size); !sized) {
        // Wrapped as a NodeError so that a size refusal gets its code and text from reject_for
        // like the others.
        const NodeError refusal(sized.error());
        TALYX_WARN(kServiceTarget, "TX_REJECTED: txid={}, error={}", txid.short_hex(),
                   refusal.message());
        const message::Reject reject = reject_for(txid, refusal);
        (void)co_await peers_.send_to_peer(sender, reject);
        // Charged without asking is_senders_fault, which answers true for this refusal. It is not
        // remembered in refused_txs either, as repeating the size check costs little.
        co_await charge_peer(sender, kInvalidTransactions, reject.reason);
        co_return Reply{};
    }
    // The reservation covers the serialized size plus the in-memory object and is held through all
    // the checks, which bounds the bytes under validation at one time.
    auto pending = tables_->pending_txs.reserve(size + sizeof(primitives::Transaction));
    if (!pending) {
        TALYX_DEBUG(kServiceTarget, "TX_DROPPED_BUSY: txid={}, peer={}, pending_bytes={}",
                    txid.short_hex(), to_string(sender), tables_->pending_txs.held());
        // Being busy is not the sender's fault: no reject, no strike and no entry in either table,
        // so a later delivery is judged from the start.
        co_return Reply{};
    }

    // A record refused while the tip stood where it stands now is refused again, unchecked.
    const Hash256 record = record_hash(tx);
    // Copied out of the table so that its lock is released before the reject is sent.
    std::optional<Refusal> known;
    {
        // The tip is fetched before the table is locked, so nobody waits for the table while this
        // waits for the tip. An entry made under another tip does not match, and the record is
        // checked again.
        const Hash256 tip = (co_await local_tip()).hash;
        auto refused = co_await tables_->refused_txs.lock();
        if (const Refusal* found = refused->find(record); found != nullptr && found->tip == tip) {
            known = *found;
        }
    }
    if (known) {
        TALYX_DEBUG(kServiceTarget, "TX_REFUSED_AGAIN: txid={}, peer={}", txid.short_hex(),
                    to_string(sender));
        (void)co_await peers_.send_to_peer(sender, known->reject);
        // Each repeat of a faulty record earns another strike, just as its first delivery did.
        if (known->senders_fault) {
            co_await charge_peer(sender, kInvalidTransactions, known->reject.reason);
        }
        co_return Reply{};
    }

    // The checks that verify no signature first; signatures then without the lock, and the
    // admission under the write lock.
    std::uint64_t our_min_fee_rate = 0;
    // Set under the same node lock as the check that follows it, so a stored refusal names the tip
    // it was judged against.
    Hash256 tip;
    std::optional<NodeError> refusal;
    {
        // A read lock is enough for the precheck, and it ends with this block, before the
        // signatures are verified.
        auto node = co_await node_->read();
        tip = node->chain_state().best_block_hash().value_or(Hash256{});
        if (auto cheap = node->precheck_transaction(tx); !cheap) {
            refusal = std::move(cheap).error();
            TALYX_WARN(kServiceTarget, "TX_REJECTED: txid={}, error={}", txid.short_hex(),
                       refusal->message());
        }
    }
    bool stateless_fault = false;
    if (!refusal) {
        // No node lock is held here, so verifying signatures does not stop other work on the node.
        // The outcome is handed to admit_transaction.
        CheckedTransaction checked = Node::check_transaction(network_, tx);
        // Has to be read before `checked` is moved into admit_transaction below.
        stateless_fault = checked.stateless.failure.has_value();
        auto node = co_await node_->write();
        // Copied while the node is locked, because the relay runs after the lock is gone.
        our_min_fee_rate = node->config().min_fee_rate;
        // Read again since the tip may have moved between the read lock and this write lock.
        tip = node->chain_state().best_block_hash().value_or(Hash256{});
        if (auto admitted = node->admit_transaction(std::move(checked)); !admitted) {
            refusal = std::move(admitted).error();
            TALYX_WARN(kServiceTarget, "TX_REJECTED: txid={}, error={}", txid.short_hex(),
                       refusal->message());
        } else {
            // Taken while the node's write lock is still held, so the order is node first, then
            // seen_txs. Code taking them the other way round could deadlock with this.
            auto seen = co_await tables_->seen_txs.write();
            seen->insert(txid);
            TALYX_INFO(kServiceTarget, "TX_VALID: txid={}", txid.short_hex());
            TALYX_INFO(kServiceTarget, "TX_ADDED_MEMPOOL: txid={}", txid.short_hex());
        }
    }
    // Gives the room back before anything is sent, so that a slow peer does not keep other
    // transactions out.
    pending.reset();
    if (refusal) {
        // A forgery reported behind a chain-state refusal is still a forgery.
        const Refusal answer{tip, reject_for(txid, *refusal),
                             stateless_fault || is_senders_fault(*refusal)};
        {
            // Stored before the reject is sent, so a copy arriving during the send already finds
            // the answer. An entry left from an older tip is overwritten.
            auto refused = co_await tables_->refused_txs.lock();
            refused->insert_or_assign(record, answer);
        }
        (void)co_await peers_.send_to_peer(sender, answer.reject);
        if (answer.senders_fault) {
            co_await charge_peer(sender, kInvalidTransactions, answer.reject.reason);
        }
        co_return Reply{};
    }
    // A new transaction admitted: the sender was of use, which spares it from inbound eviction.
    co_await peers_.note_delivery(sender, Delivery::transaction);
    co_await relay_transaction(tx, txid, sender, our_min_fee_rate);
    co_return Reply{};
}

// Adds one strike and acts only once the sender is over its limit: the address is banned or this
// connection alone is ended. `reason` is a reference, so the caller must keep it alive until the
// await completes.
awaitable<void> NetworkService::charge_peer(PeerId sender, std::string_view what,
                                            const std::string& reason) {
    // A peer that is already gone gets no strike; for the others the record supplies the address
    // used below.
    auto record = co_await peers_.get_peer(sender);
    if (!record) {
        co_return;
    }
    // Kept outside the block so that the strikes lock is released before any disconnecting starts.
    bool over_limit = false;
    {
        auto strikes = co_await tables_->tx_strikes.lock();
        over_limit = strikes->strike(sender, clock_());
    }
    if (!over_limit) {
        co_return;
    }
    const std::string_view cause = runtime::leading_bytes(reason, kBanReasonBytes);
    // Strikes belong to one connection, but punished disconnects are counted by address, so
    // reconnecting under a new id does not clear them. The answer decides between a ban and a
    // plain disconnect.
    if (co_await peers_.count_punished_disconnect(record->address)) {
        TALYX_WARN(kServiceTarget, "PEER_BAN: banning peer {} for 10min — sent {}: {}",
                   to_string(sender), what, cause);
        co_await peers_.ban_peer(record->address, kBanDuration);
        co_return;
    }
    TALYX_WARN(kServiceTarget, "PEER_DISCONNECT: peer {} sent more than {} {} in a minute: {}",
               to_string(sender), InvalidTxStrikes::kMaxPerMinute, what, cause);
    // Let go once the refusals already queued have reached it.
    co_await peers_.finish_peer(sender);
}

// The tables are locked one after another, never together, so the figures need not all describe
// the same moment.
awaitable<NetworkService::TransactionTables> NetworkService::transaction_tables() {
    TransactionTables sizes;
    {
        auto refused = co_await tables_->refused_txs.lock();
        sizes.refused = refused->size();
        sizes.refused_bytes = refused->bytes();
    }
    {
        auto seen = co_await tables_->seen_txs.read();
        sizes.seen = seen->size();
    }
    auto strikes = co_await tables_->tx_strikes.lock();
    sizes.charged_connections = strikes->connections();
    co_return sizes;
}

// Announces the transaction by its id, unless that was done recently, and then sends it whole to
// the peers other than the sender.
awaitable<void> NetworkService::relay_transaction(const primitives::Transaction& tx,
                                                  const Hash256& txid, PeerId sender,
                                                  std::uint64_t our_min_fee_rate) {
    if (!co_await was_relayed_recently(txid)) {
        std::unordered_map<PeerId, std::uint64_t> filters;
        {
            auto held = co_await tables_->fee_filters.read();
            // Works on a copy so that the filter table is not locked during the sends below.
            filters = *held;
        }
        const message::Inv announcement{{InvItem{InvType::transaction, txid}}};
        for (PeerId id : co_await peers_.peer_ids()) {
            if (id == sender) {
                continue;
            }
            auto filter = filters.find(id);
            // A peer without a filter counts as 0 and is always told. With our minimum at 5, a
            // peer asking for 5 gets the announcement and one asking for 6 is skipped.
            const std::uint64_t peer_min = filter == filters.end() ? 0 : filter->second;
            if (peer_min <= our_min_fee_rate) {
                (void)co_await peers_.relay_to_peer(id, announcement);
            } else {
                TALYX_DEBUG(kServiceTarget,
                            "TX_INV_SKIP_FEE_FILTER: peer={}, peer_min={}, our_min={}",
                            to_string(id), peer_min, our_min_fee_rate);
            }
        }
        // Marked once the loop is through, even if the filters left no peer to tell.
        co_await mark_relayed(txid);
    }
    const std::size_t count = co_await peers_.broadcast_except(sender, message::Tx{tx});
    if (count > 0) {
        TALYX_INFO(kServiceTarget, "TX_BROADCAST: txid={}, peers={}", txid.short_hex(), count);
    }
}

}  // namespace talyx::node::network
