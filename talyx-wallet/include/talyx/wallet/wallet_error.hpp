/*
 * Builds one error type from many small alternatives, so that a wallet function can return any of
 * them through a single std::expected. A tag pairs a name with its message text, and an alias
 * turns the tag into an alternative: UnitVariant for a bare fact, TextVariant for one with added
 * text, WrappedVariant for an error of another layer. Three structs carry numbers instead and
 * declare their own message(). A new alternative needs a tag and an alias, or a struct, and then
 * an entry in the ErrorEnum list of WalletError.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/crypto/crypto_error.hpp>
#include <talyx/primitives/primitives_error.hpp>
#include <talyx/primitives/protocol_error.hpp>
#include <talyx/runtime/debug.hpp>
#include <talyx/runtime/error.hpp>

namespace talyx::wallet {

namespace wallet_error {

// The aliases below refer to each tag by this name with Tag appended. Texts that end in a colon
// and a space belong to TextVariant or WrappedVariant alternatives, which have detail to follow;
// those of UnitVariant alternatives are complete as they stand.
TALYX_ERROR_TAG(InvalidPrivateKey, "invalid private key");
TALYX_ERROR_TAG(InvalidPublicKey, "invalid public key");
TALYX_ERROR_TAG(InvalidAddress, "invalid address format");
// The escape is an em dash, so the message is not plain ASCII: in UTF-8 that one character takes
// three bytes.
TALYX_ERROR_TAG(InvalidChecksum, "address checksum mismatch \u2014 possible typo");
TALYX_ERROR_TAG(SignatureVerificationFailed, "signature verification failed");
TALYX_ERROR_TAG(InvalidAmount, "invalid amount: ");
TALYX_ERROR_TAG(InvalidNonce, "invalid nonce");
TALYX_ERROR_TAG(BuilderIncomplete, "transaction builder incomplete: ");
TALYX_ERROR_TAG(KeystoreEncryption, "keystore encryption error: ");
// One text covers both causes because a failed Poly1305 tag check cannot tell a wrong key from
// altered data.
TALYX_ERROR_TAG(KeystoreDecryption,
                "keystore decryption failed \u2014 wrong password or corrupted data");
TALYX_ERROR_TAG(InvalidKeystore, "invalid keystore: ");
TALYX_ERROR_TAG(InvalidSeedPhrase, "invalid seed phrase");
// The text names a function, so it has to change along with that name.
TALYX_ERROR_TAG(WalletLocked, "wallet is locked \u2014 call unlock_keystore() first");
TALYX_ERROR_TAG(WeakPassword, "password too weak: ");
TALYX_ERROR_TAG(InsufficientFunds, "insufficient funds for confidential transaction");
TALYX_ERROR_TAG(Other, "");
TALYX_ERROR_TAG(Crypto, "crypto error: ");
TALYX_ERROR_TAG(Primitives, "primitives error: ");
TALYX_ERROR_TAG(Protocol, "protocol error: ");

using InvalidPrivateKey = runtime::UnitVariant<InvalidPrivateKeyTag>;
using InvalidPublicKey = runtime::UnitVariant<InvalidPublicKeyTag>;
using InvalidAddress = runtime::UnitVariant<InvalidAddressTag>;
using InvalidChecksum = runtime::UnitVariant<InvalidChecksumTag>;
using SignatureVerificationFailed = runtime::UnitVariant<SignatureVerificationFailedTag>;
using InvalidAmount = runtime::TextVariant<InvalidAmountTag>;
using InvalidNonce = runtime::UnitVariant<InvalidNonceTag>;
using BuilderIncomplete = runtime::TextVariant<BuilderIncompleteTag>;
using KeystoreEncryption = runtime::TextVariant<KeystoreEncryptionTag>;
using KeystoreDecryption = runtime::UnitVariant<KeystoreDecryptionTag>;
using InvalidKeystore = runtime::TextVariant<InvalidKeystoreTag>;
using InvalidSeedPhrase = runtime::UnitVariant<InvalidSeedPhraseTag>;
using WalletLocked = runtime::UnitVariant<WalletLockedTag>;
using WeakPassword = runtime::TextVariant<WeakPasswordTag>;
using InsufficientFunds = runtime::UnitVariant<InsufficientFundsTag>;
using Other = runtime::TextVariant<OtherTag>;  // the text alone
using Crypto = runtime::WrappedVariant<CryptoTag, crypto::CryptoError>;
using Primitives = runtime::WrappedVariant<PrimitivesTag, primitives::PrimitivesError>;
using Protocol = runtime::WrappedVariant<ProtocolTag, primitives::ProtocolError>;

// Two numbers do not fit the tag-based alternatives, hence a struct. It is an aggregate filled in
// declaration order, have before need; both are std::uint64_t, so swapped values compile without
// complaint.
struct InsufficientBalance {
    static constexpr std::string_view debug_name = "InsufficientBalance";
    std::uint64_t have;
    std::uint64_t need;
    // Members are listed by hand here, while the defaulted operator== takes in new ones by itself:
    // a member added to the struct must also be added to this tuple to appear among the debug
    // fields.
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("have", have), runtime::debug::field("need", need)};
    }
    std::string message() const;
    bool operator==(const InsufficientBalance&) const = default;
};

// Filled as amount, then min, so {5, 10} means an amount of 5 against a minimum of 10.
struct DustAmount {
    static constexpr std::string_view debug_name = "DustAmount";
    std::uint64_t amount;
    std::uint64_t min;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("amount", amount),
                          runtime::debug::field("min", min)};
    }
    std::string message() const;
    bool operator==(const DustAmount&) const = default;
};

// Here the fee comes first and the amount second, whereas DustAmount begins with its amount.
// Equality compares both members in order, so {7, 5} and {5, 7} are different errors.
struct FeeTooHigh {
    static constexpr std::string_view debug_name = "FeeTooHigh";
    std::uint64_t fee;
    std::uint64_t amount;
    auto debug_fields() const {
        return std::tuple{runtime::debug::field("fee", fee),
                          runtime::debug::field("amount", amount)};
    }
    std::string message() const;
    bool operator==(const FeeTooHigh&) const = default;
};

}  // namespace wallet_error

// The error of the wallet layer: addresses, the key file and the seed phrase, and the
// transaction-building code of the programs that use them. A key pair's own failures arrive
// wrapped as Crypto.
struct WalletError
    : runtime::ErrorEnum<wallet_error::InvalidPrivateKey, wallet_error::InvalidPublicKey,
                         wallet_error::InvalidAddress, wallet_error::InvalidChecksum,
                         wallet_error::SignatureVerificationFailed,
                         wallet_error::InsufficientBalance, wallet_error::InvalidAmount,
                         wallet_error::DustAmount, wallet_error::FeeTooHigh,
                         wallet_error::InvalidNonce, wallet_error::BuilderIncomplete,
                         wallet_error::KeystoreEncryption, wallet_error::KeystoreDecryption,
                         wallet_error::InvalidKeystore, wallet_error::InvalidSeedPhrase,
                         wallet_error::WalletLocked, wallet_error::WeakPassword,
                         wallet_error::InsufficientFunds, wallet_error::Other, wallet_error::Crypto,
                         wallet_error::Primitives, wallet_error::Protocol> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::wallet
