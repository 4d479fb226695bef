// The Setup tab's main column: a header with the preset selector, five numbered, collapsible
// step sections (image, maps directory, modules, sensor data, run) and the collapsed "Advanced
// Configuration" section; and the small widgets that the step bodies share. Views only change
// the application state; runs are requested by a flag.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "gui/theme.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::app {
class App;
}

namespace kestrin_core::gui::views::inputs_panel {

constexpr std::string_view kLogTarget = "kestrin_core::gui::views::inputs_panel";

void show_inputs_panel(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette);

// Each step section keeps its rectangle (top and bottom, relative to the top of the scrolled
// content that holds the panel) in the storage of that scroll area, under keys made from
// "setup_step_{}_rect" with the step number.
struct StoredStepRect {
    float top = 0.0f;
    float bottom = 0.0f;
};
void store_step_rect(ImGuiStorage* storage, int step, StoredStepRect rect);
std::optional<StoredStepRect> stored_step_rect(const ImGuiStorage* storage, int step);

// One step card. The body is drawn only while the section is open.
struct StepSectionResponse {
    ui::Response card;
    bool toggle_clicked = false;
};
// The colours of a step card in its state: an opaque fill (plain c2, the success tint when
// completed, the attention tint with a message), its border, the number badge, and the success
// and attention texts in a shade of c9 and c11 that keeps 4.5:1 on the fill.
struct StepCardLook {
    theme::Rgba fill;
    theme::Rgba border;
    theme::Rgba badge_fill;
    theme::Rgba badge_border;
    theme::Rgba badge_text;
    theme::Rgba success_text;
    theme::Rgba attention_text;
};
StepCardLook step_card_look(const theme::ThemePalette& palette, bool dark, bool completed,
                            bool attention);

StepSectionResponse show_step_section(const theme::ThemePalette& palette, bool dark, int number,
                                      std::string_view title, std::string_view description,
                                      bool completed, bool collapsed,
                                      const std::optional<std::string>& validation_message,
                                      const std::function<void()>& body);

// ---- shared widgets ----

// A small framed badge: icon (size 11, strong), 6 points, text (size 11). With `success` the fill
// is the success badge tint and the text colour is used in a shade that reads on it; else the
// given fill and the muted text colour.
ui::Response show_status_badge(std::string_view icon, std::string_view text, theme::Rgba fill,
                               theme::Rgba text_colour, bool dark, bool success);

// A button that keeps its fill while hovered or pressed, with a 1.5-wide border and rounding 8,
// at least `min_size` points; true when clicked in this frame.
bool show_filled_button(std::string_view label, theme::Rgba fill, theme::Rgba border,
                        const ui::TextStyle& text, ImVec2 min_size);

// A framed button "{icon} {text}" (size 13, strong), 1.5-wide border, rounding 8, the minimum
// height; disabled colours replace the given ones. Act on `clicked` only when enabled.
ui::Response show_modern_button(std::string_view text, theme::Rgba fill, theme::Rgba border,
                                bool enabled, std::optional<std::string_view> icon,
                                float min_height);

// One labelled numeric drag field of an input group: the label above the control, the control's
// prefix "{label}: ", drag speed 0.1, no range.
struct InputField {
    std::string_view label;
    double* value;
};
// A row of labelled numeric fields, 8 points after each.
void show_modern_input_group(std::span<const InputField> fields, bool dark);

// The card frame of the advanced section: margin 16, rounding 14, shadow, fill (c2 unless
// given), border; hovering darkens it.
ui::Response show_modern_card_with_bg_and_border(const theme::ThemePalette& palette, bool dark,
                                                 std::optional<theme::Rgba> fill,
                                                 std::optional<theme::Rgba> border,
                                                 const std::function<void()>& content);

// ---- step bodies, drawn inside their open sections ----

void show_image_step(ImGuiContext* ctx, app::App& app, const theme::ThemePalette& palette);
void show_maps_directory_step(app::App& app, const theme::ThemePalette& palette);
void show_modules_step(app::App& app, const theme::ThemePalette& palette);
void show_sensor_inputs_step(app::App& app, const theme::ThemePalette& palette);
void show_run_step(app::App& app, const theme::ThemePalette& palette);
// The body of "Advanced Configuration": fusion card, prefetch dashboard, prefetch card.
void show_advanced_configuration(app::App& app, const theme::ThemePalette& palette);

// The colours of the run step's result box, chosen by the marks the text holds.
struct ResultLook {
    enum class Kind { Success, Error, Neutral };
    Kind kind = Kind::Neutral;
    theme::Rgba fill;
    theme::Rgba border;
    theme::Rgba text;
};
ResultLook result_look(std::string_view text, const theme::ThemePalette& palette, bool dark);

// The preset drop-down and Collapse All / Expand All at the right end of the header.
void show_preset_selector(app::App& app);

}  // namespace kestrin_core::gui::views::inputs_panel
