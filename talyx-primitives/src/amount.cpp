/*
 * Creates amounts and adds or subtracts them with checks, returning an error instead of a result
 * that wraps or a sum above kMaxSupply.
 */
#include <string>

#include <talyx/primitives/amount.hpp>

namespace talyx::primitives {

namespace {

primitives_error::InvalidAmount exceeds_supply(std::uint64_t units) {
    return {"exceeds maximum supply: " + std::to_string(units)};
}

}  // namespace

std::expected<Amount, PrimitivesError> Amount::create(std::uint64_t units) {
    if (units > kMaxSupply) {
        return std::unexpected(exceeds_supply(units));
    }
    return Amount(units);
}

std::expected<Amount, PrimitivesError> Amount::checked_add(Amount other) const {
    std::uint64_t sum = 0;
    // A wrapped sum could be small enough to pass create(), so the wrap is caught first.
    if (__builtin_add_overflow(units_, other.units_, &sum)) {
        return std::unexpected(primitives_error::Overflow{});
    }
    return create(sum);
}

std::expected<Amount, PrimitivesError> Amount::checked_sub(Amount other) const {
    if (other.units_ > units_) {
        return std::unexpected(primitives_error::Underflow{});
    }
    // The difference never exceeds units_, so the supply limit needs no second check.
    return Amount(units_ - other.units_);
}

}  // namespace talyx::primitives
