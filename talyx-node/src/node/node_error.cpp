#include <fmt/format.h>

#include <talyx/node/node_error.hpp>

namespace talyx::node {

namespace node_error {

std::string ReorgTooDeep::message() const {
    return fmt::format("reorg too deep: depth {} exceeds max {}", depth, max);
}

std::string TooManyForksAtHeight::message() const {
    return fmt::format("too many forks at height {}: {} forks (max: {})", height, count, max);
}

}  // namespace node_error

NodeError block_not_found(std::string text) {
    return StateError(state_error::BlockNotFound{std::move(text)});
}

}  // namespace talyx::node
