#pragma once

#include <array>
#include <cstdint>

#include <talyx/guard/network_guard.hpp>
#include <talyx/wallet/address.hpp>

namespace talyx::guard::testing {

// A guard with a fixed identity, so that tests need no key file.
inline NetworkGuard fixed_guard(std::uint8_t seed_byte = 7) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    auto keypair = crypto::KeyPair::from_secret_bytes(seed).value();
    auto public_key = keypair.public_key();
    auto address = wallet::address::format_address(keypair.pubkey_hash());
    return NetworkGuard(GuardIdentity{std::move(keypair), std::move(public_key), address});
}

// A block with the header fields the guard reads and `tx_count` empty transactions.
inline primitives::Block block_at(std::uint32_t timestamp, std::size_t tx_count = 1,
                                  std::uint32_t difficulty_target = 0x1d00ffff) {
    primitives::Block block;
    block.header.timestamp = timestamp;
    block.header.difficulty_target = difficulty_target;
    block.transactions.resize(tx_count);
    return block;
}

}  // namespace talyx::guard::testing
