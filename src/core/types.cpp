#include "core/types.hpp"

namespace kestrin_core::core::types {

std::string_view to_string(LocalizationQuality quality) {
    switch (quality) {
        case LocalizationQuality::Unknown: return "Unknown";
        case LocalizationQuality::Low: return "Low";
        case LocalizationQuality::Medium: return "Medium";
        case LocalizationQuality::High: return "High";
    }
    return "Unknown";
}

LocalizationQuality quality_from_text(std::string_view text) {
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
