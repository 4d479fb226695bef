#include "fusion/fusion.hpp"

namespace kestrin_core::fusion {

std::string_view to_string(FusionType type) {
    switch (type) {
        case FusionType::WeightedAverage: return "WeightedAverage";
        case FusionType::EKF: return "EKF";
        case FusionType::ParticleFilter: return "ParticleFilter";
    }
    return "WeightedAverage";
}

}  // namespace kestrin_core::fusion
