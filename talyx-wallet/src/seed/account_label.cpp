/*
 * Builds the text that separates one account's derivation from another's; changing it leads to
 * different keys from the same seed.
 */
#include "seed/account_label.hpp"

#include <fmt/format.h>

namespace talyx::wallet::seed {

namespace {

constexpr std::string_view kWalletLabel = "talyx-network:wallet:v1";

}  // namespace

std::string account_label(std::uint32_t account) {
    return fmt::format("{}:account:{}", kWalletLabel, account);
}

}  // namespace talyx::wallet::seed
