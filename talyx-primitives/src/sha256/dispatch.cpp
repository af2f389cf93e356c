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
    switch (backend) {
        case Backend::portable:
            return true;
        case Backend::sha_extensions:
#if defined(__x86_64__)
            static const bool cpu_has_them = sha_extensions::cpu_supports();
            return cpu_has_them;
#else
            return false;
#endif
    }
    return false;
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

Digest double_hash_last_block(Backend backend, const State& state,
                              std::span<const std::uint8_t, block_size> block) {
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        return sha_extensions::double_hash_last_block(state, block);
    }
#endif
    return portable::double_hash_last_block(state, block);
}

std::array<Digest, 2> double_hash_last_block_pair(
    Backend backend, const State& state, std::span<const std::uint8_t, block_size> first_block,
    std::span<const std::uint8_t, block_size> second_block) {
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        return sha_extensions::double_hash_last_block_pair(state, first_block, second_block);
    }
#endif
    return portable::double_hash_last_block_pair(state, first_block, second_block);
}

ScopedBackendOverride::ScopedBackendOverride(Backend backend) : previous_(backend_override) {
    assert(supported(backend));
    backend_override = backend;
}

ScopedBackendOverride::~ScopedBackendOverride() { backend_override = previous_; }

}  // namespace detail

Backend active_backend() { return detail::backend_override.value_or(detail::detected_backend()); }

}  // namespace talyx::primitives::sha256
