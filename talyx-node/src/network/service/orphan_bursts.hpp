#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include <talyx/node/network/peer.hpp>

namespace talyx::node::network {

// Blocks refused because their sender holds its share of the orphan pool, counted per peer: a
// peer that pushes a long branch we cannot link yet runs into the limit once per block, and one
// line with the count says as much as hundreds.
class OrphanBursts {
  public:
    // Whether the refusal begins the peer's burst: only that one is answered.
    bool refused(PeerId peer) { return ++bursts_[peer].count == 1; }

    // Ends the peer's burst: its count, or nothing when it had none.
    std::optional<std::uint64_t> end(PeerId peer) {
        auto found = bursts_.find(peer);
        if (found == bursts_.end()) {
            return std::nullopt;
        }
        const std::uint64_t count = found->second.count;
        bursts_.erase(found);
        return count;
    }

    // Ends the bursts that grew no further since the last call: their peers and counts.
    std::vector<std::pair<PeerId, std::uint64_t>> end_quiet() {
        std::vector<std::pair<PeerId, std::uint64_t>> ended;
        for (auto it = bursts_.begin(); it != bursts_.end();) {
            if (it->second.count == it->second.count_seen) {
                ended.emplace_back(it->first, it->second.count);
                it = bursts_.erase(it);
            } else {
                it->second.count_seen = it->second.count;
                ++it;
            }
        }
        return ended;
    }

  private:
    struct Burst {
        std::uint64_t count = 0;
        std::uint64_t count_seen = 0;
    };
    std::unordered_map<PeerId, Burst> bursts_;
};

}  // namespace talyx::node::network
