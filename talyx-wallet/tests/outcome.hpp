#pragma once

#include <expected>
#include <string>

#include <talyx/runtime/debug.hpp>
#include <talyx/wallet/wallet_error.hpp>

namespace talyx::wallet {

// The diagnostic text of a result's error, so that a failed expectation shows which error came.
template <typename T>
std::string outcome(const std::expected<T, WalletError>& result) {
    return result.has_value() ? "success" : runtime::debug::to_string(result.error());
}

inline std::string outcome(const WalletError& error) {
    return runtime::debug::to_string(error);
}

}  // namespace talyx::wallet
