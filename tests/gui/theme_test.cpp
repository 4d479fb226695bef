#include "gui/theme.hpp"

#include <gtest/gtest.h>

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

INSTANTIATE_TEST_SUITE_P(Modes, VisualsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace kestrin_core::gui::theme
