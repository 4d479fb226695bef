/*
 * Finite-number checks for positions and poses, plus text conversion for LocalizationQuality in
 * both directions. Reading text back maps anything unrecognised to Unknown.
 */
#include "core/types.hpp"

#include <algorithm>
#include <cmath>

namespace kestrin_core::core::types {

bool is_finite(const Position& position) {
    return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
}

bool is_finite(const PoseWithCovariance& pose) {
    const Quaternion& q = pose.orientation;
    // An empty covariance passes, because all_of over an empty range is true.
    return is_finite(pose.position) && std::isfinite(q.w) && std::isfinite(q.x) &&
           std::isfinite(q.y) && std::isfinite(q.z) &&
           std::all_of(pose.covariance.begin(), pose.covariance.end(),
                       [](double v) { return std::isfinite(v); });
}

std::string_view to_string(LocalizationQuality quality) {
    switch (quality) {
        case LocalizationQuality::Unknown:
            return "Unknown";
        case LocalizationQuality::Low:
            return "Low";
        case LocalizationQuality::Medium:
            return "Medium";
        case LocalizationQuality::High:
            return "High";
    }
    // Reached only for values outside the four enumerators, e.g. a cast from 7.
    return "Unknown";
}

LocalizationQuality quality_from_text(std::string_view text) {
    // Matching is exact and case-sensitive, so "low" gives Unknown, and to_string followed by
    // quality_from_text returns every enumerator unchanged.
    if (text == "Low") {
        return LocalizationQuality::Low;
    }
    if (text == "Medium") {
        return LocalizationQuality::Medium;
    }
    if (text == "High") {
        return LocalizationQuality::High;
    }
    return LocalizationQuality::Unknown;
}

}  // namespace kestrin_core::core::types
