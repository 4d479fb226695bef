#include "fusion/fusion.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

#include "fusion/ekf.hpp"
#include "fusion/particle_filter.hpp"

namespace kestrin_core::fusion {

using core::types::PoseWithCovariance;

std::string_view to_string(FusionType type) {
    switch (type) {
        case FusionType::WeightedAverage:
            return "WeightedAverage";
        case FusionType::EKF:
            return "EKF";
        case FusionType::ParticleFilter:
            return "ParticleFilter";
    }
    return "WeightedAverage";
}

std::optional<PoseWithCovariance> weighted_mean(const std::vector<PoseWithCovariance>& candidates) {
    if (candidates.empty()) {
        return std::nullopt;
    }
    // 1. Weight per candidate from its three position variances.
    double total = 0.0;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (const auto& c : candidates) {
        double weight = 1.0;
        if (c.covariance.size() >= 15) {
            const double s = c.covariance[0] + c.covariance[7] + c.covariance[14];
            if (s > 0.0) {
                weight = 1.0 / s;
            }
        }
        total += weight;
        sx += weight * c.position.x;
        sy += weight * c.position.y;
        sz += weight * c.position.z;
    }
    // 2. Guard the division.
    total = std::max(total, std::numeric_limits<double>::epsilon());
    // 3.-5. Mean position, first orientation, zero covariance.
    PoseWithCovariance out;
    out.position = {sx / total, sy / total, sz / total};
    out.orientation = candidates.front().orientation;
    out.covariance.assign(36, 0.0);
    return out;
}

FusionEngine::FusionEngine(FusionType method, core::types::ConsensusConfig consensus)
    : consensus_(consensus),
      method_(method),
      clock_([] { return std::chrono::system_clock::now(); }) {}

FusionEngine FusionEngine::with_particle_filter(uint64_t n) {
    FusionEngine engine(FusionType::ParticleFilter, core::types::ConsensusConfig{});
    engine.particle_filter_ =
        std::make_unique<particle_filter::ParticleFilter>(n, std::vector<PoseWithCovariance>{});
    return engine;
}

FusionEngine::~FusionEngine() = default;
FusionEngine::FusionEngine(FusionEngine&&) noexcept = default;
FusionEngine& FusionEngine::operator=(FusionEngine&&) noexcept = default;

FusionEngine::FusionEngine(const FusionEngine& other)
    : ekf_(other.ekf_ ? std::make_unique<ekf::ExtendedKalmanFilter>(*other.ekf_) : nullptr),
      last_fused_(other.last_fused_),
      particle_filter_(other.particle_filter_ ? std::make_unique<particle_filter::ParticleFilter>(
                                                    *other.particle_filter_)
                                              : nullptr),
      last_update_(other.last_update_),
      consensus_(other.consensus_),
      method_(other.method_),
      clock_(other.clock_) {}

FusionEngine& FusionEngine::operator=(const FusionEngine& other) {
    if (this != &other) {
        *this = FusionEngine(other);
    }
    return *this;
}

void FusionEngine::set_ekf(const ekf::ExtendedKalmanFilter& filter) {
    ekf_ = std::make_unique<ekf::ExtendedKalmanFilter>(filter);
}

void FusionEngine::set_particle_filter(const particle_filter::ParticleFilter& filter) {
    particle_filter_ = std::make_unique<particle_filter::ParticleFilter>(filter);
}

std::optional<PoseWithCovariance> FusionEngine::fuse(
    const std::vector<PoseWithCovariance>& candidates) {
    // 1. Nothing to fuse. A candidate with a number that is not finite would turn every
    //    filter's state and the mean into NaN, so it takes no part.
    std::vector<PoseWithCovariance> finite;
    finite.reserve(candidates.size());
    std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(finite),
                 [](const PoseWithCovariance& c) { return core::types::is_finite(c); });
    if (finite.empty()) {
        last_fused_.reset();
        return std::nullopt;
    }
    // 2. Wall-clock step since the previous fusion; zero the first time or if time went back.
    const auto now = clock_();
    std::chrono::nanoseconds dt{0};
    if (last_update_ && now > *last_update_) {
        dt = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_update_);
    }
    last_update_ = now;

    // 3. The method alone decides.
    std::optional<PoseWithCovariance> result;
    switch (method_) {
        case FusionType::EKF: {
            if (!ekf_) {
                ekf_ = std::make_unique<ekf::ExtendedKalmanFilter>(
                    ekf::ExtendedKalmanFilter::from_pose(finite.front()));
            }
            if (dt > std::chrono::nanoseconds::zero()) {
                ekf_->predict(dt);
            }
            for (const auto& c : finite) {
                ekf_->update(c);
            }
            result = ekf_->estimate();
            break;
        }
        case FusionType::ParticleFilter: {
            // A filter without evidence (the localizer's, all at the origin) would pull every
            // run to the origin: it is spread around this first set of candidates instead,
            // keeping its size. Without any filter the engine makes one of 100 particles.
            if (!particle_filter_ || !particle_filter_->holds_evidence()) {
                const uint64_t n = particle_filter_ ? particle_filter_->num_particles() : 100;
                particle_filter_ = std::make_unique<particle_filter::ParticleFilter>(n, finite);
            }
            if (dt > std::chrono::nanoseconds::zero()) {
                particle_filter_->predict(dt);
            }
            for (const auto& c : finite) {
                particle_filter_->update(c);
            }
            result = particle_filter_->estimate();
            break;
        }
        case FusionType::WeightedAverage:
            result = weighted_mean(finite);
            break;
    }
    // 4. Remember and return; sums that overflow give no pose rather than an infinite one.
    if (result && !core::types::is_finite(*result)) {
        result.reset();
    }
    last_fused_ = result;
    return result;
}

}  // namespace kestrin_core::fusion
