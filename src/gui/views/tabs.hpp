// The central panel's content: the tab bar (Setup, Gallery, Results) and the selected tab's
// body; the Setup tab's status card with its checklist.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>

#include "gui/theme.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::app {
class App;
}

namespace kestrin_core::gui::views::tabs {

constexpr std::string_view kLogTarget = "kestrin_core::gui::views::tabs";

// Tab numbers of `selected_tab`.
inline constexpr uint8_t kSetupTab = 0;
inline constexpr uint8_t kGalleryTab = 1;
inline constexpr uint8_t kResultsTab = 2;

// Toolkit id of the wide layout's status column (a child window of the central panel).
inline constexpr const char* kStatusColumnId = "setup_status_column";

void show_main_tabs(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette);

// One tab button; the caller acts on `clicked`.
ui::Response show_enhanced_tab(std::string_view label, bool selected,
                               const theme::ThemePalette& palette, bool dark);

// The Setup tab's columns for an available width w (points): one column below 900; else the
// inputs column, a 40-point gap and the status column, never narrower than 320.
struct SetupLayout {
    bool wide = false;
    float left = 0.0f;
    float gap = 0.0f;
    float right = 0.0f;
};
SetupLayout setup_layout(float width);

// Vertical offset (points) of the inputs column that a scroll request for `step` asks for: the
// top of the step's section as the column's storage holds it; none before it was drawn.
std::optional<float> scroll_offset_for_step(uint8_t step, const ImGuiStorage* column);

// A step section's rectangle in the scrolled content's coordinates (top, bottom in points).
struct StepSpan {
    float top = 0.0f;
    float bottom = 0.0f;
};
// The step whose section shows most of itself in the 600-point band below the scroll offset;
// lower numbers win ties; none when no section overlaps the band.
std::optional<uint8_t> step_in_view(float scroll_offset,
                                    const std::array<std::optional<StepSpan>, 5>& spans);

// The fill of the selected tab, under its white label.
theme::Rgba selected_tab_fill(const theme::ThemePalette& palette, bool dark);

// The "Setup Status" card.
void show_setup_status(app::App& app, const theme::ThemePalette& palette, ImGuiContext* ctx);

// The colours of a checklist row: opaque fill (the attention tint when active, the success tint
// when done, the card's c2 otherwise), border, hover fill and the mark's colour (a shade of c11,
// c9 or the muted grey that keeps 4.5:1 on the fill and on the hover fill).
struct ChecklistRowLook {
    theme::Rgba fill;
    theme::Rgba border;
    theme::Rgba hover_fill;
    theme::Rgba mark;
};
ChecklistRowLook checklist_row_look(const theme::ThemePalette& palette, bool dark, bool done,
                                    bool active);

// One checklist row; a click stores `step` into `scroll_request`.
ui::Response show_clickable_step_item(ImGuiContext* ctx, const theme::ThemePalette& palette,
                                      bool dark, bool done, uint8_t step, std::string_view title,
                                      std::string_view hint, bool active,
                                      std::optional<uint8_t>& scroll_request);

}  // namespace kestrin_core::gui::views::tabs
