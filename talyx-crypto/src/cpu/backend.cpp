/*
 * Detects which vector backend the CPU can run and holds the choice for the whole process. The
 * first use of choice() stores the best one; active_backend() reads it, and the select functions
 * replace it for all threads.
 */
#include "cpu/backend.hpp"

#include <atomic>

namespace talyx::crypto::cpu {

namespace {

Backend best_backend() {
#if defined(__x86_64__) || defined(__i386__)
    // AVX-512 is considered only after these three features pass, which keeps the backends
    // cumulative as supported() needs.
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi") ||
        !__builtin_cpu_supports("bmi2")) {
        return Backend::portable;
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        return Backend::avx512;
    }
    return Backend::avx2;
#else
    return Backend::portable;
#endif
}

std::atomic<Backend>& choice() {
    static std::atomic<Backend> backend{best_backend()};
    return backend;
}

}  // namespace

bool supported(Backend backend) {
    // Relies on the enum order: where the best is avx2, portable and avx2 pass and avx512 does
    // not.
    return backend <= best_backend();
}

Backend active_backend() {
    // Relaxed order is enough because the value stands alone and publishes no other data.
    return choice().load(std::memory_order_relaxed);
}

bool select_backend(Backend backend) {
    const bool possible = supported(backend);
    choice().store(possible ? backend : Backend::portable, std::memory_order_relaxed);
    return possible;
}

void select_best_backend() {
    choice().store(best_backend(), std::memory_order_relaxed);
}

const char* backend_name(Backend backend) {
    switch (backend) {
        case Backend::avx2:
            return "Avx2";
        case Backend::avx512:
            return "Avx512";
        case Backend::portable:
            break;
    }
    return "Portable";
}

}  // namespace talyx::crypto::cpu
