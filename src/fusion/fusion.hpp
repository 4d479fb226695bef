// The fusion method and the fusion engine that turns the candidates of one run into one pose.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <memory>

#include "core/types.hpp"

// The filters stay behind pointers so that this header (read by every module that names a
// fusion method) does not pull in the linear-algebra library; include their headers to use them.
namespace kestrin_core::fusion::ekf {
class ExtendedKalmanFilter;
}
namespace kestrin_core::fusion::particle_filter {
class ParticleFilter;
}

namespace kestrin_core::fusion {

enum class FusionType : uint8_t { WeightedAverage = 0, EKF = 1, ParticleFilter = 2 };

// "WeightedAverage", "EKF", "ParticleFilter".
std::string_view to_string(FusionType type);

// Inverse-variance weighted mean of the positions (weight 1/(P00 + P11 + P22), 1.0 without a
// usable covariance); the first candidate's orientation; 36 zero covariance entries. Nothing
// for an empty list.
std::optional<core::types::PoseWithCovariance> weighted_mean(
    const std::vector<core::types::PoseWithCovariance>& candidates);

class FusionEngine {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // No filter; the method decides what fuse() does.
    FusionEngine(FusionType method, core::types::ConsensusConfig consensus);
    // An engine for the particle-filter method: n particles at the origin, default consensus;
    // its first fuse() spreads the n particles around that fusion's candidates.
    static FusionEngine with_particle_filter(uint64_t n);
    ~FusionEngine();
    FusionEngine(FusionEngine&&) noexcept;
    FusionEngine& operator=(FusionEngine&&) noexcept;
    FusionEngine(const FusionEngine& other);
    FusionEngine& operator=(const FusionEngine& other);

    // Fuses the candidates (in module order); a pose for every list holding a finite candidate
    // (candidates with a NaN or infinite number are left out, a result that is not finite is
    // none). The filters keep
    // their state between calls, and the time since the previous call drives their prediction.
    std::optional<core::types::PoseWithCovariance> fuse(
        const std::vector<core::types::PoseWithCovariance>& candidates);

    FusionType method() const { return method_; }
    const core::types::ConsensusConfig& consensus() const { return consensus_; }
    // Null while the engine holds no such filter.
    const ekf::ExtendedKalmanFilter* ekf() const { return ekf_.get(); }
    ekf::ExtendedKalmanFilter* ekf() { return ekf_.get(); }
    const particle_filter::ParticleFilter* particle_filter() const {
        return particle_filter_.get();
    }
    particle_filter::ParticleFilter* particle_filter() { return particle_filter_.get(); }
    void set_ekf(const ekf::ExtendedKalmanFilter& filter);
    void set_particle_filter(const particle_filter::ParticleFilter& filter);
    const std::optional<core::types::PoseWithCovariance>& last_fused() const { return last_fused_; }
    const std::optional<std::chrono::system_clock::time_point>& last_update() const {
        return last_update_;
    }
    // Tests replace the wall clock that measures the time between fusions.
    void set_clock(WallClock clock) { clock_ = std::move(clock); }

  private:
    std::unique_ptr<ekf::ExtendedKalmanFilter> ekf_;
    std::optional<core::types::PoseWithCovariance> last_fused_;
    std::unique_ptr<particle_filter::ParticleFilter> particle_filter_;
    std::optional<std::chrono::system_clock::time_point> last_update_;
    core::types::ConsensusConfig consensus_;
    FusionType method_;
    WallClock clock_;
};

}  // namespace kestrin_core::fusion
