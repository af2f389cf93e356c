/*
 * Words two orphan refusals, printing compact targets as 0x plus eight digits, so 0x0300ffff keeps
 * its leading zero.
 */
#include <fmt/format.h>

#include <talyx/node/fork_error.hpp>

namespace talyx::node::fork_error {

std::string TooManyOrphansFromPeer::message() const {
    return fmt::format("too many orphans from peer: {} has {} orphans (max: {})", peer_id, count,
                       max);
}

std::string OrphanTargetTooEasy::message() const {
    return fmt::format(
        "orphan target easier than the network allows: bits {:#010x}, easiest {:#010x}", bits,
        easiest_bits);
}

}  // namespace talyx::node::fork_error
