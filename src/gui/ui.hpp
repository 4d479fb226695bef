// Small drawing helpers shared by the shell's windows: labels at a text size and colour, buttons,
// gaps and separators, all passing their texts through the display mapping of gui::fonts. When
// the item probe is on (test harness), each helper also records what it drew and where, so a
// test can find a button by its label and read the texts of a frame.
#pragma once

#include <cfloat>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "gui/fonts.hpp"
#include "gui/theme.hpp"

namespace kestrin_core::gui::ui {

// A text's size, colour, family and face. A text with a colour of its own draws its emoji in
// that colour too (monochrome); with none they keep their own colours.
struct TextStyle {
    TextStyle() = default;
    TextStyle(float size_in, std::optional<theme::Rgba> colour_in = std::nullopt,
              fonts::Family family_in = fonts::Family::Proportional,
              fonts::Face face_in = fonts::Face::Regular)
        : size(size_in), colour(colour_in), family(family_in), face(face_in) {}

    float size = fonts::kDefaultSize;
    std::optional<theme::Rgba> colour;  // none: the style's text colour
    fonts::Family family = fonts::Family::Proportional;
    fonts::Face face = fonts::Face::Regular;

    fonts::EmojiLook emoji_look() const {
        return colour ? fonts::EmojiLook::Tinted : fonts::EmojiLook::Colour;
    }
};

// The "strong" and "bold" texts (headings, titles) are drawn in the bold face, the italic ones in
// the oblique face. A strong text without a colour of its own takes the strong-text colour for its
// letters and keeps its emoji's own colours (the title "📍 Tamberlyn").
inline TextStyle strong(TextStyle style) {
    style.face = fonts::Face::Bold;
    return style;
}
inline TextStyle italic(TextStyle style) {
    style.face = fonts::Face::Italic;
    return style;
}

void label(std::string_view text, const TextStyle& style = {});
// A label before a frame widget (field, drag, slider) on the same row, in any text size: its
// baseline meets the baseline of the widget's text in the current font.
void field_label(std::string_view text, const TextStyle& style = {});
// A label that wraps at the right edge of the available region, so that a long text stays
// inside the frame or column it sits in (a word longer than a line is cut anywhere).
void wrapped_label(std::string_view text, const TextStyle& style = {});
// A label centred horizontally in the available width.
void centered_label(std::string_view text, const TextStyle& style = {});
// A plain button; true when clicked in this frame.
bool button(std::string_view text, const TextStyle& style = {}, ImVec2 min_size = ImVec2(0, 0));
// A check box whose box is outlined 1.0 wide in the check-mark colour, so that an unticked box
// stands out from the fill of inactive widgets; true when clicked in this frame.
bool checkbox(std::string_view text, bool& value, const TextStyle& style = {});
// The width a button of that text takes (frame padding included).
float button_width(std::string_view text, const TextStyle& style = {}, ImVec2 min_size = {});
float text_width(std::string_view text, const TextStyle& style = {});
// The height of a line of text at that size and family.
float line_height(float size, fonts::Family family = fonts::Family::Proportional);

// Number fields. Both keep only finite values: text typed into the field (Ctrl+click) that
// reads as an infinity or NaN ("1e400", "nan") leaves the value as it was, as text that is no
// number does; ImGuiSliderFlags_AlwaysClamp then clamps what is kept. The arguments are those of
// ImGui::DragScalar and ImGui::SliderScalar (a null bound means none); true when the value
// changed in this frame.
bool drag_number(const char* id, ImGuiDataType type, void* value, float speed, const void* min,
                 const void* max, const char* format = nullptr, ImGuiSliderFlags flags = 0);
bool slider_number(const char* id, ImGuiDataType type, void* value, const void* min,
                   const void* max, const char* format = nullptr, ImGuiSliderFlags flags = 0);

// Vertical space of n points between two items (on top of the item spacing).
void vgap(float points);
// A separator with `spacing` points above and below.
void separator(float spacing);
// The height separator(spacing) takes, the item spacing after it included.
float separator_height(float spacing);

// A soft shadow behind a frame: rounded rectangles from the frame grown by `spread` out to
// `spread + blur`, shifted by `offset`, fading out towards the edge; the innermost one carries
// the colour's full alpha. Paint it before the frame itself.
void paint_shadow(ImDrawList* draw_list, ImVec2 min, ImVec2 max, float rounding, ImVec2 offset,
                  float blur, float spread, theme::Rgba colour);

// ---- layout terms of the views, translated once ----

// Inner margin of a frame, points.
struct Margin {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    static constexpr Margin all(float m) { return Margin{m, m, m, m}; }
    static constexpr Margin symmetric(float x, float y) { return Margin{x, x, y, y}; }
};

// A drop shadow behind a frame (see paint_shadow).
struct Shadow {
    ImVec2 offset{0.0f, 2.0f};
    float blur = 8.0f;
    float spread = 0.0f;
    theme::Rgba colour;
};

// What an item or frame reports after it was drawn: its rectangle (screen coordinates) and the
// pointer's interaction with it in this frame.
struct Response {
    ImVec2 min{0.0f, 0.0f};
    ImVec2 max{0.0f, 0.0f};
    bool hovered = false;
    bool clicked = false;  // primary button released over it after pressing it
    bool held = false;     // primary button held on it
};

// "A frame with inner margin m, rounding r, fill, border and shadow" around content drawn by the
// caller. The content is laid out first; the shadow, fill and border are then painted behind it
// through draw-list channels, so the frame's size follows its content.
struct FrameStyle {
    Margin inner;
    float rounding = 0.0f;
    std::optional<theme::Rgba> fill;
    float border_width = 0.0f;  // 0: no border
    theme::Rgba border;
    std::optional<Shadow> shadow;
    bool fill_width = false;  // the frame takes the whole available width
    // Painted behind the content after the frame's own shadow, fill and border (hover looks);
    // the response already tells whether the frame is hovered.
    std::function<void(ImDrawList*, const Response&)> behind;
    // Painted before the frame's own shadow and fill (deeper hover shadows).
    std::function<void(ImDrawList*, const Response&)> under;
    // When set, the whole frame is one clickable item with this id (checklist rows).
    std::optional<ImGuiID> click_id;

    // Chainable setters, for writing a style in one expression:
    //   ui::FrameStyle().with_margin(16).with_rounding(12).with_border(0.5f, c6)
    // Margins, rounding, widths and blur in points.
    FrameStyle& with_margin(float all) { return with_margin(Margin::all(all)); }
    FrameStyle& with_margin(Margin m) {
        inner = m;
        return *this;
    }
    FrameStyle& with_rounding(float r) {
        rounding = r;
        return *this;
    }
    FrameStyle& with_fill(theme::Rgba colour) {
        fill = colour;
        return *this;
    }
    FrameStyle& with_border(float width, theme::Rgba colour) {
        border_width = width;
        border = colour;
        return *this;
    }
    // Offset (0, 2), no spread.
    FrameStyle& with_shadow(float blur, theme::Rgba colour) {
        return with_shadow(Shadow{.blur = blur, .colour = colour});
    }
    FrameStyle& with_shadow(const Shadow& s) {
        shadow = s;
        return *this;
    }
    FrameStyle& with_full_width(bool on = true) {
        fill_width = on;
        return *this;
    }
};
Response frame(const FrameStyle& style, const std::function<void()>& content);

// A right-to-left sub-layout in the rest of the current row: `content` lays its items out left
// to right as usual, and the group is placed so that its right edge meets the right edge of the
// available region (its width measured in the previous frame and kept under `id`), vertically
// centred on a row of `row_height` points when that is above 0 (or on the row's laid-out
// height when taller). A centred group never changes the row's height: taller content reaches
// out above and below it.
void right_aligned(std::string_view id, const std::function<void()>& content,
                   float row_height = 0.0f);

// The current style's window background, opaque: what a text inside a window stands on.
theme::Rgba window_fill();
// The database windows' warning orange (255, 200, 100), in a shade that reads on the window.
theme::Rgba warning_text();

// How one of the separate windows opens: centred in the main window at `size` (none: its
// content sizes it), each time it appears again when `on_appearing`, else on its first use only;
// a resizable window keeps between `min_size` and `max_size` (points).
struct WindowPlacement {
    std::optional<ImVec2> size = std::nullopt;
    bool on_appearing = false;
    std::optional<ImVec2> min_size = std::nullopt;
    ImVec2 max_size{FLT_MAX, FLT_MAX};
};
// Right before the window's Begin: places it, and keeps its title bar and close button inside
// the main window. Its size and position are clamped to the main window when it opens and in
// every later frame, so a window opened before the main window shrank follows it.
void place_window(const char* name, const WindowPlacement& placement);

// Whether the toolkit's current style is the dark one (its text colour is the light one).
bool style_is_dark();

// The pointing-hand cursor while the last item is hovered.
void hand_cursor_on_hover();

// Response of the last submitted item.
Response last_item();

// ---- item probe ----

struct ProbedItem {
    std::string label;  // the text as the caller wrote it (before the display mapping)
    ImVec2 min;
    ImVec2 max;
    std::string window;  // name of the window it sits in
    bool is_button = false;
    const ImFont* font = nullptr;  // the font current when it was recorded (its text's font)
};

namespace probe {
void set_enabled(bool on);
bool enabled();
// Clears the records; the harness calls it before every frame.
void clear();
// Records the last submitted item with its label.
void record_item(std::string_view label, bool is_button);
// Records an item with its label and an explicit rectangle (screen coordinates).
void record_rect(std::string_view label, ImVec2 min, ImVec2 max, bool is_button);
const std::vector<ProbedItem>& items();
}  // namespace probe

}  // namespace kestrin_core::gui::ui
