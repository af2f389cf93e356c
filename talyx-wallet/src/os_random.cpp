#include "os_random.hpp"

#include <cstdlib>

#include <sodium.h>

namespace talyx::wallet {

void fill_random(std::span<std::uint8_t> bytes) {
    // sodium_init fails only when the system has no random source at all: no salt, nonce or
    // phrase may be made then.
    static const bool sodium_ready = sodium_init() >= 0;
    if (!sodium_ready) {
        std::abort();
    }
    randombytes_buf(bytes.data(), bytes.size());
}

}  // namespace talyx::wallet
