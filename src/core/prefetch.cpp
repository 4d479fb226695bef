#include "core/prefetch.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace kestrin_core::core::prefetch {

namespace {

constexpr double kMetresPerDegree = 111000.0;

// Neighbour directions in planning order; the diagonal factor is a fixed literal.
constexpr std::array<std::array<double, 2>, 8> kOffsets{{
    {1.0, 0.0},
    {0.0, 1.0},
    {-1.0, 0.0},
    {0.0, -1.0},
    {0.707, 0.707},
    {-0.707, 0.707},
    {0.707, -0.707},
    {-0.707, -0.707},
}};

// Minimum that prefers the number when one operand is NaN.
double min_number(double a, double b) {
    if (std::isnan(a)) {
        return b;
    }
    if (std::isnan(b)) {
        return a;
    }
    return std::min(a, b);
}

}  // namespace

std::string format_plain_shortest(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    // Fixed notation without a precision gives the shortest round-trip digits; the largest
    // double needs 309 integral digits plus sign.
    std::array<char, 400> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed);
    if (ec != std::errc{}) {
        return "NaN";
    }
    return std::string(buffer.data(), end);
}

std::string cell_id(double center_lat, double center_lon) {
    return "prefetch_" + format_plain_shortest(center_lat) + "_" +
           format_plain_shortest(center_lon);
}

PrefetchManager::PrefetchManager(PrefetchConfig config) : config_(config) {}

void PrefetchManager::update(const types::PoseWithCovariance& pose) {
    last_pose_ = pose;
    last_update_ = std::chrono::system_clock::now();
}

std::vector<PrefetchCell> PrefetchManager::compute_prefetch_cells(
    const types::PoseWithCovariance& pose) const {
    // 1. Position uncertainty from the x, y, z variances; a short covariance gives 10 m.
    const auto& c = pose.covariance;
    const double u = c.size() >= 15 ? std::sqrt(c[0] + c[7] + c[14]) : 10.0;

    // 2. Confident enough: nothing to fetch. NaN is not below the threshold.
    const double threshold = config_.confidence_threshold_m;
    if (u < threshold) {
        return {};
    }

    // 3. The pose's own position, then the neighbour ring.
    struct Xyz {
        double x, y, z;
    };
    std::vector<Xyz> positions;
    positions.push_back({pose.position.x, pose.position.y, pose.position.z});
    if (config_.num_cells > 0) {
        const double spacing = config_.look_ahead_s / static_cast<double>(config_.num_cells);
        const std::size_t rows =
            static_cast<std::size_t>(std::min<uint64_t>(config_.num_cells, kOffsets.size()));
        for (std::size_t row = 0; row < rows; ++row) {
            positions.push_back({pose.position.x + kOffsets[row][0] * spacing,
                                 pose.position.y + kOffsets[row][1] * spacing, pose.position.z});
        }
    }

    // 4. One radius for all cells, growing with the uncertainty up to the maximum.
    const double span = config_.max_radius_m - config_.min_radius_m;
    const double radius = min_number(
        config_.min_radius_m + min_number(u / threshold, 5.0) * span / 5.0, config_.max_radius_m);

    // 5. Base priority from the uncertainty.
    int base = 0;
    if (u > 2.0 * threshold) {
        base = 10;
    } else if (u > threshold) {
        base = 5;
    }

    // 6-8. Priorities fall off with the position index; queued ids are left out.
    std::vector<PrefetchCell> cells;
    cells.reserve(positions.size());
    for (std::size_t j = 0; j < positions.size(); ++j) {
        PrefetchCell cell;
        cell.center_lat = positions[j].x / kMetresPerDegree;
        cell.center_lon = positions[j].y / kMetresPerDegree;
        cell.id = cell_id(cell.center_lat, cell.center_lon);
        cell.radius_m = radius;
        cell.priority = static_cast<uint8_t>(base + std::max(10 - static_cast<int>(j), 1));
        if (known_ids_.count(cell.id) != 0) {
            continue;
        }
        cells.push_back(std::move(cell));
    }

    // 9. Highest priority first; equal priorities keep their order.
    std::stable_sort(cells.begin(), cells.end(), [](const PrefetchCell& a, const PrefetchCell& b) {
        return a.priority > b.priority;
    });
    return cells;
}

}  // namespace kestrin_core::core::prefetch
