/*
 * Builds the message texts of errors that carry amounts, putting the stored figures side by side
 * so that a reader can compare them.
 */
#include <fmt/format.h>

#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet {

namespace wallet_error {

std::string InsufficientBalance::message() const {
    return fmt::format("insufficient balance: have {}, need {}", have, need);
}

std::string DustAmount::message() const {
    return fmt::format("amount below dust threshold: {} sat (min {} sat)", amount, min);
}

std::string FeeTooHigh::message() const {
    return fmt::format("fee unreasonably high: {} sat on {} sat transfer", fee, amount);
}

}  // namespace wallet_error

}  // namespace talyx::wallet
