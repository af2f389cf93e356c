#include <cstdlib>

#include <sodium.h>

#include <talyx/runtime/random.hpp>

namespace talyx::runtime {

void fill_random(std::span<std::uint8_t> bytes) {
    // sodium_init fails only when the system has no random source at all; afterwards
    // randombytes_buf reads the kernel's source and never fails.
    static const bool sodium_ready = sodium_init() >= 0;
    if (!sodium_ready) {
        std::abort();
    }
    randombytes_buf(bytes.data(), bytes.size());
}

}  // namespace talyx::runtime
