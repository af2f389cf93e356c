#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace talyx::monitor {

// A least-squares line of the median fee rate over the pool depth, fitted to the last 500
// cycles. Running sums keep each cycle's cost constant.
class FeePredictor {
  public:
    static constexpr std::size_t kWindow = 500;

    void record(std::uint64_t depth, std::uint64_t median_fee_rate);
    // 10.0 before five records; the mean rate when every depth is the same; otherwise the
    // line's value at `depth`, at least 1.0.
    double predict(std::uint64_t depth) const;

    // Oldest first.
    const std::deque<double>& fee_rates() const { return rates_; }

  private:
    std::deque<double> depths_;
    std::deque<double> rates_;
    double sum_x_ = 0.0;
    double sum_y_ = 0.0;
    double sum_xx_ = 0.0;
    double sum_xy_ = 0.0;
};

// "rising" or "falling" when the mean of the newest five rates is more than 15% above or below
// the five before them; "stable" otherwise and with fewer than ten rates.
std::string_view classify_trend(const FeePredictor& predictor);

}  // namespace talyx::monitor
