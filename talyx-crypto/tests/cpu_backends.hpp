#pragma once

// Runs a test on each backend of cpu::Backend that this CPU has, restoring the default after.
// kVectorBackends lists the ones compared against the portable backend.

#include <array>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "cpu/backend.hpp"

namespace talyx::crypto {

namespace cpu {
// How GoogleTest shows a backend parameter.
inline void PrintTo(Backend backend, std::ostream* out) {
    *out << backend_name(backend);
}
}  // namespace cpu

class OnEachBackend : public ::testing::TestWithParam<cpu::Backend> {
  protected:
    void SetUp() override {
        if (!cpu::select_backend(GetParam())) {
            GTEST_SKIP() << "this CPU lacks " << cpu::backend_name(GetParam());
        }
    }
    void TearDown() override { cpu::select_best_backend(); }
};

inline constexpr std::array<cpu::Backend, 2> kVectorBackends = {cpu::Backend::avx2,
                                                                cpu::Backend::avx512};

inline std::string backend_test_name(const ::testing::TestParamInfo<cpu::Backend>& info) {
    return cpu::backend_name(info.param);
}

}  // namespace talyx::crypto

// INSTANTIATE_ON_EACH_BACKEND(Fixture) for a fixture derived from OnEachBackend.
#define INSTANTIATE_ON_EACH_BACKEND(fixture)                                            \
    INSTANTIATE_TEST_SUITE_P(Backends, fixture,                                         \
                             ::testing::Values(::talyx::crypto::cpu::Backend::portable, \
                                               ::talyx::crypto::cpu::Backend::avx2,     \
                                               ::talyx::crypto::cpu::Backend::avx512),  \
                             ::talyx::crypto::backend_test_name)
