/*
 * Builds the texts of the pool's refusals from the numbers stored in each error; the limits
 * themselves are applied elsewhere.
 */
#include <fmt/format.h>

#include <talyx/node/mempool_error.hpp>

namespace talyx::node::mempool_error {

std::string TransactionTooLarge::message() const {
    return fmt::format("transaction too large: {} bytes (maximum: {})", size, max);
}

std::string TooLarge::message() const {
    return fmt::format("mempool full: size {} bytes (maximum: {})", size, max);
}

std::string TooManyTransactions::message() const {
    return fmt::format("mempool full: {} transactions (maximum: {})", count, max);
}

std::string FeeTooLow::message() const {
    return fmt::format("fee rate {} sat/byte is below minimum {} sat/byte", fee_rate, min_fee_rate);
}

// The 10% is fixed text; required_fee_rate comes ready from whoever builds the error, so a changed
// bump rule needs this wording changed too.
std::string InsufficientFeeForReplacement::message() const {
    return fmt::format(
        "replacement fee rate {} sat/byte must be at least {} sat/byte (10% bump required)",
        new_fee_rate, required_fee_rate);
}

std::string DustOutput::message() const {
    return fmt::format("output value {} sat is below dust limit", value);
}

// The maximum of 25 is written into the text, not taken from a field.
std::string TooManyAncestors::message() const {
    return fmt::format("transaction has {} ancestors in mempool (maximum: 25)", count);
}

}  // namespace talyx::node::mempool_error
