/*
 * Words a checkpoint mismatch as text that gives the height but neither hash.
 */
#include <fmt/format.h>

#include <talyx/node/network/service_error.hpp>

namespace talyx::node::network::service_error {

std::string CheckpointMismatch::message() const {
    return fmt::format("checkpoint mismatch at height {}", height);
}

}  // namespace talyx::node::network::service_error
