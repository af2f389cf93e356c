#pragma once

#include <expected>
#include <string>

#include <talyx/crypto/wallet_error.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::wallet {

// The diagnostic text of a result's error, so that a failed expectation shows which error came.
template <typename T>
std::string outcome(const std::expected<T, crypto::WalletError>& result) {
    return result.has_value() ? "success" : runtime::debug::to_string(result.error());
}

inline std::string outcome(const crypto::WalletError& error) {
    return runtime::debug::to_string(error);
}

}  // namespace talyx::wallet
