#include "gui/theme.hpp"

#include <algorithm>
#include <cmath>

namespace kestrin_core::gui::theme {

ThemePalette ThemePalette::for_mode(bool dark) {
    if (dark) {
        return ThemePalette{{
            rgb(18, 25, 38),     // c0
            rgb(30, 40, 55),     // c1
            rgb(40, 52, 70),     // c2
            rgb(50, 65, 85),     // c3
            rgb(60, 78, 100),    // c4
            rgb(135, 180, 255),  // c5
            rgb(60, 75, 95),     // c6
            rgb(19, 74, 142),    // c7
            rgb(40, 100, 180),   // c8
            rgb(0, 163, 136),    // c9
            rgb(40, 200, 170),   // c10
            rgb(232, 41, 28),    // c11
            rgb(255, 80, 65),    // c12
        }};
    }
    return ThemePalette{{
        rgb(156, 203, 255),  // c0
        rgb(230, 242, 255),  // c1
        rgb(240, 248, 255),  // c2
        rgb(222, 236, 255),  // c3
        rgb(210, 228, 255),  // c4
        rgb(19, 74, 142),    // c5
        rgb(190, 205, 220),  // c6
        rgb(19, 74, 142),    // c7
        rgb(12, 52, 102),    // c8
        rgb(0, 163, 136),    // c9
        rgb(0, 130, 108),    // c10
        rgb(232, 41, 28),    // c11
        rgb(180, 30, 20),    // c12
    }};
}

ImVec4 to_vec4(const Rgba& c) {
    return c.vec4();
}

double relative_luminance(const Rgba& c) {
    const auto linear = [](uint8_t v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast_ratio(const Rgba& a, const Rgba& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgba over(const Rgba& top, const Rgba& below) {
    return mix(below, top.with_alpha(255), top.a / 255.0);
}

Rgba mix(const Rgba& base, const Rgba& top, double amount) {
    const double t = std::clamp(amount, 0.0, 1.0);
    const auto channel = [t](uint8_t b, uint8_t c) {
        return static_cast<uint8_t>(std::lround(b + (c - b) * t));
    };
    return rgb(channel(base.r, top.r), channel(base.g, top.g), channel(base.b, top.b));
}

Rgba readable_on(const Rgba& colour, const Rgba& fill) {
    const Rgba opaque = colour.with_alpha(255);
    // A light fill takes darker text, a dark fill lighter text: whichever end gives more room.
    const Rgba end = contrast_ratio(fill, rgb(0, 0, 0)) >= contrast_ratio(fill, rgb(255, 255, 255))
                         ? rgb(0, 0, 0)
                         : rgb(255, 255, 255);
    constexpr int kSteps = 64;
    for (int i = 0; i <= kSteps; ++i) {
        const Rgba shade = mix(opaque, end, static_cast<double>(i) / kSteps);
        if (contrast_ratio(shade, fill) >= kTextContrast) {
            return shade.with_alpha(colour.a);
        }
    }
    return end.with_alpha(colour.a);
}

Rgba readable_on_panels(const Rgba& colour, const ThemePalette& palette) {
    return readable_on(readable_on(colour, palette[1]), palette[2]);
}

Rgba from_vec4(const ImVec4& v) {
    const auto byte = [](float f) {
        return static_cast<uint8_t>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
    };
    return rgba(byte(v.x), byte(v.y), byte(v.z), byte(v.w));
}

Rgba success_fill(bool dark) {
    return dark ? rgb(20, 60, 56) : rgb(224, 255, 250);
}

Rgba attention_fill(bool dark) {
    return dark ? rgb(80, 38, 44) : rgb(255, 236, 234);
}

Rgba success_badge_fill(bool dark) {
    return mix(success_fill(dark), rgb(0, 163, 136), dark ? 0.2 : 0.15);
}

Rgba hovered_fill(const Rgba& fill, bool dark) {
    // Darker in both modes: in dark mode a lighter shade would cost the muted text its contrast.
    return mix(fill, rgb(0, 0, 0), dark ? 0.1 : 0.03);
}

namespace style {

void setup_style(ImGuiContext* ctx, const ThemePalette& /*palette*/, bool /*dark*/) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    ImGui::GetStyle().ItemSpacing = ImVec2(10.0f, 8.0f);
    ImGui::SetCurrentContext(previous);
}

void apply_visuals(ImGuiContext* ctx, const ThemePalette& p, bool dark) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiStyle& style = ImGui::GetStyle();

    // Stock colours for the mode; sizes other than the ones below stay as they are.
    if (dark) {
        ImGui::StyleColorsDark(&style);
    } else {
        ImGui::StyleColorsLight(&style);
    }
    ImVec4* col = style.Colors;

    // 1. Non-interactive stroke: window and frame outlines and separators.
    style.WindowBorderSize = 1.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupBorderSize = 1.0f;
    col[ImGuiCol_Border] = p[6].vec4();
    col[ImGuiCol_Separator] = p[6].vec4();
    col[ImGuiCol_TableBorderLight] = p[6].vec4();
    col[ImGuiCol_TableBorderStrong] = p[6].vec4();

    // 2. Widget corners.
    style.FrameRounding = 7.0f;
    style.GrabRounding = 7.0f;
    style.TabRounding = 7.0f;

    // 3. Widget fills: inactive, hovered, pressed.
    col[ImGuiCol_FrameBg] = p[2].vec4();
    col[ImGuiCol_Button] = p[2].vec4();
    col[ImGuiCol_Tab] = p[2].vec4();
    col[ImGuiCol_ScrollbarGrab] = p[2].vec4();
    col[ImGuiCol_FrameBgHovered] = p[3].vec4();
    col[ImGuiCol_ButtonHovered] = p[3].vec4();
    col[ImGuiCol_HeaderHovered] = p[3].vec4();
    col[ImGuiCol_TabHovered] = p[3].vec4();
    col[ImGuiCol_ScrollbarGrabHovered] = p[3].vec4();
    col[ImGuiCol_SeparatorHovered] = p[3].vec4();
    col[ImGuiCol_FrameBgActive] = p[4].vec4();
    col[ImGuiCol_ButtonActive] = p[4].vec4();
    col[ImGuiCol_HeaderActive] = p[4].vec4();
    col[ImGuiCol_TabActive] = p[4].vec4();
    col[ImGuiCol_ScrollbarGrabActive] = p[4].vec4();
    col[ImGuiCol_SeparatorActive] = p[4].vec4();

    // 4. Backgrounds: faint (striped rows), extreme (scroll tracks), panel fill. Floating
    // windows keep the stock light window fill; the stock dark one is 94 % opaque and lets
    // what lies behind show through, so dark windows take the panel fill, opaque. The panels
    // push c1 themselves.
    if (dark) {
        col[ImGuiCol_WindowBg] = p[1].vec4();
    }
    col[ImGuiCol_TableRowBgAlt] = p[2].vec4();
    col[ImGuiCol_ScrollbarBg] = p[0].vec4();
    col[ImGuiCol_MenuBarBg] = p[1].vec4();
    col[ImGuiCol_TableHeaderBg] = p[1].vec4();

    // Check marks (and the outline of ui::checkbox) legible on the widget fills.
    col[ImGuiCol_CheckMark] = strong_text(dark).vec4();

    ImGui::SetCurrentContext(previous);
}

}  // namespace style

ThemePalette apply_theme(ImGuiContext* ctx, bool dark) {
    ThemePalette palette = ThemePalette::for_mode(dark);
    style::setup_style(ctx, palette, dark);
    style::apply_visuals(ctx, palette, dark);
    return palette;
}

}  // namespace kestrin_core::gui::theme
