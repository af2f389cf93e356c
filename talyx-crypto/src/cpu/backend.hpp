#pragma once

// Which implementation the vectorised code of this library runs: the portable one (baseline
// instructions only), the AVX2 one (with BMI1 and BMI2 in the one-way Keccak), or the AVX2 one
// with the four- and eight-way Keccak on AVX-512F and VL; chosen once, at first use, as the best
// the CPU has. All give the same bytes; tests and benchmarks switch between them to compare.

namespace talyx::crypto::cpu {

// In order: each backend needs every CPU feature the one before it needs.
enum class Backend { portable, avx2, avx512 };

// True when this CPU can run the backend's code.
bool supported(Backend backend);

// The backend in use: the best this CPU has, unless select_backend chose otherwise.
Backend active_backend();

// The AVX2 polynomial arithmetic and sampling and the BMI one-way Keccak (both vector
// backends).
inline bool use_avx2() {
    return active_backend() != Backend::portable;
}

// The AVX-512 four- and eight-way Keccak.
inline bool use_avx512() {
    return active_backend() == Backend::avx512;
}

// For tests and benchmarks: use this backend from now on. Asking for one this CPU lacks keeps
// the portable backend and returns false.
bool select_backend(Backend backend);

// Back to the best backend this CPU has, the one chosen at first use.
void select_best_backend();

// The name of a backend, for test and benchmark labels.
const char* backend_name(Backend backend);

}  // namespace talyx::crypto::cpu
