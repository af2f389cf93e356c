#include <algorithm>
#include <atomic>

#include <talyx/consensus/block_signatures.hpp>
#include <talyx/crypto/signature.hpp>

namespace talyx::consensus {

BlockSignatures BlockSignatures::verify(primitives::NetworkKind network,
                                        const primitives::Block& block, const ParallelFor& run,
                                        const KnownSigned& known_signed) {
    BlockSignatures result;
    const auto& transactions = block.transactions;
    result.first_input_.reserve(transactions.size() + 1);
    std::size_t inputs = 0;
    for (const auto& tx : transactions) {
        result.first_input_.push_back(inputs);
        inputs += tx.inputs.size();
    }
    result.first_input_.push_back(inputs);
    // Bytes rather than bits: each job writes its own entries.
    result.verdicts_.assign(inputs, 0);

    std::atomic<std::size_t> checked = 0;
    run(transactions.size(), [&](std::size_t position) {
        const auto& tx = transactions[position];
        if (tx.tx_type == primitives::TxType::coinbase || tx.inputs.empty()) {
            return;
        }
        std::uint8_t* verdicts = result.verdicts_.data() + result.first_input_[position];
        if (known_signed && known_signed(position)) {
            std::fill_n(verdicts, tx.inputs.size(), std::uint8_t{1});
            return;
        }
        checked.fetch_add(1, std::memory_order_relaxed);
        const primitives::Hash256 signing_hash = tx.signing_hash(network);
        for (std::size_t i = 0; i < tx.inputs.size(); ++i) {
            const auto& input = tx.inputs[i];
            verdicts[i] = crypto::verify_signature(signing_hash.bytes, input.signature.bytes,
                                                   input.pubkey.bytes)
                              ? 1
                              : 0;
        }
    });
    result.checked_ = checked.load();
    return result;
}

bool BlockSignatures::valid(std::size_t position, std::size_t input) const {
    if (position + 1 >= first_input_.size()) {
        return false;
    }
    std::size_t index = first_input_[position] + input;
    return index < first_input_[position + 1] && verdicts_[index] != 0;
}

}  // namespace talyx::consensus
