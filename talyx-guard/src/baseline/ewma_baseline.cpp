/*
 * Maintains a running mean and variance that each sample shifts by the fraction alpha, and
 * measures a number's distance from them.
 */
#include <cmath>

#include <talyx/guard/ewma_baseline.hpp>

namespace talyx::guard {

void EwmaBaseline::update(double sample) {
    ++count_;
    if (!trained_) {
        mean_ = sample;
        variance_ = 1.0;
        trained_ = true;
        return;
    }
    const double deviation = sample - mean_;
    const double step = alpha_ * deviation;
    mean_ += step;
    // With alpha 0.1, mean 10 and variance 1, a sample of 20 gives step 1, mean 11 and variance (1
    // + 10) * 0.9 = 9.9.
    variance_ = (variance_ + step * deviation) * (1.0 - alpha_);
}

double EwmaBaseline::std_dev() const {
    return std::sqrt(variance_);
}

double EwmaBaseline::z_score(double sample) const {
    return std::abs(sample - mean_) / std_dev();
}

}  // namespace talyx::guard
