#pragma once

#include <cstdint>
#include <string_view>

namespace talyx::node::network {

// The reason byte of a Reject.
enum class RejectCode : std::uint8_t {
    invalid = 16,
    duplicate = 18,
    nonstandard = 64,
    dust = 65,
    insufficient_fee = 66,
    checkpoint = 67,
};

// The code for a refusal text, matched case-insensitively by the words it contains.
RejectCode tx_reject_code(std::string_view refusal);
RejectCode block_reject_code(std::string_view refusal);

}  // namespace talyx::node::network
