/*
 * Validates a transaction by its own contents and against the chain, and works out its fee. The
 * checks that need no chain data yield at most one failure, tagged with its position in the check
 * order. StatefulPass then walks the chain checks and, before each stage, returns that stored
 * failure if its position is earlier, so the caller sees the failure that one ordered run would
 * have met first. A cheaper entry point leaves out signatures and range proofs, while
 * validate_transaction runs everything and then computes the fee.
 */
#include <set>

#include <fmt/format.h>

#include <talyx/consensus/validation.hpp>
#include <talyx/crypto/signature.hpp>
#include <talyx/primitives/account.hpp>

#include "validation/confidential_checks.hpp"

namespace talyx::consensus::validation {

namespace {

using primitives::Amount;
using primitives::Hash256;
using primitives::Transaction;
using primitives::TxType;

// Steps of the check order; inputs add their index and a sub-step.
enum Step : int {
    kCoinbase = 1,
    kNoInputs,
    kDuplicates,
    kOutputs,
    kLocktime,
    kSingleSigner,
    kNonce,
    // Set by hand to leave 10 for kConfidentialStep, which places the confidential rules between
    // the inputs and the fee.
    kInputs = 9,
    kFee = 11,
};
// Order within one input: its signature failures come ahead of a failed lookup of the output it
// spends.
enum InputStep : int { kZeroSignature = 1, kSignature, kLookup };

using Failure = std::pair<CheckPosition, ValidationError>;

CheckPosition position_of(int step, std::size_t index = 0, int sub = 0) {
    return CheckPosition{step, index, sub};
}

// The rules of the record alone that verify nothing: type, inputs, duplicate spends, outputs and
// dust, the single signer.
std::optional<Failure> structure_failure(const Transaction& tx) {
    if (tx.tx_type == TxType::coinbase) {
        return Failure{position_of(kCoinbase), validation_error::CoinbaseNotAllowed{}};
    }
    if (tx.inputs.empty()) {
        return Failure{position_of(kNoInputs), validation_error::NoInputs{}};
    }
    // An outpoint is the pair of hash and index, so two inputs may spend different outputs of one
    // transaction. emplace reports false on the first repeat.
    std::set<std::pair<Hash256, std::uint32_t>> outpoints;
    for (const auto& input : tx.inputs) {
        if (!outpoints.emplace(input.prev_tx_hash, input.prev_output_index).second) {
            return Failure{
                position_of(kDuplicates),
                validation_error::DuplicateInput{input.prev_tx_hash, input.prev_output_index}};
        }
    }
    // A confidential transfer keeps its outputs in confidential_outputs, whose presence is tested
    // by confidential_proof_failure instead.
    if (tx.tx_type != TxType::confidential_transfer) {
        if (tx.outputs.empty()) {
            return Failure{position_of(kOutputs), validation_error::NoOutputs{}};
        }
        for (const auto& output : tx.outputs) {
            if (policy::is_dust(output.value.units())) {
                return Failure{
                    position_of(kOutputs),
                    validation_error::DustOutput{output.value.units(), policy::kDustLimit}};
            }
        }
    }
    // front() exists because empty inputs were turned away above. The rule matters later too:
    // check_nonce looks up the account of the first input only and lets it stand for the whole
    // transaction.
    Hash256 signer = primitives::account_id(tx.inputs.front().pubkey);
    for (const auto& input : tx.inputs) {
        if (primitives::account_id(input.pubkey) != signer) {
            return Failure{position_of(kSingleSigner), validation_error::InvalidSignature{}};
        }
    }
    return std::nullopt;
}

// The checks run in rising order of position, so the first failure found is also the earliest one,
// which is what StatefulPass::reach relies on.
std::optional<Failure> first_stateless_failure(const Transaction& tx, const Hash256& signing_hash) {
    if (auto failure = structure_failure(tx)) {
        return failure;
    }
    const auto zeroed = primitives::Signature::zeroed();
    for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
        const auto& input = tx.inputs[i];
        if (input.signature == zeroed) {
            return Failure{position_of(kInputs, i, kZeroSignature),
                           validation_error::InvalidSignature{}};
        }
        auto verified =
            crypto::verify_signature(signing_hash.bytes, input.signature.bytes, input.pubkey.bytes);
        if (!verified) {
            return Failure{position_of(kInputs, i, kSignature), verified.error()};
        }
    }
    if (tx.tx_type == TxType::confidential_transfer) {
        return confidential_proof_failure(tx);
    }
    return std::nullopt;
}

// Runs the stateful checks in order, handing back the stateless failure wherever it stands
// first. Without its proofs checked, a confidential transfer's balance is not looked at either:
// its commitments are only known to be there once the proofs' checks have run.
class StatefulPass {
  public:
    StatefulPass(const ValidationContext& context, const Transaction& tx,
                 const StatelessResult& stateless, bool proofs_checked = true)
        : context_(context), tx_(tx), stateless_(stateless), proofs_checked_(proofs_checked) {}

    std::expected<void, ValidationError> run() {
        // Stateless failures of steps 1 to 4 surface here. That includes missing inputs, so
        // check_nonce can read inputs.front().
        TALYX_TRY_VOID(reach(CheckPosition{kLocktime, 0, 0}));
        TALYX_TRY_VOID(check_locktime());
        // A mixed-signer failure, step 6, surfaces only now: if the locktime is not reached
        // either, the locktime is reported.
        TALYX_TRY_VOID(reach(CheckPosition{kNonce, 0, 0}));
        TALYX_TRY_VOID(check_nonce());
        TALYX_TRY(std::uint64_t input_total, spend_inputs());
        if (tx_.tx_type == TxType::confidential_transfer) {
            if (!proofs_checked_) {
                return {};
            }
            // This position has the highest possible index, so a failure of any output's proof
            // comes before it. Once past it, the balance commitment that check_balance
            // dereferences is known to be present.
            TALYX_TRY_VOID(reach(kBalancePosition));
            return check_balance(tx_, input_total);
        }
        TALYX_TRY_VOID(reach(CheckPosition{kFee, 0, 0}));
        return check_fee(input_total);
    }

  private:
    // Fails with the stateless failure if it comes before the given position.
    std::expected<void, ValidationError> reach(const CheckPosition& position) const {
        if (stateless_.failure && stateless_.failure->first < position) {
            return std::unexpected(stateless_.failure->second);
        }
        return {};
    }

    std::expected<void, ValidationError> check_locktime() const {
        std::uint32_t locktime = tx_.locktime;
        if (locktime == 0) {
            return {};
        }
        // One field holds two kinds of lock: values from the threshold up are Unix seconds, lower
        // ones are block heights. Reaching the value is enough, so at height 100 a lock of 100
        // passes and 101 fails. A height lock is not tested when the context has no current
        // height.
        if (locktime >= kLocktimeThreshold) {
            auto now = static_cast<std::uint32_t>(context_.now);
            if (locktime > now) {
                return std::unexpected(validation_error::LocktimeNotReached{
                    locktime, fmt::format("unix-timestamp locktime, current timestamp: {}", now)});
            }
        } else if (context_.current_height && locktime > *context_.current_height) {
            return std::unexpected(validation_error::LocktimeNotReached{
                locktime, fmt::format("block-height locktime, current height: {}",
                                      *context_.current_height)});
        }
        return {};
    }

    std::expected<void, ValidationError> check_nonce() const {
        TALYX_TRY(auto stored,
                  context_.chain.account_nonce(primitives::account_id(tx_.inputs.front().pubkey)));
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        // The highest nonce has no successor, and adding 1 would wrap to 0. An account without a
        // stored nonce compares unequal here.
        if (stored == kMax) {
            return std::unexpected(validation_error::InvalidNonce{kMax, tx_.nonce});
        }
        // Nonces run without gaps: a stored 4 requires 5, and an account with none starts at 1.
        std::uint64_t expected = stored ? *stored + 1 : 1;
        if (tx_.nonce != expected) {
            return std::unexpected(validation_error::InvalidNonce{expected, tx_.nonce});
        }
        return {};
    }

    // Spends nothing: it looks up each input's output, applies the maturity and ownership rules,
    // and returns the sum of the values.
    std::expected<std::uint64_t, ValidationError> spend_inputs() const {
        Amount total;
        for (std::size_t i = 0; i < tx_.inputs.size(); ++i) {
            const auto& input = tx_.inputs[i];
            // Asked anew for every input so that failures interleave by index: a missing output at
            // input 0 is reported before a bad signature at input 1, but after a bad signature at
            // input 0.
            TALYX_TRY_VOID(reach(CheckPosition{kInputs, i, kLookup}));
            TALYX_TRY(auto output,
                      context_.chain.unspent_output(input.prev_tx_hash, input.prev_output_index));
            if (!output) {
                return std::unexpected(validation_error::InputNotFound{
                    fmt::format("{}:{}", input.prev_tx_hash.to_hex(), input.prev_output_index)});
            }
            TALYX_TRY(total, total.checked_add(Amount::unchecked(output->value)));
            if (output->is_coinbase) {
                std::optional<std::uint32_t> height = context_.current_height;
                // An unknown height, or one below the output's, counts as 0 blocks instead of
                // wrapping. At height 150 an output from height 100 has 50, which passes a
                // maturity of 50 but not 51.
                std::uint32_t blocks_since =
                    height && *height >= output->height ? *height - output->height : 0;
                if (blocks_since < context_.coinbase_maturity) {
                    return std::unexpected(validation_error::CoinbaseImmature{
                        blocks_since, context_.coinbase_maturity});
                }
            }
            // The signature is verified against the key the input brings along; this ties that key
            // to the owner recorded in the output.
            if (primitives::account_id(input.pubkey) != output->pubkey_hash) {
                return std::unexpected(validation_error::InvalidSignature{});
            }
        }
        return total.units();
    }

    std::expected<void, ValidationError> check_fee(std::uint64_t input_total) const {
        TALYX_TRY(Amount outputs, tx_.total_output_value());
        Amount inputs = Amount::unchecked(input_total);
        // Compared before subtracting, so a shortfall is reported as InsufficientValue and not as
        // the subtraction's own error.
        if (inputs < outputs) {
            return std::unexpected(validation_error::InsufficientValue{});
        }
        TALYX_TRY(Amount fee, inputs.checked_sub(outputs));
        std::uint64_t fee_rate = policy::fee_rate(fee.units(), tx_.canonical_size());
        if (fee_rate < context_.min_fee_rate) {
            return std::unexpected(validation_error::FeeTooLow{fee_rate});
        }
        return {};
    }

    // These are references, so the context, transaction and stateless result must outlive the
    // pass; the callers here run it within a single expression.
    const ValidationContext& context_;
    const Transaction& tx_;
    const StatelessResult& stateless_;
    bool proofs_checked_;
};

}  // namespace

// Depends only on the network and the transaction, so the result can be computed apart from any
// chain state. The signing hash is returned with it for reuse.
StatelessResult check_stateless(primitives::NetworkKind network, const Transaction& tx) {
    StatelessResult result{tx.signing_hash(network), std::nullopt};
    result.failure = first_stateless_failure(tx, result.signing_hash);
    return result;
}

// The stateless result must come from this same transaction, since its stored failure is trusted
// without being recomputed.
std::expected<void, ValidationError> check_stateful(const ValidationContext& context,
                                                    const Transaction& tx,
                                                    const StatelessResult& stateless) {
    return StatefulPass(context, tx, stateless).run();
}

// Success here is provisional: signatures and range proofs have not been verified, and a
// confidential transfer's balance has not been compared.
std::expected<void, ValidationError> check_before_signatures(const ValidationContext& context,
                                                             const Transaction& tx) {
    // The hash is only a filler, as the pass reads nothing but the failure.
    const StatelessResult structure{Hash256{}, structure_failure(tx)};
    return StatefulPass(context, tx, structure, false).run();
}

std::expected<void, ValidationError> check_transaction(const ValidationContext& context,
                                                       const Transaction& tx) {
    return check_stateful(context, tx, check_stateless(context.network, tx));
}

// Does not validate: signatures, maturity and ownership are ignored. An unknown output is an
// error, and outputs above inputs fail in checked_sub.
std::expected<Amount, ValidationError> transaction_fee(const ValidationContext& context,
                                                       const Transaction& tx) {
    Amount inputs;
    for (const auto& input : tx.inputs) {
        TALYX_TRY(auto output,
                  context.chain.unspent_output(input.prev_tx_hash, input.prev_output_index));
        if (!output) {
            return std::unexpected(validation_error::InputNotFound{
                fmt::format("{}:{}", input.prev_tx_hash.to_hex(), input.prev_output_index)});
        }
        TALYX_TRY(inputs, inputs.checked_add(Amount::unchecked(output->value)));
    }
    TALYX_TRY(Amount outputs, tx.total_output_value());
    TALYX_TRY(Amount fee, inputs.checked_sub(outputs));
    return fee;
}

// The fee is worked out only after all checks pass. It looks every input up a second time, so the
// chain view should stay the same across both calls.
std::expected<Amount, ValidationError> validate_transaction(const ValidationContext& context,
                                                            const Transaction& tx) {
    TALYX_TRY_VOID(check_transaction(context, tx));
    return transaction_fee(context, tx);
}

}  // namespace talyx::consensus::validation
