// Chooses the backend once per process (per thread while a test overrides it) and routes each
// operation to it.

#include <cassert>
#include <cstdlib>
#include <string_view>

#include "sha256/compress.hpp"

namespace talyx::primitives::sha256 {
namespace detail {
namespace {

// Turns a Backend value into calls on the code that implements it. active_backend() yields the
// thread's override if one is set, otherwise the choice cached for the process. Hasher and
// HeaderMidstate store that value when constructed and pass it to each routing function here, so a
// later override does not change objects that already exist. The routing functions trust the value
// they are given and do not probe the CPU again.
thread_local std::optional<Backend> backend_override;

// Whether the backend hashes headers on vector lanes and leaves the single stream to OpenSSL.
bool on_lanes(Backend backend) {
    return backend == Backend::avx2 || backend == Backend::avx512;
}

// Outside x86-64 only portable passes, so choose_backend() falls through its candidates and
// returns portable.
bool cpu_supports(Backend backend) {
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        return sha_extensions::cpu_supports();
    }
    if (on_lanes(backend)) {
        return vector_lanes::cpu_supports(backend);
    }
#endif
    return backend == Backend::portable;
}

}  // namespace

bool supported(Backend backend) {
    // The entries must stand in the numeric order of Backend's enumerators, because the cast below
    // is the index; a new enumerator needs an entry here too. As a function-local static, the
    // table is filled by one probe of the CPU, even when threads race to the first call.
    static const std::array<bool, 4> cpu_has = {
        cpu_supports(Backend::portable), cpu_supports(Backend::sha_extensions),
        cpu_supports(Backend::avx2), cpu_supports(Backend::avx512)};
    return cpu_has[static_cast<std::size_t>(backend)];
}

Backend choose_backend(const char* force_portable) {
    // Exactly "1" forces the portable code; an unset variable, "0" or "true" leaves detection on.
    // The null test must come first, since a string_view cannot be built from a null pointer.
    if (force_portable != nullptr && std::string_view(force_portable) == "1") {
        return Backend::portable;
    }
    // The SHA extensions come first: their four interleaved headers ran at twice the rate of the
    // AVX2 lanes on a CPU with both.
    for (const Backend backend : {Backend::sha_extensions, Backend::avx512, Backend::avx2}) {
        if (supported(backend)) {
            return backend;
        }
    }
    return Backend::portable;
}

Backend detected_backend() {
    // The environment is read on the first call only, so setting the variable later in the process
    // has no effect.
    static const Backend backend = choose_backend(std::getenv("TALYX_SHA256_PORTABLE"));
    return backend;
}

void compress(Backend backend, State& state, std::span<const std::uint8_t> blocks) {
    // Zero blocks pass this check, but a partial block does not: the backends step a whole block
    // at a time and would read past the end.
    assert(blocks.size() % block_size == 0);
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        sha_extensions::compress(state, blocks);
        return;
    }
#endif
    // A single stream is a chain in which each block needs the state left by the one before, so
    // vector lanes have nothing to spread out.
    if (on_lanes(backend)) {
        openssl_blocks::compress(state, blocks);
        return;
    }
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
    if (on_lanes(backend)) {
        return openssl_blocks::double_hash_header(midstate, last_block, nonce);
    }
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
    if (on_lanes(backend)) {
        // Two complete double hashes, one after the other; the result order follows the argument
        // order, as in the other backends.
        return {openssl_blocks::double_hash_header(midstate, last_block, first_nonce),
                openssl_blocks::double_hash_header(midstate, last_block, second_nonce)};
    }
    return portable::double_hash_header_pair(midstate, last_block, first_nonce, second_nonce);
}

std::size_t batch_size(Backend backend) {
    if (on_lanes(backend)) {
        return vector_lanes::batch_size;
    }
    return backend == Backend::sha_extensions ? sha_extensions::batch_size : portable::batch_size;
}

void double_hash_header_batch(Backend backend, const State& midstate, const State& nonce_rounds,
                              std::span<const std::uint8_t, block_size> last_block,
                              std::uint32_t first_nonce, std::span<Digest, max_batch> digests) {
    // The last nonce of the batch must not wrap past 2^32 - 1. With sixteen lanes the highest
    // start is 0xfffffff0, which ends exactly at 0xffffffff. The check disappears under NDEBUG, so
    // the caller has to keep to the limit.
    assert(first_nonce <= UINT32_MAX - (batch_size(backend) - 1));
#if defined(__x86_64__)
    if (backend == Backend::sha_extensions) {
        // Only the first batch_size(backend) digests are written; the rest of the span keeps its
        // old contents.
        sha_extensions::double_hash_header_batch(midstate, nonce_rounds, last_block, first_nonce,
                                                 digests.first<sha_extensions::batch_size>());
        return;
    }
    if (on_lanes(backend)) {
        vector_lanes::double_hash_header_batch(backend, midstate, nonce_rounds, last_block,
                                               first_nonce,
                                               digests.first<vector_lanes::batch_size>());
        return;
    }
#endif
    portable::double_hash_header_batch(midstate, nonce_rounds, last_block, first_nonce,
                                       digests.first<portable::batch_size>());
}

ScopedBackendOverride::ScopedBackendOverride(Backend backend) : previous_(backend_override) {
    assert(supported(backend));
    backend_override = backend;
}

ScopedBackendOverride::~ScopedBackendOverride() {
    // Restoring the saved value rather than clearing it lets overrides nest, provided they end in
    // reverse order and on the thread that created them.
    backend_override = previous_;
}

}  // namespace detail

Backend active_backend() {
    // value_or() evaluates its argument first, so detection runs even while an override is set.
    return detail::backend_override.value_or(detail::detected_backend());
}

}  // namespace talyx::primitives::sha256
