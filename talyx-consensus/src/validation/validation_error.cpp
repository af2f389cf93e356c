/*
 * Turns the details held by each transaction validation error into one readable line of text. The
 * methods are const and read only the error's own fields, so they depend on no call order, and
 * units are written into the text beside the numbers.
 */
#include <fmt/format.h>

#include <talyx/consensus/validation_error.hpp>

namespace talyx::consensus::validation_error {

std::string DustOutput::message() const {
    return fmt::format("output value {} sat is below dust limit {} sat", value, minimum);
}

std::string InvalidNonce::message() const {
    return fmt::format("invalid nonce: expected {}, got {}", expected, actual);
}

std::string FeeTooLow::message() const {
    return fmt::format("fee too low: {} sat/byte", fee_rate);
}

std::string LocktimeNotReached::message() const {
    return fmt::format("transaction locktime {} not yet reached (context: {})", locktime, context);
}

// Opens with the same words as LocktimeNotReached, so only the part in brackets tells the two
// apart: the current height here, a context there.
std::string LocktimePending::message() const {
    return fmt::format("transaction locktime {} not yet reached (current height: {})", locktime,
                       current);
}

std::string CoinbaseLocktimeNonZero::message() const {
    return fmt::format("coinbase transaction must have locktime 0, got {}", locktime);
}

std::string CoinbaseImmature::message() const {
    return fmt::format("coinbase output is immature: only {} blocks since creation, need {}",
                       blocks_since, required);
}

std::string DuplicateInput::message() const {
    return fmt::format("duplicate input in transaction: txid {} index {}",
                       runtime::debug::to_string(txid), index);
}

}  // namespace talyx::consensus::validation_error
