/*
 * Checks that a header's target is allowed on its network and that its hash meets that target.
 */
#include <fmt/format.h>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/node/header_work.hpp>

#include "easiest_bits.hpp"

namespace talyx::node {

std::expected<void, NodeError> check_header_work(primitives::NetworkKind network,
                                                 const primitives::BlockHeader& header,
                                                 const primitives::Hash256& hash) {
    auto invalid = [](std::string text) {
        return std::unexpected(NodeError(
            consensus::ConsensusError(consensus::consensus_error::InvalidBlock{std::move(text)})));
    };
    const std::uint32_t bits = header.difficulty_target;
    // A larger target is easier. The limit comes first, since a header that named its own very
    // easy target would pass the work check with next to no work.
    if (consensus::compact_to_target(bits) > consensus::compact_to_target(easiest_bits(network))) {
        return invalid(fmt::format("difficulty target 0x{:08x} is easier than allowed", bits));
    }
    if (!consensus::check_proof_of_work(hash, bits)) {
        return invalid("proof-of-work check failed");
    }
    return {};
}

}  // namespace talyx::node
