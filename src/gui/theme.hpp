// The look of the window, rebuilt every frame from the dark-mode flag: a palette of 13 colours
// that every view receives, the style adjustment and the toolkit's stock dark or light colours
// recoloured from the palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <imgui.h>

namespace kestrin_core::gui::theme {

// 8-bit straight (unmultiplied) RGBA.
struct Rgba {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    constexpr ImU32 u32() const { return IM_COL32(r, g, b, a); }
    ImVec4 vec4() const { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }
    // The same red, green and blue with another alpha.
    constexpr Rgba with_alpha(uint8_t alpha) const { return Rgba{r, g, b, alpha}; }
    bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgb(uint8_t r, uint8_t g, uint8_t b) {
    return Rgba{r, g, b, 255};
}
constexpr Rgba rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return Rgba{r, g, b, a};
}

// c0..c12. Roles: c0 extreme background, c1 panel fill (bars, not-ready backgrounds), c2 faint
// background and inactive widgets, c3 hovered, c4 pressed, c5 headings, c6 non-interactive
// strokes (light-mode card border), c7 spinner/progress/highlight, c8 selected outline, c9 success,
// c10 success border, c11 accent and attention, c12 error border.
struct ThemePalette {
    std::array<Rgba, 13> c;

    static ThemePalette for_mode(bool dark);
    const Rgba& operator[](std::size_t i) const { return c[i]; }
    bool operator==(const ThemePalette&) const = default;
};

// The two fixed text colours that recur in every view.
// Light mode's muted grey is a shade darker than (120, 120, 120), which stays under 4.5:1 on every
// light fill of the window (4.1:1 on the cards).
constexpr Rgba muted_text(bool dark) {
    return dark ? rgb(150, 160, 175) : rgb(100, 100, 100);
}
constexpr Rgba strong_text(bool dark) {
    return dark ? rgb(220, 225, 235) : rgb(60, 60, 60);
}

ImVec4 to_vec4(const Rgba& c);

// Relative luminance of a colour's red, green and blue (WCAG 2), 0 (black) to 1 (white).
double relative_luminance(const Rgba& c);
// Contrast ratio of two colours (WCAG 2), 1 to 21; text wants at least 4.5 against its fill.
double contrast_ratio(const Rgba& a, const Rgba& b);

// The contrast every text keeps against the fill it is drawn on.
inline constexpr double kTextContrast = 4.5;

// `top` painted over an opaque `below` with its alpha (straight alpha, as the renderer blends).
Rgba over(const Rgba& top, const Rgba& below);
// `amount` (0..1) of `top` mixed into `base`; opaque.
Rgba mix(const Rgba& base, const Rgba& top, double amount);

// The colour itself when it keeps 4.5:1 against the opaque `fill`; otherwise the nearest shade
// of the same hue that does: mixed towards black on a light fill, towards white on a dark one,
// in steps of 1/64. State colours (success, attention, log levels, scores) go through it so
// their hue stays while their text stays readable in both modes.
Rgba readable_on(const Rgba& colour, const Rgba& fill);

// readable_on for a text on the panels of the mode: the panel fill (c1) and the faint
// background of cards and striped rows (c2).
Rgba readable_on_panels(const Rgba& colour, const ThemePalette& palette);

// Straight 8-bit RGBA of a toolkit colour.
Rgba from_vec4(const ImVec4& v);

// Opaque fills of a card or row in a state. Translucent tints let the card's own shadow show
// through and read as grey; these are a clear tint of the state's accent instead. The success
// tint is at least as bright as the plain card (c2), so a finished step never looks disabled,
// and in dark mode all of them stay dark enough for the muted text (4.5:1).
//   success   (c9):  dark (20, 60, 56),  light (224, 255, 250)
//   attention (c11): dark (80, 38, 44),  light (255, 236, 234)
Rgba success_fill(bool dark);
Rgba attention_fill(bool dark);
// The fill of a small success badge (number badges, "✓ Loaded"): a deeper success tint that
// still stands out on a card already in the success tint.
Rgba success_badge_fill(bool dark);
// The same fill under the pointer: a slightly deeper shade (opaque, so no shadow shows).
Rgba hovered_fill(const Rgba& fill, bool dark);

namespace style {

// Sets the item spacing (10 horizontally, 8 vertically) on the context's style.
void setup_style(ImGuiContext* ctx, const ThemePalette& palette, bool dark);

// Replaces the style's colours and widget shapes: the stock dark or light colours, then the
// non-interactive stroke (1.0 wide, c6), 7-point corners on widgets, widget fills c2 / c3 / c4,
// faint background c2, extreme background c0 and panel fill c1. Check marks take the strong text
// colour, which stands out from every widget fill and background of the mode (the stock check
// mark is too faint on these fills).
void apply_visuals(ImGuiContext* ctx, const ThemePalette& palette, bool dark);

// The panel fill (c1) that the top bar, status bar and central panel use as their background.
inline Rgba panel_fill(const ThemePalette& palette) {
    return palette[1];
}

}  // namespace style

// One whole frame's theme step: palette for the mode, setup_style, then the visuals.
ThemePalette apply_theme(ImGuiContext* ctx, bool dark);

}  // namespace kestrin_core::gui::theme
