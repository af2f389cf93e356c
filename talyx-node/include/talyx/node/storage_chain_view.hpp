#pragma once

#include <optional>

#include <talyx/consensus/validation.hpp>
#include <talyx/node/storage.hpp>

namespace talyx::node {

// The chain database as transaction validation reads it.
class StorageChainView : public consensus::validation::ChainView {
  public:
    explicit StorageChainView(const Storage& storage) : storage_(storage) {}

    std::expected<std::optional<consensus::validation::SpentOutput>, consensus::ValidationError>
    unspent_output(const Hash256& txid, std::uint32_t index) const override;

    std::expected<std::optional<std::uint64_t>, consensus::ValidationError> account_nonce(
        const Hash256& account) const override;

    // The storage error behind the last failed read: validation only carries its text, and the
    // chain state reports it as its own.
    const std::optional<StorageError>& last_failure() const { return last_failure_; }

  private:
    consensus::ValidationError storage_failure(const StorageError& error) const;

    const Storage& storage_;
    mutable std::optional<StorageError> last_failure_;
};

}  // namespace talyx::node
