#pragma once

// Scores accepted transactions against fixed heuristics (many outputs, dust, zero values, one
// account flooded within a minute, many inputs) and keeps bounded reports and statistics. The
// score is informational: it never refuses a transaction. No lock of its own: the node
// serialises every call with a mutex it keeps for the detector.

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <talyx/node/hash256_hasher.hpp>
#include <talyx/node/monotonic_source.hpp>
#include <talyx/primitives/transaction.hpp>
#include <talyx/runtime/debug.hpp>

namespace talyx::node {

enum class TxAnomalySeverity : std::uint8_t { low, medium, high };

std::string_view debug_variant_name(TxAnomalySeverity severity);

struct TxAnomalyReport {
    static constexpr std::string_view debug_name = "TxAnomalyReport";
    // Wall-clock UNIX seconds.
    std::uint64_t timestamp = 0;
    std::string txid;
    std::string code;
    std::string description;
    TxAnomalySeverity severity = TxAnomalySeverity::low;
    double score = 0.0;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("timestamp", timestamp), field("txid", txid),
                          field("code", code),           field("description", description),
                          field("severity", severity),   field("score", score)};
    }
    bool operator==(const TxAnomalyReport&) const = default;
};

struct TxAnomalyStats {
    static constexpr std::string_view debug_name = "TxAnomalyStats";
    std::uint64_t total_analysed = 0;
    std::uint64_t total_alerts = 0;
    std::uint64_t active_addresses_60s = 0;
    double max_score_60s = 0.0;
    double avg_score_last_100 = 0.0;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{
            field("total_analysed", total_analysed), field("total_alerts", total_alerts),
            field("active_addresses_60s", active_addresses_60s),
            field("max_score_60s", max_score_60s), field("avg_score_last_100", avg_score_last_100)};
    }
    bool operator==(const TxAnomalyStats&) const = default;
};

struct TxAnomalyAudit {
    static constexpr std::string_view debug_name = "TxAnomalyAudit";
    // Newest first.
    std::vector<TxAnomalyReport> alerts;
    TxAnomalyStats stats;

    auto debug_fields() const {
        using runtime::debug::field;
        return std::tuple{field("alerts", alerts), field("stats", stats)};
    }
    bool operator==(const TxAnomalyAudit&) const = default;
};

class TxAnomalyDetector {
  public:
    static constexpr std::size_t kMaxReports = 100;
    static constexpr std::size_t kScoreWindow = 100;
    static constexpr std::chrono::seconds kWindow{60};
    // Transactions counted towards the per-account windows at once. Beyond this many in a
    // minute the oldest leave early, so accounts never fill memory however fast they arrive.
    static constexpr std::size_t kMaxWindowArrivals = 65'536;

    explicit TxAnomalyDetector(MonotonicSource clock = runtime::monotonic_now,
                               std::size_t max_window_arrivals = kMaxWindowArrivals);

    // The total score in [0, 1]; 0 when no heuristic fired. Records a report per heuristic that
    // fired.
    double analyze_transaction(const primitives::Hash256& txid, const primitives::Transaction& tx);

    // Prunes the per-account windows, hence mutable.
    TxAnomalyAudit stats();

    // Accounts with a transaction inside their window, as of the last analysis or statistics.
    std::size_t tracked_accounts() const { return window_counts_.size(); }

  private:
    using TimePoint = runtime::MonotonicClock::time_point;

    void record_report(TxAnomalyReport report);
    // Counts the transaction towards the account's window and returns how many of the window's
    // transactions pay it first, this one included.
    std::size_t count_in_window(const primitives::Hash256& account, TimePoint now);
    // Drops the arrivals older than the window; an account left with none leaves the table.
    void prune_arrivals(TimePoint now);
    void drop_oldest_arrival();

    std::deque<TxAnomalyReport> recent_reports_;
    std::deque<double> recent_scores_;
    // The window's scores that no later score reaches, oldest (and largest) first: its front is
    // the window's largest score. Equal to keeping every score of the minute, in less memory.
    std::deque<std::pair<TimePoint, double>> window_peaks_;
    // The per-account windows as one time-ordered list: the window's transactions oldest first,
    // each with the account its first output pays, and per account how many of them pay it.
    std::deque<std::pair<TimePoint, primitives::Hash256>> window_arrivals_;
    std::unordered_map<primitives::Hash256, std::size_t, Hash256Hasher> window_counts_;
    std::uint64_t total_analysed_ = 0;
    std::uint64_t total_alerts_ = 0;
    MonotonicSource clock_;
    std::size_t max_window_arrivals_;
};

}  // namespace talyx::node
