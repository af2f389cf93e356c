/*
 * Writes one structured log event per call for block arrival, acceptance, fork choice,
 * reorganization and tip changes. Each function picks a level and a target and chains the values
 * on as named fields: hashes as hex, text in quotes, numbers bare. No state is kept and nothing is
 * checked, so the order of the reorg events and the truth of their counts rest with the caller.
 */
#include <fmt/format.h>

#include <talyx/node/fork_choice_log.hpp>
#include <talyx/runtime/log.hpp>

namespace talyx::node::fork_choice_log {

namespace {

// Text fields show as string values.
std::string quoted(std::string_view text) {
    return fmt::format("\"{}\"", text);
}

}  // namespace

void log_peer_block_received(std::string_view peer, const Hash256& hash, std::uint32_t height,
                             const Hash256& prev_hash) {
    // At debug level, while acceptance below is at info, so a log kept at info shows accepted
    // blocks but not each arrival.
    TALYX_DEBUG("peer", "PEER_BLOCK_RECEIVED")
        .field("peer", quoted(peer))
        .field("hash", hash.to_hex())
        .field("height", height)
        .field("prev_hash", prev_hash.to_hex());
}

void log_block_accepted(const Hash256& hash, std::uint32_t height, ChainWork chainwork,
                        std::string_view source) {
    TALYX_INFO("block_accepted", "BLOCK_ACCEPTED")
        .field("hash", hash.to_hex())
        .field("height", height)
        .field("chainwork", chainwork)
        .field("source", quoted(source));
}

// Candidate and active values share their types, so swapped arguments would compile and log the
// two chains the wrong way round.
void log_fork_choice_candidate(const Hash256& candidate_hash, std::uint32_t candidate_height,
                               ChainWork candidate_chainwork, const Hash256& active_hash,
                               std::uint32_t active_height, ChainWork active_chainwork,
                               std::string_view decision, std::string_view reason) {
    TALYX_INFO("fork_choice", "FORK_CHOICE_CANDIDATE")
        .field("candidate_hash", candidate_hash.to_hex())
        .field("candidate_height", candidate_height)
        .field("candidate_chainwork", candidate_chainwork)
        .field("active_hash", active_hash.to_hex())
        .field("active_height", active_height)
        .field("active_chainwork", active_chainwork)
        .field("decision", quoted(decision))
        .field("reason", quoted(reason));
}

// The three hashes share one type and so do the two counts, so only their order at the call tells
// them apart. The counts let a reader match this event against the per-block ones that follow.
void log_reorg_start(const Hash256& old_tip, const Hash256& new_tip, const Hash256& fork_ancestor,
                     std::uint64_t disconnect_count, std::uint64_t connect_count) {
    TALYX_WARN("reorg", "REORG_START")
        .field("old_tip", old_tip.to_hex())
        .field("new_tip", new_tip.to_hex())
        .field("fork_ancestor", fork_ancestor.to_hex())
        .field("disconnect_count", disconnect_count)
        .field("connect_count", connect_count);
}

// Per-block steps are at debug level; at info a reorg still shows its start and its end.
void log_reorg_disconnect(const Hash256& hash, std::uint32_t height) {
    TALYX_DEBUG("reorg", "REORG_DISCONNECT").field("hash", hash.to_hex()).field("height", height);
}

void log_reorg_connect(const Hash256& hash, std::uint32_t height) {
    TALYX_DEBUG("reorg", "REORG_CONNECT").field("hash", hash.to_hex()).field("height", height);
}

void log_reorg_done(const Hash256& active_tip, std::uint32_t active_height) {
    TALYX_INFO("reorg", "REORG_DONE")
        .field("active_tip", active_tip.to_hex())
        .field("active_height", active_height);
}

void log_tip_update(const Hash256& old_hash, std::uint32_t old_height, const Hash256& new_hash,
                    std::uint32_t new_height, std::string_view reason) {
    TALYX_INFO("tip_update", "TIP_UPDATE")
        .field("old_hash", old_hash.to_hex())
        .field("old_height", old_height)
        .field("new_hash", new_hash.to_hex())
        .field("new_height", new_height)
        .field("reason", quoted(reason));
}

}  // namespace talyx::node::fork_choice_log
