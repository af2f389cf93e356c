/*
 * Describes why the pool refused or failed an operation, with one small value type per reason,
 * joined into a single error that travels in MempoolResult. Each reason owns copies of its
 * numbers, so it stays valid after the pool changes. Callers branch on the type, show people
 * message(), and get diagnostics from debug_name with the fields, if there are any. Equality
 * compares the carried values too.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include <talyx/runtime/error.hpp>

namespace talyx::node {

namespace mempool_error {

using runtime::debug::field;

struct TransactionTooLarge {
    static constexpr std::string_view debug_name = "TransactionTooLarge";
    std::uint64_t size = 0;
    std::uint64_t max = 0;
    auto debug_fields() const { return std::tuple{field("size", size), field("max", max)}; }
    std::string message() const;
    bool operator==(const TransactionTooLarge&) const = default;
};

// Has the same fields as TransactionTooLarge, so the numbers alone do not say which limit was hit;
// the type does.
struct TooLarge {
    static constexpr std::string_view debug_name = "TooLarge";
    std::uint64_t size = 0;
    std::uint64_t max = 0;
    auto debug_fields() const { return std::tuple{field("size", size), field("max", max)}; }
    std::string message() const;
    bool operator==(const TooLarge&) const = default;
};

struct TooManyTransactions {
    static constexpr std::string_view debug_name = "TooManyTransactions";
    std::uint64_t count = 0;
    std::uint64_t max = 0;
    auto debug_fields() const { return std::tuple{field("count", count), field("max", max)}; }
    std::string message() const;
    bool operator==(const TooManyTransactions&) const = default;
};

// Its text is identical to Duplicate's, so only the type or debug_name tells the two apart. It
// carries no data, hence any two are equal.
struct AlreadyInMempool {
    static constexpr std::string_view debug_name = "AlreadyInMempool";
    std::string message() const { return "transaction already in mempool"; }
    bool operator==(const AlreadyInMempool&) const = default;
};

struct Duplicate {
    static constexpr std::string_view debug_name = "Duplicate";
    std::string message() const { return "transaction already in mempool"; }
    bool operator==(const Duplicate&) const = default;
};

// Rates are base units per byte, rounded up: a fee of 1001 for 250 bytes counts as 5, not 4.
struct FeeTooLow {
    static constexpr std::string_view debug_name = "FeeTooLow";
    std::uint64_t fee_rate = 0;
    std::uint64_t min_fee_rate = 0;
    auto debug_fields() const {
        return std::tuple{field("fee_rate", fee_rate), field("min_fee_rate", min_fee_rate)};
    }
    std::string message() const;
    bool operator==(const FeeTooLow&) const = default;
};

// Compares rates, not total fees: 3000 for 1000 bytes is rate 3 and loses to 2000 for 250 bytes,
// which is rate 8.
struct InsufficientFeeForReplacement {
    static constexpr std::string_view debug_name = "InsufficientFeeForReplacement";
    std::uint64_t new_fee_rate = 0;
    std::uint64_t required_fee_rate = 0;
    auto debug_fields() const {
        return std::tuple{field("new_fee_rate", new_fee_rate),
                          field("required_fee_rate", required_fee_rate)};
    }
    std::string message() const;
    bool operator==(const InsufficientFeeForReplacement&) const = default;
};

// Names neither the output's index nor the threshold; a caller needing the index must search the
// transaction for this value.
struct DustOutput {
    static constexpr std::string_view debug_name = "DustOutput";
    std::uint64_t value = 0;
    auto debug_fields() const { return std::tuple{field("value", value)}; }
    std::string message() const;
    bool operator==(const DustOutput&) const = default;
};

struct TooManyAncestors {
    static constexpr std::string_view debug_name = "TooManyAncestors";
    std::uint64_t count = 0;
    // std::tie holds a reference to count, so the tuple must not outlive this error.
    auto debug_values() const { return std::tie(count); }
    std::string message() const;
    bool operator==(const TooManyAncestors&) const = default;
};

struct NotFound {
    static constexpr std::string_view debug_name = "NotFound";
    std::string message() const { return "transaction not found"; }
    bool operator==(const NotFound&) const = default;
};

// The macro must come first, because the alias below uses its PersistenceTag. The cause is only
// text, so callers cannot branch on it by type.
TALYX_ERROR_TAG(Persistence, "persistence error: ");
using Persistence = runtime::TextVariant<PersistenceTag>;

}  // namespace mempool_error

// The error of the transaction pool. Duplicate and NotFound belong to the type for its users;
// the pool itself raises neither.
struct MempoolError
    : runtime::ErrorEnum<mempool_error::TransactionTooLarge, mempool_error::TooLarge,
                         mempool_error::TooManyTransactions, mempool_error::AlreadyInMempool,
                         mempool_error::Duplicate, mempool_error::FeeTooLow,
                         mempool_error::InsufficientFeeForReplacement, mempool_error::DustOutput,
                         mempool_error::TooManyAncestors, mempool_error::NotFound,
                         mempool_error::Persistence> {
    using ErrorEnum::ErrorEnum;
};

}  // namespace talyx::node
