/*
 * Gives transaction types a display name, sums plain outputs under the supply limit and makes
 * copies that carry a memo.
 */
#include <algorithm>

#include <talyx/primitives/transaction.hpp>

namespace talyx::primitives {

std::string_view debug_variant_name(TxType type) {
    switch (type) {
        case TxType::coinbase:
            return "Coinbase";
        case TxType::transfer:
            return "Transfer";
        case TxType::confidential_transfer:
            return "ConfidentialTransfer";
        case TxType::username_registration:
            return "UsernameRegistration";
    }
    // Reached only by a value outside the enumerators; the result is an empty view.
    return {};
}

std::expected<Amount, ProtocolError> Transaction::total_output_value() const {
    Amount total;
    for (const auto& output : outputs) {
        TALYX_TRY(total, total.checked_add(output.value));
    }
    return total;
}

Transaction Transaction::with_memo(std::span<const std::uint8_t> data) const {
    Transaction tx = *this;
    Memo filled{};
    // Data past 80 bytes is dropped, and shorter data leaves the initialiser's zeros in place.
    std::copy_n(data.begin(), std::min(data.size(), filled.size()), filled.begin());
    tx.memo = filled;
    return tx;
}

}  // namespace talyx::primitives
