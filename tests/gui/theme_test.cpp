#include "gui/theme.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kestrin_core::gui::theme {
namespace {

TEST(ThemePaletteTest, DarkAndLightColumns) {
    const ThemePalette dark = ThemePalette::for_mode(true);
    const ThemePalette light = ThemePalette::for_mode(false);
    EXPECT_EQ(dark[1], rgb(30, 40, 55));
    EXPECT_EQ(light[1], rgb(230, 242, 255));
    EXPECT_EQ(dark[0], rgb(18, 25, 38));
    EXPECT_EQ(light[0], rgb(156, 203, 255));
    EXPECT_EQ(dark[12], rgb(255, 80, 65));
    EXPECT_EQ(light[12], rgb(180, 30, 20));
    // The three shared colours are one value.
    for (int i : {7, 9, 11}) {
        EXPECT_EQ(dark[i], light[i]) << "c" << i;
    }
    for (const Rgba& c : dark.c) {
        EXPECT_EQ(c.a, 255);
    }
}

TEST(ThemePaletteTest, TranslucentVariantKeepsRgb) {
    const Rgba c = ThemePalette::for_mode(true)[7].with_alpha(60);
    EXPECT_EQ(c, rgba(19, 74, 142, 60));
    EXPECT_EQ(c.u32(), IM_COL32(19, 74, 142, 60));
}

class VisualsTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { ctx_ = ImGui::CreateContext(); }
    void TearDown() override { ImGui::DestroyContext(ctx_); }
    ImGuiContext* ctx_ = nullptr;
};

ImU32 u32(const ImVec4& v) {
    return ImGui::ColorConvertFloat4ToU32(v);
}

TEST_P(VisualsTest, RecolourWidgetsAndStrokesFromThePalette) {
    const bool dark = GetParam();
    const ThemePalette p = apply_theme(ctx_, dark);
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_EQ(s.ItemSpacing.x, 10.0f);
    EXPECT_EQ(s.ItemSpacing.y, 8.0f);
    EXPECT_EQ(s.FrameRounding, 7.0f);
    EXPECT_EQ(s.WindowBorderSize, 1.0f);
    EXPECT_EQ(u32(s.Colors[ImGuiCol_Border]), p[6].u32());
    EXPECT_EQ(u32(s.Colors[ImGuiCol_Button]), p[2].u32());
    EXPECT_EQ(u32(s.Colors[ImGuiCol_ButtonHovered]), p[3].u32());
    EXPECT_EQ(u32(s.Colors[ImGuiCol_FrameBgHovered]), p[3].u32());
    EXPECT_EQ(u32(s.Colors[ImGuiCol_ButtonActive]), p[4].u32());
    EXPECT_EQ(u32(s.Colors[ImGuiCol_TableRowBgAlt]), p[2].u32());
    EXPECT_EQ(u32(s.Colors[ImGuiCol_ScrollbarBg]), p[0].u32());
    EXPECT_EQ(style::panel_fill(p), dark ? rgb(30, 40, 55) : rgb(230, 242, 255));
}

TEST_P(VisualsTest, StockTextColourOfTheMode) {
    const bool dark = GetParam();
    apply_theme(ctx_, dark);
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // Stock dark text is near white, stock light text near black.
    EXPECT_EQ(text.x > 0.5f, dark);
}

TEST(VisualsSwitchTest, SwitchingModeReplacesEveryRecolouredEntry) {
    ImGuiContext* ctx = ImGui::CreateContext();
    apply_theme(ctx, true);
    const ThemePalette light = apply_theme(ctx, false);
    EXPECT_EQ(u32(ImGui::GetStyle().Colors[ImGuiCol_Button]), light[2].u32());
    EXPECT_LT(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 0.5f);
    ImGui::DestroyContext(ctx);
}

TEST(ContrastRatio, FollowsTheWcagFormula) {
    EXPECT_DOUBLE_EQ(contrast_ratio(rgb(0, 0, 0), rgb(255, 255, 255)), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio(rgb(255, 255, 255), rgb(0, 0, 0)), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio(rgb(90, 90, 90), rgb(90, 90, 90)), 1.0);
    // Mid grey 119 on white is the familiar 4.48:1, just short of the text rule.
    EXPECT_NEAR(contrast_ratio(rgb(119, 119, 119), rgb(255, 255, 255)), 4.48, 0.01);
    EXPECT_NEAR(relative_luminance(rgb(255, 0, 0)), 0.2126, 1e-12);
}

// The installed style's colour as straight 8-bit RGBA.
Rgba style_colour(ImGuiCol idx) {
    const ImVec4& v = ImGui::GetStyle().Colors[idx];
    const auto byte = [](float f) { return static_cast<uint8_t>(std::lround(f * 255.0f)); };
    return rgba(byte(v.x), byte(v.y), byte(v.z), byte(v.w));
}

// `top` painted over an opaque `below`.
Rgba over(const Rgba& top, const Rgba& below) {
    const double a = top.a / 255.0;
    const auto mix = [a](uint8_t t, uint8_t b) {
        return static_cast<uint8_t>(std::lround(t * a + b * (1.0 - a)));
    };
    return rgb(mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b));
}

// Every text colour of the style against every fill it is drawn on, in both modes: at least
// 4.5:1. Translucent fills count as painted over a floating window's background and over the
// panel fill. Disabled text is left out: text of an inactive control has no contrast
// requirement (and no view draws any).
struct TextOnFill {
    const char* text;
    ImGuiCol foreground;
    std::vector<ImGuiCol> fills;
};

TEST_P(VisualsTest, EveryTextColourStandsOutFromItsFills) {
    const bool dark = GetParam();
    const ThemePalette p = apply_theme(ctx_, dark);
    const std::vector<ImGuiCol> text_fills = {
        ImGuiCol_WindowBg,         ImGuiCol_ChildBg,      ImGuiCol_PopupBg,
        ImGuiCol_MenuBarBg,        ImGuiCol_TitleBg,      ImGuiCol_TitleBgActive,
        ImGuiCol_TitleBgCollapsed, ImGuiCol_FrameBg,      ImGuiCol_FrameBgHovered,
        ImGuiCol_FrameBgActive,    ImGuiCol_Button,       ImGuiCol_ButtonHovered,
        ImGuiCol_ButtonActive,     ImGuiCol_Header,       ImGuiCol_HeaderHovered,
        ImGuiCol_HeaderActive,     ImGuiCol_Tab,          ImGuiCol_TabHovered,
        ImGuiCol_TabActive,        ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive,
        ImGuiCol_TableHeaderBg,    ImGuiCol_TableRowBg,   ImGuiCol_TableRowBgAlt,
        ImGuiCol_TextSelectedBg};
    // The check mark sits on the box fills; as the check box's outline it also meets the
    // window and panel backgrounds and the cards (c2).
    const std::vector<ImGuiCol> check_fills = {ImGuiCol_FrameBg,       ImGuiCol_FrameBgHovered,
                                               ImGuiCol_FrameBgActive, ImGuiCol_WindowBg,
                                               ImGuiCol_PopupBg,       ImGuiCol_TableRowBgAlt};
    const TextOnFill cases[] = {
        {"Text", ImGuiCol_Text, text_fills},
        {"CheckMark", ImGuiCol_CheckMark, check_fills},
    };
    const Rgba window = style_colour(ImGuiCol_WindowBg).with_alpha(255);
    const Rgba backgrounds[] = {window, style::panel_fill(p), p[2]};
    for (const TextOnFill& c : cases) {
        const Rgba fg = style_colour(c.foreground);
        ASSERT_EQ(fg.a, 255) << c.text;
        for (ImGuiCol fill : c.fills) {
            for (const Rgba& below : backgrounds) {
                const Rgba bg = over(style_colour(fill), below);
                EXPECT_GE(contrast_ratio(fg, bg), 4.5)
                    << c.text << " on " << ImGui::GetStyleColorName(fill) << " over ("
                    << int(below.r) << ", " << int(below.g) << ", " << int(below.b) << ")";
            }
        }
    }
    // The panels' own fill, under the style's text.
    EXPECT_GE(contrast_ratio(style_colour(ImGuiCol_Text), style::panel_fill(p)), 4.5);
}

INSTANTIATE_TEST_SUITE_P(Modes, VisualsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace kestrin_core::gui::theme
