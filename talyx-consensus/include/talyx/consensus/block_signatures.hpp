#pragma once

// The signature verdicts of a block's inputs and the accounts of their keys, worked out apart
// from its checks against the chain so that they can run on many threads at once, ahead of or
// beside those checks. The chain checks read them in block order, so a block fails with the same
// first error whichever way its verdicts were found.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <talyx/primitives/block.hpp>
#include <talyx/primitives/network.hpp>

namespace talyx::consensus {

// Runs job(0) .. job(count - 1) in any order and on any threads; returns once all have run.
using ParallelFor =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& job)>;

// Whether every input of the transaction at this block position is known to be signed for, so
// that its signatures need no check. Called from the threads that find the verdicts.
using KnownSigned = std::function<bool(std::size_t position)>;

class BlockSignatures {
  public:
    // Nothing is verified yet: each transaction's verdicts are found by work() ahead of their
    // use, or by valid() when no thread has taken them. The block and known_signed must outlive
    // the finding, which abandon() ends.
    BlockSignatures(primitives::NetworkKind network, const primitives::Block& block,
                    KnownSigned known_signed);
    // Only while no thread works on either.
    BlockSignatures(BlockSignatures&&) noexcept;
    ~BlockSignatures();

    // Every verdict found, one job per transaction: each input's account, and its signature over
    // its transaction's signing hash under the network unless known_signed vouches for the
    // transaction.
    static BlockSignatures verify(primitives::NetworkKind network, const primitives::Block& block,
                                  const ParallelFor& run, const KnownSigned& known_signed);

    // Finds the verdicts no thread has taken, in block order, until none is left. Any number of
    // threads may work at once.
    void work();
    // Leaves the verdicts no thread has taken unfound, and waits for those being found: the
    // block is not read after this returns. For a block refused before all were needed.
    void abandon();

    // Whether the input's key is the owner's account and its signature holds; an input the block
    // does not have, or whose verdict was abandoned, has none. Finds the transaction's verdicts,
    // or waits for them, when they are not found yet.
    bool signed_by(std::size_t position, std::size_t input, const primitives::Hash256& owner) const;
    // How many transactions had their signatures checked rather than vouched for.
    std::size_t checked() const;

  private:
    struct Progress;

    // Takes the transaction at this position if no thread has.
    bool take(std::size_t position) const;
    void find(std::size_t position) const;
    // Finds one verdict no thread has taken; false when none is left.
    bool find_next() const;

    primitives::NetworkKind network_;
    const primitives::Block* block_;
    KnownSigned known_signed_;
    // Where each transaction's inputs start among the verdicts, and one past the last.
    std::vector<std::size_t> first_input_;
    std::unique_ptr<Progress> progress_;
};

}  // namespace talyx::consensus
