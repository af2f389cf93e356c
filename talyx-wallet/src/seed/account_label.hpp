#pragma once

#include <cstdint>
#include <string>

namespace talyx::wallet::seed {

// "talyx-network:wallet:v1:account:{account}": the HKDF info that separates the accounts.
std::string account_label(std::uint32_t account);

}  // namespace talyx::wallet::seed
