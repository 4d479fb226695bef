/*
 * Keeps a cloud of weighted position particles that starts around the candidate poses, or at the
 * origin when there are none. predict moves each particle by a random walk scaled by the elapsed
 * seconds, and update multiplies each weight by a distance kernel to the measured position,
 * normalises the weights and resamples when the effective size falls below half the particle
 * count. estimate reduces the particles to a weighted mean and per-axis variances. Each of these
 * steps has an overload that takes a generator; the overload without one draws from the calling
 * thread's generator.
 */
#include "fusion/particle_filter.hpp"

#include <cmath>
#include <utility>

namespace kestrin_core::fusion::particle_filter {

using core::types::PoseWithCovariance;

Rng& thread_rng() {
    // thread_local gives every thread its own generator, seeded once from four random_device
    // words, so no locking is needed.
    thread_local Rng rng = [] {
        std::random_device device;
        std::seed_seq seq{device(), device(), device(), device()};
        return Rng(seq);
    }();
    return rng;
}

double uniform(Rng& rng, double low, double high) {
    // 53 random bits give u in [0, 1); rounding of the affine map can still touch high.
    const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
    const double v = low + (high - low) * u;
    // For low < high, a rounded result equal to high is replaced by the largest double below it,
    // so the result stays under high.
    return v < high ? v : std::nextafter(high, low);
}

namespace {

Particle particle_around(const PoseWithCovariance& pose, double weight, Rng& rng) {
    Particle p;
    p.orientation = pose.orientation;
    // Draw order x, y, z.
    const double dx = uniform(rng, -5.0, 5.0);
    const double dy = uniform(rng, -5.0, 5.0);
    const double dz = uniform(rng, -1.0, 1.0);
    p.position = {pose.position.x + dx, pose.position.y + dy, pose.position.z + dz};
    p.weight = weight;
    return p;
}

}  // namespace

ParticleFilter::ParticleFilter(uint64_t n, std::vector<PoseWithCovariance> poses)
    : ParticleFilter(n, std::move(poses), thread_rng()) {}

ParticleFilter::ParticleFilter(uint64_t n, std::vector<PoseWithCovariance> poses, Rng& rng) {
    const uint64_t k = poses.size();
    // With n = 0 the weight is 0 and the filter holds no particles.
    const double weight = n > 0 ? 1.0 / static_cast<double>(n) : 0.0;
    particles_.reserve(n);
    if (k == 0) {
        // 1. No poses: everything at the origin.
        Particle p;
        p.weight = weight;
        particles_.assign(n, p);
    } else {
        // 2. An equal share around each pose in order (none when n < k) ...
        const uint64_t share = n / k;
        for (const auto& pose : poses) {
            for (uint64_t i = 0; i < share; ++i) {
                particles_.push_back(particle_around(pose, weight, rng));
            }
        }
        // 3. ... and the rest around randomly picked poses.
        std::uniform_int_distribution<uint64_t> pick(0, k - 1);
        while (particles_.size() < n) {
            particles_.push_back(particle_around(poses[pick(rng)], weight, rng));
        }
    }
    // 4. Sizes.
    num_particles_ = n;
    resample_threshold_ = static_cast<double>(n) * 0.5;
    // update also sets this flag, so only a filter built without poses and never updated lacks
    // evidence.
    holds_evidence_ = k > 0;
}

void ParticleFilter::predict(std::chrono::nanoseconds dt) {
    predict(dt, thread_rng());
}

void ParticleFilter::predict(std::chrono::nanoseconds dt, Rng& rng) {
    // The jitter is per second: t = 2 s moves a particle at most 0.2 m horizontally.
    const double t = static_cast<double>(dt.count()) / 1e9;
    for (auto& p : particles_) {
        const double ex = uniform(rng, -0.1, 0.1);
        const double ey = uniform(rng, -0.1, 0.1);
        const double ez = uniform(rng, -0.01, 0.01);
        p.position.x += t * ex;
        p.position.y += t * ey;
        p.position.z += t * ez;
    }
}

void ParticleFilter::update(const PoseWithCovariance& measurement) {
    update(measurement, thread_rng());
}

void ParticleFilter::update(const PoseWithCovariance& measurement, Rng& rng) {
    holds_evidence_ = true;
    // 1. Re-weight by distance to the measured position.
    double sum = 0.0;
    for (auto& p : particles_) {
        const double dx = p.position.x - measurement.position.x;
        const double dy = p.position.y - measurement.position.y;
        const double dz = p.position.z - measurement.position.z;
        const double d2 = dx * dx + dy * dy + dz * dz;
        // A particle 5 m away keeps exp(-0.5) ≈ 0.61 of its weight; one 10 m away keeps exp(-2) ≈
        // 0.14.
        p.weight *= std::exp(-d2 / 50.0);
        sum += p.weight;
    }
    // 2. Normalise unless every weight vanished.
    if (sum > 0.0) {
        for (auto& p : particles_) {
            p.weight /= sum;
        }
    }
    // 3.-4. Resample when the effective size falls below the threshold.
    if (resample_threshold_ > effective_size()) {
        resample(rng);
    }
}

double ParticleFilter::effective_size() const {
    double sum_sq = 0.0;
    for (const auto& p : particles_) {
        sum_sq += p.weight * p.weight;
    }
    return sum_sq == 0.0 ? 0.0 : 1.0 / sum_sq;
}

void ParticleFilter::resample(Rng& rng) {
    const uint64_t n = num_particles_;
    if (n == 0 || particles_.empty()) {
        return;
    }
    // 1. Cumulative weights in particle order.
    std::vector<double> cumulative(particles_.size());
    double running = 0.0;
    for (size_t i = 0; i < particles_.size(); ++i) {
        running += particles_[i].weight;
        cumulative[i] = running;
    }
    // 2. One offset in [0, 1/n).
    const double step = 1.0 / static_cast<double>(n);
    const double u = uniform(rng, 0.0, step);
    // 3. Target j picks the first particle whose cumulative weight reaches it, else the last.
    std::vector<Particle> chosen;
    chosen.reserve(n);
    size_t i = 0;
    for (uint64_t j = 0; j < n; ++j) {
        const double target = u + static_cast<double>(j) * step;
        while (i < cumulative.size() && cumulative[i] < target) {
            ++i;
        }
        // The fallback to the last particle covers a final cumulative sum that rounds just below
        // the last target.
        Particle p = particles_[i < cumulative.size() ? i : cumulative.size() - 1];
        // 4. Equal weights afterwards.
        p.weight = step;
        chosen.push_back(p);
    }
    particles_ = std::move(chosen);
}

PoseWithCovariance ParticleFilter::estimate() const {
    PoseWithCovariance pose;
    double mx = 0.0, my = 0.0, mz = 0.0;
    for (const auto& p : particles_) {
        mx += p.weight * p.position.x;
        my += p.weight * p.position.y;
        mz += p.weight * p.position.z;
    }
    double vx = 0.0, vy = 0.0, vz = 0.0;
    for (const auto& p : particles_) {
        // The weights sum to 1 after update, so these are weighted variances about the mean; no
        // cross terms are computed.
        vx += p.weight * (p.position.x - mx) * (p.position.x - mx);
        vy += p.weight * (p.position.y - my) * (p.position.y - my);
        vz += p.weight * (p.position.z - mz) * (p.position.z - mz);
    }
    pose.position = {mx, my, mz};
    // The orientation is always the identity, whatever the particles carry.
    pose.orientation = {1.0, 0.0, 0.0, 0.0};
    pose.covariance.assign(36, 0.0);
    pose.covariance[0] = vx;
    pose.covariance[7] = vy;
    pose.covariance[14] = vz;
    return pose;
}

}  // namespace kestrin_core::fusion::particle_filter
