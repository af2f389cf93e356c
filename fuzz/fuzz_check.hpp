#pragma once

// What every fuzz target shares: a check that aborts so libFuzzer keeps the input, a quiet event
// logger, and a reader that cuts the input into fields.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include <talyx/runtime/log.hpp>

namespace talyx::fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: broken invariant: %s\n", file, line, condition);
    std::abort();
}

// Events would flood the fuzzer's output and slow it down.
inline void quiet_logs() {
    runtime::log::set_filter(runtime::log::Filter(runtime::log::Level::off));
}

// Cuts fields off the front of the input; a field past the end is short or zero.
class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    std::uint8_t byte() {
        if (rest_.empty()) {
            return 0;
        }
        const std::uint8_t value = rest_.front();
        rest_ = rest_.subspan(1);
        return value;
    }

    // Little-endian; the two reads are sequenced so the order does not depend on the compiler.
    std::uint16_t u16() {
        const unsigned low = byte();
        const unsigned high = byte();
        return static_cast<std::uint16_t>(low | high << 8);
    }

    std::span<const std::uint8_t> take(std::size_t count) {
        const auto taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }

    std::span<const std::uint8_t> rest() const { return rest_; }
    std::string_view rest_as_text() const {
        return {reinterpret_cast<const char*>(rest_.data()), rest_.size()};
    }

  private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace talyx::fuzz

#define TALYX_FUZZ_CHECK(condition)                              \
    do {                                                         \
        if (!(condition)) {                                      \
            ::talyx::fuzz::fail(#condition, __FILE__, __LINE__); \
        }                                                        \
    } while (false)
