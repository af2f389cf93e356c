#pragma once

#include <utility>

#include <talyx/node/node.hpp>

namespace talyx::node {

// A storage read's result as the node reports it.
template <typename T>
NodeResult<T> read_storage(StorageResult<T> result) {
    if (!result) {
        return std::unexpected(StateError(result.error()));
    }
    return std::move(*result);
}

}  // namespace talyx::node
