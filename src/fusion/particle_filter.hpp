// Particle filter: weighted position hypotheses, jittered by a random walk, re-weighted by their
// distance to each candidate pose and resampled systematically when the weights degenerate.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "core/types.hpp"

namespace kestrin_core::fusion::particle_filter {

using Rng = std::mt19937_64;

// The calling thread's generator, seeded from the operating system on first use.
Rng& thread_rng();
// A uniform draw on [low, high).
double uniform(Rng& rng, double low, double high);

struct Particle {
    core::types::Quaternion orientation;
    core::types::Position position;  // m
    double weight = 0.0;
};

class ParticleFilter {
  public:
    // n particles spread around the poses (at the origin when there are none), weight 1/n each.
    // Draws come from thread_rng() unless a generator is given.
    ParticleFilter(uint64_t n, std::vector<core::types::PoseWithCovariance> poses);
    ParticleFilter(uint64_t n, std::vector<core::types::PoseWithCovariance> poses, Rng& rng);

    // Random walk of up to ±0.1 m/s horizontally and ±0.01 m/s vertically, times dt.
    void predict(std::chrono::nanoseconds dt);
    void predict(std::chrono::nanoseconds dt, Rng& rng);
    void update(const core::types::PoseWithCovariance& measurement);
    void update(const core::types::PoseWithCovariance& measurement, Rng& rng);
    // Weighted mean position; variances at covariance entries 0, 7, 14, zeros elsewhere.
    core::types::PoseWithCovariance estimate() const;

    const std::vector<Particle>& particles() const { return particles_; }
    uint64_t num_particles() const { return num_particles_; }
    double resample_threshold() const { return resample_threshold_; }
    // False for a filter built from no poses and never updated: its particles all sit at the
    // origin and say nothing about where the device is.
    bool holds_evidence() const { return holds_evidence_; }
    // Effective sample size 1 / sum(w^2), 0 when every weight is 0.
    double effective_size() const;

  private:
    void resample(Rng& rng);

    std::vector<Particle> particles_;
    uint64_t num_particles_ = 0;
    double resample_threshold_ = 0.0;
    bool holds_evidence_ = false;
};

}  // namespace kestrin_core::fusion::particle_filter
