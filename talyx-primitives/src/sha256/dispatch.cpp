// Chooses the backend once per process (per thread while a test overrides it) and routes each
// compression to it.

#include <cassert>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256 {
namespace detail {
namespace {

thread_local std::optional<Backend> backend_override;

Backend detected_backend() {
    static const Backend backend =
        supported(Backend::sha_extensions) ? Backend::sha_extensions : Backend::portable;
    return backend;
}

}  // namespace

bool supported(Backend backend) {
    if (backend == Backend::portable) {
        return true;
    }
#if defined(__x86_64__)
    static const bool cpu_has_extensions = sha_extensions::cpu_supports();
    return cpu_has_extensions;
#else
    return false;
#endif
}

void compress(Backend backend, State& state, std::span<const std::uint8_t> blocks) {
    assert(blocks.size() % block_size == 0);
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        sha_extensions::compress(state, blocks);
        return;
    }
#endif
    portable::compress(state, blocks);
}

Digest double_hash_header(Backend backend, const State& midstate,
                          std::span<const std::uint8_t, block_size> last_block,
                          std::uint32_t nonce) {
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        return sha_extensions::double_hash_header(midstate, last_block, nonce);
    }
#endif
    return portable::double_hash_header(midstate, last_block, nonce);
}

std::array<Digest, 2> double_hash_header_pair(Backend backend, const State& midstate,
                                              std::span<const std::uint8_t, block_size> last_block,
                                              std::uint32_t first_nonce,
                                              std::uint32_t second_nonce) {
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        return sha_extensions::double_hash_header_pair(midstate, last_block, first_nonce,
                                                       second_nonce);
    }
#endif
    return portable::double_hash_header_pair(midstate, last_block, first_nonce, second_nonce);
}

std::array<Digest, 4> double_hash_header_four(Backend backend, const State& midstate,
                                              const State& nonce_rounds,
                                              std::span<const std::uint8_t, block_size> last_block,
                                              const std::array<std::uint32_t, 4>& nonces) {
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        return sha_extensions::double_hash_header_four(midstate, nonce_rounds, last_block, nonces);
    }
#endif
    return portable::double_hash_header_four(midstate, nonce_rounds, last_block, nonces);
}

ScopedBackendOverride::ScopedBackendOverride(Backend backend) : previous_(backend_override) {
    assert(supported(backend));
    backend_override = backend;
}

ScopedBackendOverride::~ScopedBackendOverride() {
    backend_override = previous_;
}

}  // namespace detail

Backend active_backend() {
    return detail::backend_override.value_or(detail::detected_backend());
}

}  // namespace talyx::primitives::sha256
