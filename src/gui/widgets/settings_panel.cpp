#include "gui/widgets/settings_panel.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kestrin_core::gui::widgets::settings_panel {

bool SettingsState::has_default_module(std::string_view key) const {
    return std::find(default_modules.begin(), default_modules.end(), key) != default_modules.end();
}

void SettingsState::set_default_module(std::string_view key, bool enabled) {
    const bool present = has_default_module(key);
    if (enabled && !present) {
        default_modules.emplace_back(key);
    } else if (!enabled && present) {
        std::erase(default_modules, std::string(key));
    }
}

std::string configuration_line(fusion::FusionType fusion_type, bool visual, bool rf, bool magnetic,
                               bool barometric, bool sky) {
    std::vector<std::string_view> names;
    if (visual) {
        names.push_back("Visual");
    }
    if (rf) {
        names.push_back("RF");
    }
    if (magnetic) {
        names.push_back("Magnetic");
    }
    if (barometric) {
        names.push_back("Barometric");
    }
    if (sky) {
        names.push_back("Sky");
    }
    const std::string modules =
        names.empty() ? std::string("None") : fmt::format("{}", fmt::join(names, ", "));
    return fmt::format("Fusion: {}, Modules: {}", fusion::to_string(fusion_type), modules);
}

}  // namespace kestrin_core::gui::widgets::settings_panel
