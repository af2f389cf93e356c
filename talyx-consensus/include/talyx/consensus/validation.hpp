#pragma once

// The checks a transaction passes before it may enter the pool, in a fixed order: the first
// failure decides, and callers show and map its text.
//
// The work is split in two so that the expensive part runs without the chain lock:
// `check_stateless` needs nothing from the chain (structure, the single-signer rule,
// signatures, range proofs) and `check_stateful` reads the chain (lock time against the
// height, nonce, spent outputs, maturity, the balance and the fee). Together they report
// exactly the failure the single ordered pass would report: a stateless failure that stands
// later in the order waits until the stateful checks before it have passed.

#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>

#include <talyx/consensus/policy.hpp>
#include <talyx/consensus/validation_error.hpp>
#include <talyx/primitives/amount.hpp>
#include <talyx/primitives/network.hpp>
#include <talyx/primitives/transaction.hpp>

namespace talyx::consensus::validation {

inline constexpr std::uint32_t kLocktimeThreshold = 500'000'000;
inline constexpr std::size_t kMaxRangeProofSize = 16'384;

// What validation needs to know of an unspent output.
struct SpentOutput {
    std::uint64_t value = 0;
    primitives::Hash256 pubkey_hash;
    std::uint32_t height = 0;
    bool is_coinbase = false;
};

// The chain database as validation reads it; failures come back as the Storage variant.
class ChainView {
  public:
    virtual ~ChainView() = default;
    virtual std::expected<std::optional<SpentOutput>, ValidationError> unspent_output(
        const primitives::Hash256& txid, std::uint32_t index) const = 0;
    virtual std::expected<std::optional<std::uint64_t>, ValidationError> account_nonce(
        const primitives::Hash256& account) const = 0;
};

struct ValidationContext {
    primitives::NetworkKind network;  // its id text is the signing domain
    std::optional<std::uint32_t> current_height;
    const ChainView& chain;
    std::uint64_t min_fee_rate = policy::kMinFeeRate;
    std::uint32_t coinbase_maturity = policy::kCoinbaseMaturity;
    std::uint64_t now = 0;  // wall-clock UNIX seconds, for time lock times
};

// Where a check stands in the full order: step, input or output index, sub-step.
using CheckPosition = std::tuple<int, std::size_t, int>;

// The outcome of the checks that need no chain data.
struct StatelessResult {
    primitives::Hash256 signing_hash;
    // The first stateless failure and where it stands.
    std::optional<std::pair<CheckPosition, ValidationError>> failure;
};

StatelessResult check_stateless(primitives::NetworkKind network, const primitives::Transaction& tx);

// The remaining checks; returns the failure that comes first in the full order, this pass's
// or the stateless one.
std::expected<void, ValidationError> check_stateful(const ValidationContext& context,
                                                    const primitives::Transaction& tx,
                                                    const StatelessResult& stateless);

// The checks that verify no signature and no proof, in the full order with those left out: the
// record's structure, lock time, nonce, the spent outputs and the fee (a confidential transfer's
// balance waits for its proofs). What it refuses fails check_transaction too, though maybe with
// a signature or proof failure that comes first in the full order; what it passes may still fail
// there.
std::expected<void, ValidationError> check_before_signatures(const ValidationContext& context,
                                                             const primitives::Transaction& tx);

// Both passes in one.
std::expected<void, ValidationError> check_transaction(const ValidationContext& context,
                                                       const primitives::Transaction& tx);

// check_transaction, then the fee: the plain inputs' total minus the plain outputs' total.
std::expected<primitives::Amount, ValidationError> validate_transaction(
    const ValidationContext& context, const primitives::Transaction& tx);

// The fee of a transaction that has passed its checks under the same chain state.
std::expected<primitives::Amount, ValidationError> transaction_fee(
    const ValidationContext& context, const primitives::Transaction& tx);

// The confidential rules given the plain input total: outputs present, balance commitment
// present, every range proof (verified together), and the balance equation.
std::expected<void, ValidationError> check_confidential(const primitives::Transaction& tx,
                                                        std::uint64_t input_total);

}  // namespace talyx::consensus::validation
