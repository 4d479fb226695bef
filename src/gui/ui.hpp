// Small drawing helpers shared by the shell's windows: labels at a text size and colour, buttons,
// gaps and separators, all passing their texts through the display mapping of gui::fonts. When
// the item probe is on (test harness), each helper also records what it drew and where, so a
// test can find a button by its label and read the texts of a frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/fonts.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::ui {

struct TextStyle {
    TextStyle() = default;
    TextStyle(float size_in, std::optional<theme::Rgba> colour_in = std::nullopt,
              fonts::Family family_in = fonts::Family::Proportional)
        : size(size_in), colour(colour_in), family(family_in) {}

    float size = fonts::kDefaultSize;
    std::optional<theme::Rgba> colour;  // none: the style's text colour
    fonts::Family family = fonts::Family::Proportional;
};

void label(std::string_view text, const TextStyle& style = {});
// A label centred horizontally in the available width.
void centered_label(std::string_view text, const TextStyle& style = {});
// A plain button; true when clicked in this frame.
bool button(std::string_view text, const TextStyle& style = {}, ImVec2 min_size = ImVec2(0, 0));
// The width a button of that text takes (frame padding included).
float button_width(std::string_view text, const TextStyle& style = {}, ImVec2 min_size = {});
float text_width(std::string_view text, const TextStyle& style = {});

// Vertical space of n points between two items (on top of the item spacing).
void vgap(float points);
// A separator with `spacing` points above and below.
void separator(float spacing);

// A soft shadow behind a frame: rounded rectangles from the frame grown by `spread` out to
// `spread + blur`, shifted by `offset`, fading out towards the edge; the innermost one carries
// the colour's full alpha. Paint it before the frame itself.
void paint_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset,
                  float blur, float spread, theme::Rgba colour);

// ---- item probe ----

struct ProbedItem {
    std::string label;  // the text as the caller wrote it (before the display mapping)
    ImVec2 min;
    ImVec2 max;
    std::string window;  // name of the window it sits in
    bool is_button = false;
};

namespace probe {
void set_enabled(bool on);
bool enabled();
// Clears the records; the harness calls it before every frame.
void clear();
// Records the last submitted item with its label.
void record_item(std::string_view label, bool is_button);
const std::vector<ProbedItem>& items();
}  // namespace probe

}  // namespace kestrin_core::gui::ui
