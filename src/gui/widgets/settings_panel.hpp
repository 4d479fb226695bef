// State of the settings window and the window itself. Its values live in memory only: nothing
// saves them and no other part of the program reads them. The header holds no toolkit types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fusion/fusion.hpp"

struct ImGuiContext;

namespace kestrin_core::gui::app {
class App;
}
namespace kestrin_core::gui::theme {
struct ThemePalette;
}

namespace kestrin_core::gui::widgets::settings_panel {

struct SettingsState {
    std::string email;
    std::string role = "user";
    std::string project_name;
    std::string project_description;
    std::string log_level = "Info";
    std::string telemetry_endpoint;
    std::string api_key;
    std::string default_fusion = "WeightedAverage";
    std::vector<std::string> default_modules{"visual", "rf", "magnetic"};
    std::optional<std::string> current_user;
    std::optional<std::string> current_project;
    uint64_t auto_save_interval = 60;  // s, 10..3600
    uint64_t max_log_entries = 10000;  // 1000..100000
    uint64_t export_interval = 300;    // s, 60..3600
    float font_size = 14.0f;           // points, 10..20
    bool auto_save = true;
    bool telemetry_collection = false;
    bool telemetry_export = false;
    bool auto_load_maps = true;
    bool animations = true;
    bool compact_mode = false;

    bool has_default_module(std::string_view key) const;
    // Ticking appends an absent key; clearing removes every entry equal to the key.
    void set_default_module(std::string_view key, bool enabled);
};

struct SectionInfo {
    std::string_view key;
    std::string_view label;
};

// Navigation order.
inline constexpr std::array<SectionInfo, 6> kSections{{
    {"user", "👤 User Management"},
    {"project", "📁 Project Management"},
    {"app", "⚙️ Application Settings"},
    {"telemetry", "📊 Telemetry"},
    {"localization", "📍 Localization"},
    {"ui", "🎨 UI Settings"},
}};

// The live run settings line: "Fusion: {}, Modules: {}" with the enabled module names
// ("Visual", "RF", "Magnetic", "Barometric", "Sky") or "None".
std::string configuration_line(fusion::FusionType fusion_type, bool visual, bool rf, bool magnetic,
                               bool barometric, bool sky);

// ---- drawing ----

// Window title (as written; the toolkit sees its display form).
inline constexpr std::string_view kWindowTitle = "⚙️ Settings";

// The "⚙️ Settings" window, drawn while the application state's show_settings is set: section
// navigation, the selected section's body (settings_section) and Save / Cancel. Edits go to
// settings_state at once; Save only toasts, and both buttons and the title-bar control close
// the window. Escape does not.
void show_settings_panel(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette);

}  // namespace kestrin_core::gui::widgets::settings_panel
