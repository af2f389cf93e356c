/*
 * Holds what a switch of branch carries between its disconnects and connects: one shared batch,
 * the view of its unwritten changes, and the tip the database still has.
 */
#pragma once

#include <optional>

#include <talyx/node/state.hpp>

#include "state/pending_chain_view.hpp"

namespace talyx::node {

struct ChainState::Switch {
    Switch(const Storage& storage, std::optional<Hash256> hash, std::optional<std::uint32_t> height)
        : batch(storage.batch()), pending(storage), written_hash(hash), written_height(height) {}

    StorageBatch batch;
    PendingChainView pending;
    // The tip as the database has it.
    std::optional<Hash256> written_hash;
    std::optional<std::uint32_t> written_height;
};

}  // namespace talyx::node
