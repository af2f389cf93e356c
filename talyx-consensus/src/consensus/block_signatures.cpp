/*
 * Verifies the signatures of a block's transactions, spread over threads, and answers whether a
 * given input was signed by a given owner. Each transaction has an atomic state, and whoever moves
 * it from free to taken does the work and publishes the verdicts. Threads may come through
 * verify(), work() or signed_by(); the state keeps them from doing a transaction twice. The block
 * is held by pointer and must stay alive and unchanged while work is under way.
 */
#include <algorithm>
#include <atomic>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/primitives/account.hpp>

namespace talyx::consensus {

namespace {

// A state leaves kFree once, either to kTaken and then kFound, or straight to kAbandoned. kFree
// must remain the zero value, because the state array starts out zeroed.
enum State : std::uint8_t { kFree, kTaken, kFound, kAbandoned };

}  // namespace

// Lives behind a pointer because atomics cannot be moved, while BlockSignatures can.
struct BlockSignatures::Progress {
    Progress(std::size_t transactions, std::size_t inputs)
        : count(transactions),
          states(std::make_unique<std::atomic<std::uint8_t>[]>(transactions)),
          verdicts(inputs, 0),
          accounts(inputs) {}

    const std::size_t count;
    // The next position work() looks at.
    std::atomic<std::size_t> next = 0;
    // Counts transactions, not inputs, and leaves out those that were vouched for.
    std::atomic<std::size_t> checked = 0;
    std::unique_ptr<std::atomic<std::uint8_t>[]> states;
    // Bytes rather than bits: each transaction's finder writes its own entries, and the readers
    // see them once its state reads kFound.
    std::vector<std::uint8_t> verdicts;
    // The account of each input's key, found with its verdict: hashing a key is a good share of
    // a vouched-for transaction's checks.
    std::vector<primitives::Hash256> accounts;
};

BlockSignatures::BlockSignatures(primitives::NetworkKind network, const primitives::Block& block,
                                 KnownSigned known_signed)
    : network_(network), block_(&block), known_signed_(std::move(known_signed)) {
    const auto& transactions = block.transactions;
    // Running totals of inputs with one extra entry at the end. Transactions with 0, 2 and 3
    // inputs give 0, 0, 2, 5, so the inputs of position p are the entries from first_input_[p] up
    // to first_input_[p + 1].
    first_input_.reserve(transactions.size() + 1);
    std::size_t inputs = 0;
    for (const auto& tx : transactions) {
        first_input_.push_back(inputs);
        inputs += tx.inputs.size();
    }
    first_input_.push_back(inputs);
    progress_ = std::make_unique<Progress>(transactions.size(), inputs);
}

BlockSignatures::BlockSignatures(BlockSignatures&&) noexcept = default;
BlockSignatures::~BlockSignatures() = default;

BlockSignatures BlockSignatures::verify(primitives::NetworkKind network,
                                        const primitives::Block& block, const ParallelFor& run,
                                        const KnownSigned& known_signed) {
    BlockSignatures result(network, block, known_signed);
    // The lambda refers to a local object, so run must have finished all its calls before it
    // returns.
    run(block.transactions.size(), [&result](std::size_t position) {
        if (result.take(position)) {
            result.find(position);
        }
    });
    return result;
}

// Returns once no position is left to hand out; other threads may still be busy with ones they
// took.
void BlockSignatures::work() {
    while (find_next()) {
    }
}

void BlockSignatures::abandon() {
    auto& states = progress_->states;
    // Free positions are closed before any waiting, so that no thread can take new work while the
    // second loop waits for what is already taken. Afterwards find() no longer runs for any
    // position.
    for (std::size_t position = 0; position < progress_->count; ++position) {
        std::uint8_t free = kFree;
        states[position].compare_exchange_strong(free, kAbandoned, std::memory_order_acq_rel);
    }
    for (std::size_t position = 0; position < progress_->count; ++position) {
        for (std::uint8_t state = states[position].load(std::memory_order_acquire); state == kTaken;
             state = states[position].load(std::memory_order_acquire)) {
            states[position].wait(kTaken, std::memory_order_acquire);
        }
    }
}

// False also covers a position or input out of range, an abandoned transaction and a coinbase,
// whose verdicts stay 0.
bool BlockSignatures::signed_by(std::size_t position, std::size_t input,
                                const primitives::Hash256& owner) const {
    if (position + 1 >= first_input_.size()) {
        return false;
    }
    std::size_t index = first_input_[position] + input;
    if (index >= first_input_[position + 1]) {
        return false;
    }
    // Doing a free position at once means the answer never depends on a worker thread having been
    // started.
    if (take(position)) {
        find(position);
    }
    const auto& state = progress_->states[position];
    while (state.load(std::memory_order_acquire) == kTaken) {
        // Another thread has it: help with the rest meanwhile, or wait when nothing is left.
        if (!find_next()) {
            // wait() returns at once if the state has already changed, so a notification sent just
            // before it is not missed.
            state.wait(kTaken, std::memory_order_acquire);
        }
    }
    return state.load(std::memory_order_acquire) == kFound && progress_->verdicts[index] != 0 &&
           progress_->accounts[index] == owner;
}

std::size_t BlockSignatures::checked() const {
    return progress_->checked.load();
}

bool BlockSignatures::take(std::size_t position) const {
    std::uint8_t free = kFree;
    return progress_->states[position].compare_exchange_strong(free, kTaken,
                                                               std::memory_order_acq_rel);
}

// The caller must have won take() for this position, which makes it the sole writer of these
// entries.
void BlockSignatures::find(std::size_t position) const {
    const auto& tx = block_->transactions[position];
    if (tx.tx_type != primitives::TxType::coinbase && !tx.inputs.empty()) {
        std::uint8_t* verdicts = progress_->verdicts.data() + first_input_[position];
        primitives::Hash256* accounts = progress_->accounts.data() + first_input_[position];
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
            accounts[i] = primitives::account_id(tx.inputs[i].pubkey);
        }
        // A vouched-for transaction skips the signature checks, but its accounts are still filled
        // in above because signed_by() compares them with the owner.
        if (known_signed_ && known_signed_(position)) {
            std::fill_n(verdicts, tx.inputs.size(), std::uint8_t{1});
        } else {
            progress_->checked.fetch_add(1, std::memory_order_relaxed);
            const primitives::Hash256 signing_hash = tx.signing_hash(network_);
            for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
                const auto& input = tx.inputs[i];
                verdicts[i] = crypto::verify_signature(signing_hash.bytes, input.signature.bytes,
                                                       input.pubkey.bytes)
                                  ? 1
                                  : 0;
            }
        }
    }
    // The release store publishes the verdicts and accounts to readers that load the state with
    // acquire, so it must come after both are written. It also runs for a coinbase, or waiters
    // would never wake.
    progress_->states[position].store(kFound, std::memory_order_release);
    progress_->states[position].notify_all();
}

// Handles at most one transaction per call, so signed_by() can look at its own state again in
// between. take() can still fail here, since signed_by() takes positions out of turn.
bool BlockSignatures::find_next() const {
    for (std::size_t position = progress_->next.fetch_add(1); position < progress_->count;
         position = progress_->next.fetch_add(1)) {
        if (take(position)) {
            find(position);
            return true;
        }
    }
    return false;
}

}  // namespace talyx::consensus
