// The fusion method and the fusion engine that turns the candidates of one run into one pose.
#pragma once

#include <cstdint>
#include <string_view>

namespace kestrin_core::fusion {

enum class FusionType : uint8_t { WeightedAverage = 0, EKF = 1, ParticleFilter = 2 };

// "WeightedAverage", "EKF", "ParticleFilter".
std::string_view to_string(FusionType type);

}  // namespace kestrin_core::fusion
