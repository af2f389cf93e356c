/*
 * Scores a transaction by running independent rules over its outputs, its inputs and the recent
 * arrivals for its first output, each giving nothing or a finding with a severity and a capped
 * score. analyze_transaction turns the findings into reports, held in a bounded list with the
 * newest first, and adds their scores into a total of at most 1. That total then enters a short
 * history for the average and a queue of peaks for the window's maximum. stats() reads these
 * together with the counts per address, which stay in step with the queue of arrivals.
 */
#include <algorithm>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include <talyx/consensus/policy.hpp>
#include <talyx/node/tx_anomaly.hpp>
#include <talyx/runtime/clock.hpp>

namespace talyx::node {

namespace {

// The thresholds themselves still pass: 20 outputs give no finding, 21 do.
constexpr std::size_t kFanOutThreshold = 20;
constexpr std::size_t kFloodThreshold = 10;
constexpr std::size_t kInputsThreshold = 50;

struct Finding {
    std::string_view code;
    std::string description;
    TxAnomalySeverity severity;
    double score;
};

std::optional<Finding> fan_out(std::size_t outputs) {
    if (outputs <= kFanOutThreshold) {
        return std::nullopt;
    }
    // The early return keeps the unsigned subtraction from wrapping. 21 outputs score 0.01 as
    // medium, 51 score 0.31 as high, and from 70 on the score stays at 0.5.
    return Finding{
        "FAN_OUT",
        fmt::format("Transaction has {} outputs (warn threshold: {})", outputs, kFanOutThreshold),
        outputs <= 50 ? TxAnomalySeverity::medium : TxAnomalySeverity::high,
        std::min(static_cast<double>(outputs - kFanOutThreshold) / 100.0, 0.5)};
}

std::optional<Finding> dust(std::size_t count) {
    if (count == 0) {
        return std::nullopt;
    }
    // Three dust outputs score 0.3 as medium; a fourth makes it high and reaches the cap of 0.4.
    return Finding{"DUST_OUTPUT",
                   fmt::format("{} dust output(s) detected (< {} sat each)", count,
                               consensus::policy::kDustLimit),
                   count <= 3 ? TxAnomalySeverity::medium : TxAnomalySeverity::high,
                   std::min(0.1 * static_cast<double>(count), 0.4)};
}

std::optional<Finding> zero_value(std::size_t count) {
    if (count == 0) {
        return std::nullopt;
    }
    // One such output scores 0.15, two or more 0.3.
    return Finding{"ZERO_VALUE_OUTPUT", fmt::format("{} zero-value output(s) detected", count),
                   TxAnomalySeverity::medium, std::min(0.15 * static_cast<double>(count), 0.3)};
}

std::optional<Finding> address_flood(std::size_t count) {
    if (count <= kFloodThreshold) {
        return std::nullopt;
    }
    // The count includes the transaction being analysed. The 11th arrival scores 0.05, the 20th
    // reaches the cap of 0.5 while still medium, and the 21st turns high.
    return Finding{"ADDRESS_FLOOD",
                   fmt::format("Address submitted {} TX in the last 60 s (threshold: {})", count,
                               kFloodThreshold),
                   count <= 20 ? TxAnomalySeverity::medium : TxAnomalySeverity::high,
                   std::min(0.05 * static_cast<double>(count - kFloodThreshold), 0.5)};
}

std::optional<Finding> excessive_inputs(std::size_t inputs) {
    if (inputs <= kInputsThreshold) {
        return std::nullopt;
    }
    // 51 inputs score 0.005, and the cap of 0.3 is reached at 110.
    return Finding{
        "EXCESSIVE_INPUTS",
        fmt::format("Transaction has {} inputs (warn threshold: {})", inputs, kInputsThreshold),
        TxAnomalySeverity::low,
        std::min(static_cast<double>(inputs - kInputsThreshold) / 200.0, 0.3)};
}

}  // namespace

std::string_view debug_variant_name(TxAnomalySeverity severity) {
    switch (severity) {
        case TxAnomalySeverity::low:
            return "Low";
        case TxAnomalySeverity::medium:
            return "Medium";
        case TxAnomalySeverity::high:
            return "High";
    }
    // Reached only by a value outside the enumerators.
    return "Unknown";
}

// The bound is at least 1: with 0, count_in_window would try to drop an arrival from an empty
// queue.
TxAnomalyDetector::TxAnomalyDetector(MonotonicSource clock, std::size_t max_window_arrivals)
    : clock_(std::move(clock)),
      max_window_arrivals_(std::max<std::size_t>(max_window_arrivals, 1)) {}

double TxAnomalyDetector::analyze_transaction(const primitives::Hash256& txid,
                                              const primitives::Transaction& tx) {
    // One reading serves both the arrival and the peak, so the two windows agree on the time of
    // this transaction.
    TimePoint now = clock_();
    ++total_analysed_;

    std::vector<std::optional<Finding>> findings{fan_out(tx.outputs.size())};
    // The flood rule reads the first output, so a transaction without outputs skips it and counts
    // as no arrival.
    if (!tx.outputs.empty()) {
        auto value_in = [&tx](std::uint64_t low, std::uint64_t high) {
            return static_cast<std::size_t>(
                std::count_if(tx.outputs.begin(), tx.outputs.end(), [&](const auto& output) {
                    return output.value.units() >= low && output.value.units() <= high;
                }));
        };
        // Starts at 1 so that a zero-value output is scored by its own rule only.
        findings.push_back(dust(value_in(1, consensus::policy::kDustLimit - 1)));
        findings.push_back(zero_value(value_in(0, 0)));
        // Records the arrival even when the count stays below the threshold; only the first
        // output's hash is counted.
        findings.push_back(address_flood(count_in_window(tx.outputs.front().pubkey_hash, now)));
    }
    findings.push_back(excessive_inputs(tx.inputs.size()));

    std::string txid_text = txid.to_hex();
    double sum = 0.0;
    for (auto& finding : findings) {
        if (!finding) {
            continue;
        }
        sum += finding->score;
        // Each finding is its own report, so one transaction can raise several alerts.
        record_report(TxAnomalyReport{runtime::unix_seconds(), txid_text,
                                      std::string(finding->code), std::move(finding->description),
                                      finding->severity, finding->score});
    }
    // The caps of the five rules add up to 2.0, so the sum needs a bound of its own.
    double total = std::min(sum, 1.0);

    recent_scores_.push_back(total);
    if (recent_scores_.size() > kScoreWindow) {
        recent_scores_.pop_front();
    }
    // Earlier totals that are no larger can never be the maximum again, as the new one outlives
    // them. Scores thus fall from front to back: 0.5, 0.2 followed by 0.3 becomes 0.5, 0.3, and
    // the front is the maximum.
    while (!window_peaks_.empty() && window_peaks_.back().second <= total) {
        window_peaks_.pop_back();
    }
    window_peaks_.emplace_back(now, total);
    // Needs no check for empty, since the entry just added has age zero and ends the loop.
    while (now - window_peaks_.front().first > kWindow) {
        window_peaks_.pop_front();
    }
    return total;
}

void TxAnomalyDetector::record_report(TxAnomalyReport report) {
    // Keeps counting after old reports have dropped off the list.
    ++total_alerts_;
    recent_reports_.push_front(std::move(report));
    if (recent_reports_.size() > kMaxReports) {
        recent_reports_.pop_back();
    }
}

std::size_t TxAnomalyDetector::count_in_window(const primitives::Hash256& account, TimePoint now) {
    // Expired arrivals go first, so that a live one is dropped only when the window itself is
    // full; counts may then fall short of the true number.
    prune_arrivals(now);
    if (window_arrivals_.size() >= max_window_arrivals_) {
        drop_oldest_arrival();
    }
    window_arrivals_.emplace_back(now, account);
    return ++window_counts_[account];
}

void TxAnomalyDetector::prune_arrivals(TimePoint now) {
    while (!window_arrivals_.empty() && now - window_arrivals_.front().first > kWindow) {
        drop_oldest_arrival();
    }
}

void TxAnomalyDetector::drop_oldest_arrival() {
    // Every queued arrival is counted under its address, so the lookup always succeeds. The count
    // goes at zero, which lets the map's size stand for the active addresses.
    auto count = window_counts_.find(window_arrivals_.front().second);
    if (--count->second == 0) {
        window_counts_.erase(count);
    }
    window_arrivals_.pop_front();
}

TxAnomalyAudit TxAnomalyDetector::stats() {
    // Without this, addresses would still count as active after a quiet spell with no analysis.
    prune_arrivals(clock_());
    TxAnomalyAudit audit;
    audit.stats.active_addresses_60s = window_counts_.size();
    // Not pruned here: the largest score of the minute the last analysis saw.
    if (!window_peaks_.empty()) {
        audit.stats.max_score_60s = window_peaks_.front().second;
    }
    if (!recent_scores_.empty()) {
        audit.stats.avg_score_last_100 =
            std::accumulate(recent_scores_.begin(), recent_scores_.end(), 0.0) /
            static_cast<double>(recent_scores_.size());
    }
    audit.stats.total_analysed = total_analysed_;
    audit.stats.total_alerts = total_alerts_;
    audit.alerts.assign(recent_reports_.begin(), recent_reports_.end());
    return audit;
}

}  // namespace talyx::node
