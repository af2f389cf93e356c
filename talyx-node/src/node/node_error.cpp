/*
 * Builds error texts and sorts node errors into local storage failures and the rest.
 * is_local_failure unwraps state and reorg errors down to their cause, and block processing uses
 * the answer to keep a block for another try instead of treating it as refused.
 */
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

namespace {

bool is_storage_failure(const StateError& error) {
    return error.is<state_error::Storage>();
}

bool is_storage_failure(const ReorgError& error) {
    // A reorg error can wrap a state error, whose own cause then decides.
    if (const auto* state = error.get_if<reorg_error::State>()) {
        return is_storage_failure(state->inner);
    }
    // An undo record that should be there and is not is the database's loss too.
    return error.is<reorg_error::Storage>() || error.is<reorg_error::UndoNotFound>();
}

}  // namespace

bool is_local_failure(const NodeError& error) {
    if (error.is<node_error::Storage>()) {
        return true;
    }
    if (const auto* state = error.get_if<node_error::State>()) {
        return is_storage_failure(state->inner);
    }
    if (const auto* reorg = error.get_if<node_error::Reorg>()) {
        return is_storage_failure(reorg->inner);
    }
    // Other kinds, such as an invalid block, are not retried.
    return false;
}

}  // namespace talyx::node
