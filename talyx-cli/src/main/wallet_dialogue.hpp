#pragma once

// The operator's wallet at start-up: opens "~/.talyx/wallet.json" with its password, or creates
// it in a console dialogue (seed phrase, confirmation, password twice), and yields the account
// id that mining pays to.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>

#include <talyx/wallet/keystore.hpp>

#include "console/console.hpp"
#include "main/wallet_dialogue_error.hpp"

namespace talyx::cli {

struct WalletDialogueOptions {
    std::filesystem::path home;
    // Argon2id costs of a new key file; tests lower them.
    std::uint32_t kdf_memory_kib = wallet::keystore::kDefaultMemoryKib;
    std::uint32_t kdf_passes = wallet::keystore::kDefaultPasses;
    std::uint32_t kdf_lanes = wallet::keystore::kDefaultLanes;
};

// The current user's home folder, or "." when it cannot be found.
std::filesystem::path home_folder();

std::expected<std::array<std::uint8_t, 32>, WalletDialogueError> load_or_create_wallet(
    const WalletDialogueOptions& options, Console& console);

}  // namespace talyx::cli
