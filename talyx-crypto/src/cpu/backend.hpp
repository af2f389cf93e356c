#pragma once

// Which implementation the vectorised code of this library runs: the portable one, or the AVX2
// one where the CPU has it (chosen once, at first use, from the CPU's features). Both give the
// same bytes; tests and benchmarks switch between them to compare.

namespace talyx::crypto::cpu {

enum class Backend { portable, avx2 };

// True when this CPU can run the AVX2 code.
bool avx2_supported();

// The backend in use: AVX2 where the CPU has it, unless select_backend chose otherwise.
Backend active_backend();

inline bool use_avx2() {
    return active_backend() == Backend::avx2;
}

// For tests and benchmarks: use this backend from now on. Asking for AVX2 on a CPU without it
// keeps the portable backend and returns false.
bool select_backend(Backend backend);

// The name of a backend, for test and benchmark labels.
const char* backend_name(Backend backend);

}  // namespace talyx::crypto::cpu
