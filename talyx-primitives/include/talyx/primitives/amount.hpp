#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <tuple>

#include <talyx/primitives/primitives_error.hpp>

namespace talyx::primitives {

// A count of base units. The checked operations never produce a value above kMaxSupply; a value
// read from a record is kept as it came (see `unchecked`) and limited where amounts are summed.
class Amount {
  public:
    static constexpr std::string_view debug_name = "Amount";
    static constexpr std::uint64_t kMaxSupply = 2'100'000'000'000'000;

    constexpr Amount() = default;

    static std::expected<Amount, PrimitivesError> create(std::uint64_t units);
    // For values decoded from records, which carry any 64-bit count.
    static constexpr Amount unchecked(std::uint64_t units) { return Amount(units); }

    std::expected<Amount, PrimitivesError> checked_add(Amount other) const;
    std::expected<Amount, PrimitivesError> checked_sub(Amount other) const;

    constexpr std::uint64_t units() const { return units_; }

    auto debug_values() const { return std::tie(units_); }
    auto operator<=>(const Amount&) const = default;

  private:
    constexpr explicit Amount(std::uint64_t units) : units_(units) {}

    std::uint64_t units_ = 0;
};

}  // namespace talyx::primitives
