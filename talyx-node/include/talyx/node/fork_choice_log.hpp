/*
 * Writes one log event for each call from values the caller already has; these functions decide
 * nothing and return nothing, so control flow cannot depend on them. A block's path goes from
 * receipt through acceptance to the fork choice, and a reorganisation is spread over a start call,
 * a call per block disconnected or connected, and a closing call with the resulting tip.
 */
#pragma once

// The chain event log: block acceptance, fork choice and reorganisation decisions as events
// with short targets ("peer", "block_accepted", "fork_choice", "reorg", "tip_update") that an
// operator can filter on.

#include <cstdint>
#include <string_view>

#include <talyx/consensus/proof_of_work.hpp>
#include <talyx/primitives/hash256.hpp>

namespace talyx::node::fork_choice_log {

using consensus::ChainWork;
using primitives::Hash256;

void log_peer_block_received(std::string_view peer, const Hash256& hash, std::uint32_t height,
                             const Hash256& prev_hash);
void log_block_accepted(const Hash256& hash, std::uint32_t height, ChainWork chainwork,
                        std::string_view source);
// Both sides have the same argument types, so swapping candidate and active compiles and logs the
// comparison backwards.
void log_fork_choice_candidate(const Hash256& candidate_hash, std::uint32_t candidate_height,
                               ChainWork candidate_chainwork, const Hash256& active_hash,
                               std::uint32_t active_height, ChainWork active_chainwork,
                               std::string_view decision, std::string_view reason);
void log_reorg_start(const Hash256& old_tip, const Hash256& new_tip, const Hash256& fork_ancestor,
                     std::uint64_t disconnect_count, std::uint64_t connect_count);
void log_reorg_disconnect(const Hash256& hash, std::uint32_t height);
void log_reorg_connect(const Hash256& hash, std::uint32_t height);
void log_reorg_done(const Hash256& active_tip, std::uint32_t active_height);
void log_tip_update(const Hash256& old_hash, std::uint32_t old_height, const Hash256& new_hash,
                    std::uint32_t new_height, std::string_view reason);

}  // namespace talyx::node::fork_choice_log
