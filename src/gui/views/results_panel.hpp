// The Results tab: confidence rating, estimated position and the per-module score table of the
// last localization. Reads only.
#pragma once

#include <string_view>

#include "core/types.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::app {
class App;
}

namespace kestrin_core::gui::views::results_panel {

struct Rating {
    std::string_view icon;
    std::string_view text;
    theme::Rgba colour;
};

// The icon, text and text colour of a run's quality.
Rating confidence_rating(core::types::LocalizationQuality quality, bool dark);

void show_results_panel(const app::App& app, const theme::ThemePalette& palette);

}  // namespace kestrin_core::gui::views::results_panel
