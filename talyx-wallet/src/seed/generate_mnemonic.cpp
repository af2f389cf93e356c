/*
 * Creates a new phrase from fresh random entropy and returns it with its seed; the entropy itself
 * is not handed out.
 */
#include <talyx/runtime/random.hpp>
#include <talyx/wallet/seed.hpp>

#include "seed/bip39.hpp"

namespace talyx::wallet::seed {

Mnemonic generate_mnemonic() {
    runtime::SecretArray<kEntropyLength> entropy;
    runtime::fill_random(entropy.span());
    runtime::SecureBuffer phrase = mnemonic_from_entropy(entropy.span());
    // Must come before the phrase is moved away below.
    auto bip39_seed = seed_from_mnemonic(phrase.text());
    return Mnemonic{std::move(phrase), std::move(bip39_seed)};
}

}  // namespace talyx::wallet::seed
