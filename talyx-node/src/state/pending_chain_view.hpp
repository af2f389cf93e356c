#pragma once

// The chain as a batch not yet written leaves it: the unspent outputs and nonces that the blocks
// applied into the batch changed, over the database for everything else. A switch of branch
// writes its disconnects and connects in one batch, and each connect must read the outputs as
// the blocks before it left them.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/storage_chain_view.hpp>

namespace talyx::node {

class PendingChainView : public consensus::validation::ChainView {
  public:
    explicit PendingChainView(const Storage& storage) : stored_(storage) {}

    std::expected<std::optional<consensus::validation::SpentOutput>, consensus::ValidationError>
    unspent_output(const Hash256& txid, std::uint32_t index) const override {
        if (auto pending = outputs_.find(OutputKey{txid, index}); pending != outputs_.end()) {
            if (!pending->second) {
                return std::nullopt;
            }
            const UtxoEntry& entry = *pending->second;
            return consensus::validation::SpentOutput{entry.value, entry.pubkey_hash, entry.height,
                                                      entry.is_coinbase};
        }
        return stored_.unspent_output(txid, index);
    }

    std::expected<std::optional<std::uint64_t>, consensus::ValidationError> account_nonce(
        const Hash256& account) const override {
        if (auto pending = nonces_.find(account); pending != nonces_.end()) {
            return pending->second;
        }
        return stored_.account_nonce(account);
    }

    const std::optional<StorageError>& last_failure() const { return stored_.last_failure(); }

    void put_utxo(const Hash256& txid, std::uint32_t index, const UtxoEntry& entry) {
        outputs_.insert_or_assign(OutputKey{txid, index}, entry);
    }
    void delete_utxo(const Hash256& txid, std::uint32_t index) {
        outputs_.insert_or_assign(OutputKey{txid, index}, std::nullopt);
    }
    void put_nonce(const Hash256& account, std::uint64_t nonce) {
        nonces_.insert_or_assign(account, nonce);
    }
    // The batch was written: the database holds it all now.
    void clear() {
        outputs_.clear();
        nonces_.clear();
    }

  private:
    struct OutputKey {
        Hash256 txid;
        std::uint32_t index = 0;
        bool operator==(const OutputKey&) const = default;
    };
    struct OutputKeyHasher {
        std::size_t operator()(const OutputKey& key) const noexcept {
            return Hash256Hasher{}(key.txid) ^ (std::size_t{key.index} * 0x9e3779b97f4a7c15ull);
        }
    };

    StorageChainView stored_;
    std::unordered_map<OutputKey, std::optional<UtxoEntry>, OutputKeyHasher> outputs_;
    std::unordered_map<Hash256, std::uint64_t, Hash256Hasher> nonces_;
};

}  // namespace talyx::node
