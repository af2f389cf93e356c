#pragma once

#include <cstdint>

namespace talyx::guard {

// An exponentially weighted estimate of a stream of numbers: its mean and variance, weighted
// towards the recent samples by alpha. The first sample sets the mean.
class EwmaBaseline {
  public:
    // Below this variance a z-score measures rounding, not behaviour.
    static constexpr double kMinVariance = 1e-10;

    explicit constexpr EwmaBaseline(double alpha) : alpha_(alpha) {}

    void update(double sample);

    double mean() const { return mean_; }
    double variance() const { return variance_; }
    double std_dev() const;
    std::uint64_t count() const { return count_; }
    bool trained() const { return trained_; }

    // Whether a z-score against this baseline means anything: trained, with some spread.
    bool has_spread() const { return trained_ && variance_ >= kMinVariance; }
    // How many standard deviations the sample lies from the mean.
    double z_score(double sample) const;

  private:
    double mean_ = 0.0;
    double variance_ = 1.0;
    double alpha_;
    std::uint64_t count_ = 0;
    bool trained_ = false;
};

}  // namespace talyx::guard
