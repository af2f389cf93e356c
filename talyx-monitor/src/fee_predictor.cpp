/*
 * Keeps a sliding window of depth and fee-rate pairs with their running sums, fits a line from the
 * sums alone, and judges the trend from the window's newest ten rates. The sums must always match
 * the pairs in the two queues, which only recording changes.
 */
#include <cmath>
#include <numeric>

#include <talyx/monitor/fee_predictor.hpp>

namespace talyx::monitor {

void FeePredictor::record(std::uint64_t depth, std::uint64_t median_fee_rate) {
    const auto x = static_cast<double>(depth);
    const auto y = static_cast<double>(median_fee_rate);
    sum_x_ += x;
    sum_y_ += y;
    sum_xx_ += x * x;
    sum_xy_ += x * y;
    // The oldest pair leaves both the sums and the queues before the new one is queued, so the
    // window never exceeds 500.
    if (depths_.size() == kWindow) {
        const double old_x = depths_.front();
        const double old_y = rates_.front();
        sum_x_ -= old_x;
        sum_y_ -= old_y;
        sum_xx_ -= old_x * old_x;
        sum_xy_ -= old_x * old_y;
        depths_.pop_front();
        rates_.pop_front();
    }
    depths_.push_back(x);
    rates_.push_back(y);
}

double FeePredictor::predict(std::uint64_t depth) const {
    if (depths_.size() < 5) {
        return 10.0;
    }
    const auto n = static_cast<double>(depths_.size());
    const double spread = n * sum_xx_ - sum_x_ * sum_x_;
    // Equal depths make the spread 0, and the slope would divide by it.
    if (std::abs(spread) < 1e-10) {
        return sum_y_ / n;
    }
    // Depths 1 to 5 with rates 2, 4, 6, 8, 10 give (550 - 450) / 50 = 2.
    const double slope = (n * sum_xy_ - sum_x_ * sum_y_) / spread;
    const double intercept = (sum_y_ - slope * sum_x_) / n;
    const double forecast = intercept + slope * static_cast<double>(depth);
    // A NaN forecast fails the comparison and gives the floor too.
    return forecast >= 1.0 ? forecast : 1.0;
}

std::string_view classify_trend(const FeePredictor& predictor) {
    const auto& rates = predictor.fee_rates();
    if (rates.size() < 10) {
        return "stable";
    }
    // The ten-rate minimum keeps both groups of five inside the queue.
    const auto newest = rates.end() - 5;
    const double recent = std::accumulate(newest, rates.end(), 0.0) / 5.0;
    const double older = std::accumulate(newest - 5, newest, 0.0) / 5.0;
    if (older < 0.001) {
        return "stable";
    }
    if (recent > 1.15 * older) {
        return "rising";
    }
    if (recent < 0.85 * older) {
        return "falling";
    }
    return "stable";
}

}  // namespace talyx::monitor
