#include "cpu/backend.hpp"

#include <atomic>

namespace talyx::crypto::cpu {

namespace {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<Backend>& choice() {
    static std::atomic<Backend> backend{cpu_has_avx2() ? Backend::avx2 : Backend::portable};
    return backend;
}

}  // namespace

bool avx2_supported() {
    return cpu_has_avx2();
}

Backend active_backend() {
    return choice().load(std::memory_order_relaxed);
}

bool select_backend(Backend backend) {
    const bool possible = backend != Backend::avx2 || cpu_has_avx2();
    choice().store(possible ? backend : Backend::portable, std::memory_order_relaxed);
    return possible;
}

const char* backend_name(Backend backend) {
    return backend == Backend::avx2 ? "Avx2" : "Portable";
}

}  // namespace talyx::crypto::cpu
