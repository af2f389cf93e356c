/*
 * Decides whether a transaction may enter the mempool and what must leave for it. plan_admission
 * runs the checks without touching the pool and returns the size, fee rate, replaced entries and
 * evicted entries; add_transaction then carries that plan out. Replaced entries are found first,
 * because the ancestor count and the search for room both treat them as already gone.
 */
#include <algorithm>
#include <limits>

#include <talyx/consensus/policy.hpp>
#include <talyx/node/mempool.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node {

namespace {

namespace policy = consensus::policy;

// A replacement pays at least 10% more per byte than each entry it pushes out, and at least one
// unit per byte more: below 10 per byte the 10% rounds down to nothing, and a replacement paying
// the same would cost its sender nothing while every peer relays it again.
std::uint64_t replacement_floor(std::uint64_t old_fee_rate) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Compared before multiplying, so the product cannot wrap. A rate of 5 gives 55 / 10 = 5, so
    // the one-unit raise wins with 6; a rate of 100 gives 110.
    std::uint64_t bumped = old_fee_rate > kMax / 11 ? kMax : old_fee_rate * 11;
    std::uint64_t raised = old_fee_rate == kMax ? kMax : old_fee_rate + 1;
    return std::max(bumped / 10, raised);
}

}  // namespace

MempoolResult<void> Mempool::check_size(std::uint64_t size) {
    if (size > policy::kMaxTransactionSize) {
        return std::unexpected(
            mempool_error::TransactionTooLarge{size, policy::kMaxTransactionSize});
    }
    return {};
}

// Const, so a refusal at any step leaves the pool as it was. The order matters: the fee rate needs
// the size, and the last two steps need the replaced set.
MempoolResult<Mempool::Admission> Mempool::plan_admission(const primitives::Transaction& tx,
                                                          std::uint64_t fee) const {
    Admission plan;
    plan.size = tx.canonical_size();
    plan.txid = tx.txid();
    if (entries_.contains(plan.txid)) {
        return std::unexpected(mempool_error::AlreadyInMempool{});
    }
    TALYX_TRY_VOID(check_size(plan.size));
    bool coinbase = tx.tx_type == primitives::TxType::coinbase;
    // A coinbase is excused from the dust rule and the minimum fee rate only; size, conflicts,
    // ancestors and room still apply to it.
    if (!coinbase) {
        for (const auto& output : tx.outputs) {
            if (policy::is_dust(output.value.units())) {
                return std::unexpected(mempool_error::DustOutput{output.value.units()});
            }
        }
    }
    plan.fee_rate = policy::fee_rate(fee, plan.size);
    if (std::uint64_t floor = dynamic_min_fee_rate(); !coinbase && plan.fee_rate < floor) {
        return std::unexpected(mempool_error::FeeTooLow{plan.fee_rate, floor});
    }
    TALYX_TRY(plan.replaced, find_replaced(tx, plan.fee_rate));
    if (std::size_t ancestors = count_ancestors(tx, plan.replaced);
        ancestors > policy::kMaxAncestors) {
        return std::unexpected(mempool_error::TooManyAncestors{ancestors});
    }
    TALYX_TRY(plan.evicted, find_evicted(plan.size, plan.fee_rate, plan.replaced));
    return plan;
}

// Makes the plan and drops it. Unlike add_transaction it does not expire old entries first, so
// those still count here.
MempoolResult<void> Mempool::check_admission(const primitives::Transaction& tx,
                                             std::uint64_t fee) const {
    TALYX_TRY_VOID(plan_admission(tx, fee));
    return {};
}

MempoolResult<void> Mempool::add_transaction(primitives::Transaction tx, std::uint64_t fee) {
    TimePoint now = clock_();
    // Has to come before the plan, which names entries by txid and counts them: expiry afterwards
    // could remove what the plan relies on. It takes effect even if the transaction is then
    // refused.
    evict_expired_at(now);
    TALYX_TRY(Admission plan, plan_admission(tx, fee));

    // Admission is decided; only now does anything leave.
    for (const auto& old : plan.replaced) {
        TALYX_INFO("talyx_node::mempool", "RBF: replacing transaction")
            .field("old_txid", old.to_hex())
            .field("new_fee_rate", plan.fee_rate);
        remove_transaction(old);
    }
    for (const auto& cheapest : plan.evicted) {
        TALYX_DEBUG("talyx_node::mempool", "mempool full: evicting lowest-fee transaction")
            .field("evicted_txid", cheapest.to_hex());
        remove_transaction(cheapest);
    }
    insert(plan.txid, std::move(tx), fee, plan.size, plan.fee_rate, now);
    return {};
}

MempoolResult<std::set<Hash256>> Mempool::find_replaced(const primitives::Transaction& tx,
                                                        std::uint64_t fee_rate) const {
    // A set, as several inputs may conflict with the same entry. The floor is tested against each
    // conflict alone: entries at 20 and 50 ask for 22 and 55, so the newcomer must pay 55.
    std::set<Hash256> conflicts;
    for (const auto& input : tx.inputs) {
        auto spender = spent_outpoints_.find(outpoint_of(input));
        if (spender == spent_outpoints_.end() || conflicts.contains(spender->second)) {
            continue;
        }
        auto entry = entries_.find(spender->second);
        if (entry == entries_.end()) {
            continue;
        }
        if (std::uint64_t required = replacement_floor(entry->second.fee_rate);
            fee_rate < required) {
            return std::unexpected(
                mempool_error::InsufficientFeeForReplacement{fee_rate, required});
        }
        conflicts.insert(spender->second);
    }
    return conflicts;
}

std::size_t Mempool::count_ancestors(const primitives::Transaction& tx,
                                     const std::set<Hash256>& replaced) const {
    // Entries about to be replaced count as gone already.
    std::set<Hash256> ancestors;
    // Walks up through parents that are in the pool. An ancestor reached by two paths is counted
    // once, and the walk does not pass through a replaced entry. The pointers hold because nothing
    // here changes entries_.
    std::vector<const primitives::Transaction*> pending{&tx};
    while (!pending.empty()) {
        const primitives::Transaction* current = pending.back();
        pending.pop_back();
        for (const auto& input : current->inputs) {
            const Hash256& parent = input.prev_tx_hash;
            if (replaced.contains(parent) || ancestors.contains(parent)) {
                continue;
            }
            if (auto entry = entries_.find(parent); entry != entries_.end()) {
                ancestors.insert(parent);
                pending.push_back(&entry->second.tx);
            }
        }
    }
    return ancestors.size();
}

MempoolResult<std::vector<Hash256>> Mempool::find_evicted(std::uint64_t size,
                                                          std::uint64_t fee_rate,
                                                          const std::set<Hash256>& replaced) const {
    // The pool as it will stand once the replaced entries have left.
    std::uint64_t count = entries_.size() - replaced.size();
    std::uint64_t bytes = total_bytes_;
    for (const auto& txid : replaced) {
        bytes -= std::min(entries_.at(txid).size, bytes);
    }
    // The newcomer needs a slot of its own, so a count equal to the maximum is already full, while
    // bytes may reach their maximum exactly.
    auto full = [&] { return count >= max_count_ || bytes + size > max_bytes_; };
    auto refusal = [&]() -> MempoolError {
        if (count >= max_count_) {
            return mempool_error::TooManyTransactions{count, max_count_};
        }
        return mempool_error::TooLarge{bytes + size, max_bytes_};
    };

    std::vector<Hash256> evicted;
    // Relies on index_ running from the lowest fee rate up. With a limit of 1000 bytes, 950 held
    // and 200 arriving at rate 10, evicting 100 bytes at rate 5 leaves 850, still too many;
    // evicting 60 more at rate 10 leaves 790, and 990 fits.
    for (auto key = index_.begin(); full() && key != index_.end(); ++key) {
        const auto& [key_fee_rate, txid] = *key;
        if (replaced.contains(txid)) {
            continue;
        }
        // An entry paying as much per byte as the newcomer still gives way.
        if (key_fee_rate > fee_rate) {
            return std::unexpected(refusal());
        }
        evicted.push_back(txid);
        --count;
        bytes -= std::min(entries_.at(txid).size, bytes);
    }
    // Still full after every candidate has gone, as when the transaction alone exceeds max_bytes_.
    if (full()) {
        return std::unexpected(refusal());
    }
    return evicted;
}

}  // namespace talyx::node
