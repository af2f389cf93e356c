/*
 * Takes a transaction from submission to the mempool in three stages. precheck_transaction turns
 * down what can be refused before signatures are looked at, check_transaction does the stateless
 * checks without touching node state, and admit_transaction repeats the state-dependent checks and
 * adds the transaction. submit_transaction runs them in that order.
 */
#include <talyx/node/node.hpp>
#include <talyx/node/storage_chain_view.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node {

CheckedTransaction Node::check_transaction(primitives::NetworkKind network,
                                           primitives::Transaction tx) {
    auto stateless = consensus::validation::check_stateless(network, tx);
    // The id and the record key are both computed before tx is moved into the result.
    Hash256 txid = tx.txid();
    // Only a transaction that passed these checks is remembered as verified.
    Hash256 record_key = stateless.failure ? Hash256{} : VerifiedTransactions::key(network, tx);
    return CheckedTransaction{std::move(tx), txid, std::move(stateless), record_key};
}

// Changes nothing in the node. Passing is no promise of admission, because admit_transaction
// decides again against the state it finds.
NodeResult<void> Node::precheck_transaction(const primitives::Transaction& tx) const {
    if (auto sized = Mempool::check_size(tx.canonical_size()); !sized) {
        return std::unexpected(sized.error());
    }
    if (mempool_.contains(tx.txid())) {
        return std::unexpected(MempoolError(mempool_error::AlreadyInMempool{}));
    }
    StorageChainView view(chain_state_.storage());
    auto context = submission_context(view);
    if (auto valid = consensus::validation::check_before_signatures(context, tx); !valid) {
        return std::unexpected(valid.error());
    }
    auto fee = consensus::validation::transaction_fee(context, tx);
    if (!fee) {
        return std::unexpected(fee.error());
    }
    // Entries past their expiry leave at the admission, which may then decide otherwise.
    if (!mempool_.has_expired()) {
        if (auto admissible = mempool_.check_admission(tx, fee->units()); !admissible) {
            return std::unexpected(admissible.error());
        }
    }
    return {};
}

NodeResult<Hash256> Node::admit_transaction(CheckedTransaction checked) {
    // Asked again because the same transaction may have entered the pool since the precheck.
    if (mempool_.contains(checked.txid)) {
        return std::unexpected(MempoolError(mempool_error::AlreadyInMempool{}));
    }
    StorageChainView view(chain_state_.storage());
    auto context = submission_context(view);
    if (auto valid = consensus::validation::check_stateful(context, checked.tx, checked.stateless);
        !valid) {
        return std::unexpected(valid.error());
    }
    auto fee = consensus::validation::transaction_fee(context, checked.tx);
    if (!fee) {
        return std::unexpected(fee.error());
    }
    // The score only leads to a warning; it does not refuse the transaction. The lock covers the
    // shared detector alone and is released before logging.
    double score = 0.0;
    {
        std::lock_guard held(anomaly_->mutex);
        score = anomaly_->detector.analyze_transaction(checked.txid, checked.tx);
    }
    if (score > 0.0) {
        TALYX_WARN("talyx_node::node", "anomaly detected")
            .field("score", score)
            .field("txid", checked.txid.to_hex());
    }
    if (auto added = mempool_.add_transaction(std::move(checked.tx), fee->units()); !added) {
        return std::unexpected(added.error());
    }
    // Admitted, so every stateless check passed, its signatures among them.
    verified_->insert_pooled(checked.txid, checked.record_key);
    announce_pooled(checked.txid);
    return checked.txid;
}

NodeResult<Hash256> Node::submit_transaction(primitives::Transaction tx) {
    TALYX_TRY_VOID(precheck_transaction(tx));
    return admit_transaction(check_transaction(config_.network, std::move(tx)));
}

}  // namespace talyx::node
