#pragma once

#include <string_view>

#include <talyx/runtime/error.hpp>
#include <talyx/runtime/file_error.hpp>

#include "console/console_error.hpp"

namespace talyx::cli {

namespace wallet_dialogue_error {

TALYX_ERROR_TAG(File, "");
TALYX_ERROR_TAG(Console, "");
TALYX_ERROR_TAG(Wallet, "");
TALYX_ERROR_TAG(WrongPassword, "Wrong password");
TALYX_ERROR_TAG(Cancelled, "Wallet creation cancelled.");
TALYX_ERROR_TAG(PasswordTooShort, "password must be at least 8 characters");
TALYX_ERROR_TAG(PasswordMismatch, "Passwords do not match.");
TALYX_ERROR_TAG(WalletAppeared,
                "a wallet appeared meanwhile and is kept; the new one was not saved: ");

using File = runtime::WrappedVariant<FileTag, runtime::FileError>;
using Console = runtime::WrappedVariant<ConsoleTag, ConsoleError>;
// A refusal of the wallet library (key file, key pair, seed), shown as it words it.
using Wallet = runtime::WrappedVariant<WalletTag, runtime::RenderedError>;
using WrongPassword = runtime::UnitVariant<WrongPasswordTag>;
using Cancelled = runtime::UnitVariant<CancelledTag>;
using PasswordTooShort = runtime::UnitVariant<PasswordTooShortTag>;
using PasswordMismatch = runtime::UnitVariant<PasswordMismatchTag>;
// Something was put at the wallet path while the operator answered: the path.
using WalletAppeared = runtime::TextVariant<WalletAppearedTag>;

}  // namespace wallet_dialogue_error

// Why the operator's wallet gave no account to mine to.
struct WalletDialogueError
    : runtime::ErrorEnum<wallet_dialogue_error::File, wallet_dialogue_error::Console,
                         wallet_dialogue_error::Wallet, wallet_dialogue_error::WrongPassword,
                         wallet_dialogue_error::Cancelled, wallet_dialogue_error::PasswordTooShort,
                         wallet_dialogue_error::PasswordMismatch,
                         wallet_dialogue_error::WalletAppeared> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::cli
