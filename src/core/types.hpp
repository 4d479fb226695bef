// Plain value types exchanged by the localization engine, the shell, the database layer,
// prefetch planning and the views.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrin_core::core::types {

struct Position {
    double x = 0.0;  // m, map-local frame
    double y = 0.0;  // m
    double z = 0.0;  // m
    bool operator==(const Position&) const = default;
};

// Unit quaternion (w, x, y, z).
struct Quaternion {
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    bool operator==(const Quaternion&) const = default;
};

struct PoseWithCovariance {
    Position position;
    Quaternion orientation;
    // Row-major 6 x 6 over (x, y, z, vx, vy, vz) when full (36 entries): entry 6*r + c. Readers
    // must not assume 36 entries.
    std::vector<double> covariance;
    bool operator==(const PoseWithCovariance&) const = default;
};

// True when every coordinate is a finite number.
bool is_finite(const Position& position);
// True when the position, the orientation and every covariance entry are finite numbers.
bool is_finite(const PoseWithCovariance& pose);

enum class LocalizationQuality : uint8_t { Unknown = 0, Low = 1, Medium = 2, High = 3 };

// "Unknown", "Low", "Medium", "High".
std::string_view to_string(LocalizationQuality quality);
// Database form: "Low", "Medium", "High"; any other text reads as Unknown.
LocalizationQuality quality_from_text(std::string_view text);

struct ConsensusConfig {
    double max_position_disagreement_m = 8.0;
    double max_heading_disagreement_deg = 10.0;
    uint64_t min_cues_high = 3;
    uint64_t min_cues_medium = 2;
    bool operator==(const ConsensusConfig&) const = default;
};

}  // namespace kestrin_core::core::types
