/*
 * Answers validation's lookups of outputs and nonces from storage, keeping absence apart from
 * failure: a missing output is an empty optional, a failed read a ValidationError.
 */
#include <talyx/node/storage_chain_view.hpp>

namespace talyx::node {

consensus::ValidationError StorageChainView::storage_failure(const StorageError& error) const {
    // Keeps the storage error itself, since the returned one carries only its rendered form.
    last_failure_ = error;
    return consensus::validation_error::Storage{runtime::RenderedError::of(error)};
}

std::expected<std::optional<consensus::validation::SpentOutput>, consensus::ValidationError>
StorageChainView::unspent_output(const Hash256& txid, std::uint32_t index) const {
    auto entry = storage_.get_utxo(txid, index);
    if (!entry) {
        return std::unexpected(storage_failure(entry.error()));
    }
    // The read succeeded but found no such output, which is not an error here.
    if (!*entry) {
        return std::nullopt;
    }
    const UtxoEntry& utxo = **entry;
    return consensus::validation::SpentOutput{utxo.value, utxo.pubkey_hash, utxo.height,
                                              utxo.is_coinbase};
}

std::expected<std::optional<std::uint64_t>, consensus::ValidationError>
StorageChainView::account_nonce(const Hash256& account) const {
    auto nonce = storage_.get_nonce(account);
    if (!nonce) {
        return std::unexpected(storage_failure(nonce.error()));
    }
    return *nonce;
}

}  // namespace talyx::node
