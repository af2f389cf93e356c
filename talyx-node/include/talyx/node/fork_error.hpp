#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace fork_error {

using runtime::debug::field;

TALYX_ERROR_TAG(OrphanPoolFull, "orphan pool full");
using OrphanPoolFull = runtime::UnitVariant<OrphanPoolFullTag>;

TALYX_ERROR_TAG(OrphanNotFound, "orphan not found: ");
using OrphanNotFound = runtime::TextVariant<OrphanNotFoundTag>;

struct TooManyOrphansFromPeer {
    static constexpr std::string_view debug_name = "TooManyOrphansFromPeer";
    std::string peer_id;
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    auto debug_fields() const {
        return std::tuple{field("peer_id", peer_id), field("count", count), field("max", max)};
    }
    std::string message() const;
    bool operator==(const TooManyOrphansFromPeer&) const = default;
};

// The header's hash does not meet the target its own bits announce.
TALYX_ERROR_TAG(OrphanProofOfWorkInvalid, "orphan proof of work invalid");
using OrphanProofOfWorkInvalid = runtime::UnitVariant<OrphanProofOfWorkInvalidTag>;

// The header's bits decode to a target above the easiest one the network allows.
struct OrphanTargetTooEasy {
    static constexpr std::string_view debug_name = "OrphanTargetTooEasy";
    std::uint32_t bits = 0;
    std::uint32_t easiest_bits = 0;
    auto debug_fields() const {
        return std::tuple{field("bits", bits), field("easiest_bits", easiest_bits)};
    }
    std::string message() const;
    bool operator==(const OrphanTargetTooEasy&) const = default;
};

}  // namespace fork_error

// The error of the orphan pool. OrphanNotFound belongs to the type for its users; the pool
// reports a missing hash by returning nothing.
struct ForkError
    : runtime::ErrorEnum<fork_error::OrphanPoolFull, fork_error::OrphanNotFound,
                         fork_error::TooManyOrphansFromPeer, fork_error::OrphanProofOfWorkInvalid,
                         fork_error::OrphanTargetTooEasy> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::node
