/*
 * Formats the texts of the compute errors that carry values, filling each from the error's own
 * fields.
 */
#include <fmt/format.h>

#include <talyx/ai/compute_error.hpp>

namespace talyx::ai::compute_error {

std::string InvalidStateTransition::message() const {
    return fmt::format("invalid state transition: expected {}, got {}", expected, got);
}

std::string InsufficientStake::message() const {
    return fmt::format("insufficient stake: required {}, have {}", required, have);
}

// The actual size comes first and the limit second, the reverse of the two texts above.
std::string ResultTooLarge::message() const {
    return fmt::format("result payload too large: {} bytes (max {})", size, max);
}

}  // namespace talyx::ai::compute_error
