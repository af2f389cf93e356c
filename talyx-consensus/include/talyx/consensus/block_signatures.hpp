#pragma once

// The signature verdicts of a block's inputs, worked out before its checks against the chain so
// that they can run on many threads at once. The chain checks read them in block order, so a
// block fails with the same first error whichever way its verdicts were found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::consensus {

// Runs job(0) .. job(count - 1) in any order and on any threads; returns once all have run.
using ParallelFor =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

// Whether every input of the transaction at this block position is known to be signed for, so
// that its signatures need no check. Called from the jobs' threads.
using KnownSigned = std::function<bool(std::size_t position)>;

class BlockSignatures {
  public:
    // One job per transaction but the coinbase: each input's signature over its transaction's
    // signing hash under the network, unless known_signed vouches for the transaction.
    static BlockSignatures verify(primitives::NetworkKind network, const primitives::Block& block,
                                  const ParallelFor& run, const KnownSigned& known_signed);

    // Whether the input's signature holds; an input the block does not have has none.
    bool valid(std::size_t position, std::size_t input) const;
    // How many transactions had their signatures checked rather than vouched for.
    std::size_t checked() const { return checked_; }

  private:
    // Where each transaction's inputs start in verdicts_, and one past the last.
    std::vector<std::size_t> first_input_;
    std::vector<std::uint8_t> verdicts_;
    std::size_t checked_ = 0;
};

}  // namespace talyx::consensus
