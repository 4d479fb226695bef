#include "gui/theme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
    return from_vec4(ImGui::GetStyle().Colors[idx]);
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

// ---- readable shades and state fills ----

// Hue in degrees of a colour that is not grey.
double hue(const Rgba& c) {
    const double r = c.r / 255.0;
    const double g = c.g / 255.0;
    const double b = c.b / 255.0;
    const double hi = std::max({r, g, b});
    const double lo = std::min({r, g, b});
    const double d = hi - lo;
    if (d <= 0.0) {
        return 0.0;
    }
    double h = hi == r   ? std::fmod((g - b) / d, 6.0)
               : hi == g ? (b - r) / d + 2.0
                         : (r - g) / d + 4.0;
    h *= 60.0;
    return h < 0.0 ? h + 360.0 : h;
}

double hue_distance(double a, double b) {
    const double d = std::fabs(a - b);
    return std::min(d, 360.0 - d);
}

TEST(ReadableOn, KeepsReadableColoursAndShadesThePaleOnes) {
    struct Case {
        const char* name;
        Rgba colour;
        Rgba fill;
        bool unchanged;
    };
    const Case cases[] = {
        {"strong on white", strong_text(false), rgb(255, 255, 255), true},
        {"yellow score on the light panel", rgb(255, 193, 7), rgb(230, 242, 255), false},
        {"info blue on the light window", rgb(100, 200, 255), rgb(240, 240, 240), false},
        {"warn orange on the light window", rgb(255, 200, 100), rgb(240, 240, 240), false},
        {"accent on the dark card", rgb(232, 41, 28), rgb(40, 52, 70), false},
        {"success on the dark card", rgb(0, 163, 136), rgb(40, 52, 70), false},
        {"busy grey on grey", rgb(180, 180, 180), rgb(180, 185, 190), false},
        {"black on black", rgb(0, 0, 0), rgb(0, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rgba shade = readable_on(c.colour, c.fill);
        EXPECT_GE(contrast_ratio(shade, c.fill), kTextContrast);
        EXPECT_EQ(shade == c.colour, c.unchanged);
        const bool grey = c.colour.r == c.colour.g && c.colour.g == c.colour.b;
        if (!grey && !c.unchanged) {
            // A shade of the same hue (mixing with black or white moves no hue).
            EXPECT_LT(hue_distance(hue(shade), hue(c.colour)), 4.0)
                << int(shade.r) << ", " << int(shade.g) << ", " << int(shade.b);
        }
    }
}

// Every text the views draw on a fill of the theme, both modes: at least 4.5:1. The state
// colours are the ones the views name, shaded as the views shade them.
TEST_P(VisualsTest, StateTextsStandOutFromTheirFills) {
    const bool dark = GetParam();
    const ThemePalette p = apply_theme(ctx_, dark);
    const Rgba muted = muted_text(dark);
    const Rgba strong = strong_text(dark);
    const Rgba window = style_colour(ImGuiCol_WindowBg);
    struct Pair {
        const char* name;
        Rgba text;
        Rgba fill;
    };
    std::vector<Pair> pairs = {
        {"heading c5 on the panel", p[5], p[1]}, {"heading c5 on a card", p[5], p[2]},
        {"muted on the panel", muted, p[1]},     {"muted on a card", muted, p[2]},
        {"strong on a card", strong, p[2]},      {"muted on the window", muted, window},
    };
    // The state fills under the texts of a step card and a checklist row.
    for (const Rgba fill :
         {success_fill(dark), attention_fill(dark), hovered_fill(success_fill(dark), dark),
          hovered_fill(attention_fill(dark), dark)}) {
        pairs.push_back({"c5 title on a state fill", p[5], fill});
        pairs.push_back({"muted on a state fill", muted, fill});
        pairs.push_back({"strong on a state fill", strong, fill});
        pairs.push_back({"success mark on a state fill", readable_on(p[9], fill), fill});
        pairs.push_back({"attention text on a state fill", readable_on(p[11], fill), fill});
    }
    pairs.push_back({"number on the success badge", readable_on(p[9], success_badge_fill(dark)),
                     success_badge_fill(dark)});
    // Score and rating colours of the results, on the panel and on the striped rows.
    const Rgba states[] = {
        dark ? rgb(80, 220, 150) : rgb(60, 179, 113),    // good score, high confidence
        dark ? rgb(255, 220, 100) : rgb(255, 193, 7),    // middling score, medium confidence
        dark ? rgb(255, 100, 100) : rgb(220, 20, 60),    // poor score
        dark ? rgb(255, 180, 80) : rgb(255, 165, 0),     // low confidence
        dark ? rgb(120, 170, 255) : rgb(100, 149, 237),  // module kind in the score table
    };
    for (const Rgba& c : states) {
        pairs.push_back({"state colour on the panel", readable_on_panels(c, p), p[1]});
        pairs.push_back({"state colour on a striped row", readable_on_panels(c, p), p[2]});
    }
    // Log lines on the window: error, warn, info, debug.
    for (const Rgba& c :
         {rgb(255, 100, 100), rgb(255, 200, 100), rgb(100, 200, 255), rgb(150, 150, 150)}) {
        pairs.push_back({"log line on the window", readable_on(c, window), window});
    }
    for (const Pair& pair : pairs) {
        EXPECT_GE(contrast_ratio(pair.text, pair.fill), kTextContrast)
            << pair.name << ": (" << int(pair.text.r) << ", " << int(pair.text.g) << ", "
            << int(pair.text.b) << ") on (" << int(pair.fill.r) << ", " << int(pair.fill.g) << ", "
            << int(pair.fill.b) << ")";
    }
}

TEST_P(VisualsTest, StateFillsAreOpaqueTintsNoDarkerThanAPlainCard) {
    const bool dark = GetParam();
    const ThemePalette p = apply_theme(ctx_, dark);
    const Rgba plain = p[2];
    for (const Rgba fill : {success_fill(dark), attention_fill(dark), success_badge_fill(dark)}) {
        // Opaque: no shadow behind the card shows through.
        EXPECT_EQ(fill.a, 255);
    }
    // A finished step never looks dimmer than a pending one.
    EXPECT_GE(relative_luminance(success_fill(dark)), relative_luminance(plain));
    // Tints of their accents: green leads in the success tint, red in the attention tint.
    const Rgba s = success_fill(dark);
    const Rgba a = attention_fill(dark);
    EXPECT_GT(s.g, s.r);
    EXPECT_GT(a.r, a.g);
    EXPECT_GT(a.r, a.b);
    EXPECT_LT(hue_distance(hue(s), hue(p[9])), 15.0);
    EXPECT_LT(hue_distance(hue(a), hue(p[11])), 15.0);
    // Hovered shades stay opaque and differ from the fill.
    EXPECT_NE(hovered_fill(s, dark), s);
    EXPECT_EQ(hovered_fill(s, dark).a, 255);
}

TEST_P(VisualsTest, WindowsAreOpaque) {
    const bool dark = GetParam();
    const ThemePalette p = apply_theme(ctx_, dark);
    EXPECT_EQ(style_colour(ImGuiCol_WindowBg).a, 255);
    if (dark) {
        EXPECT_EQ(style_colour(ImGuiCol_WindowBg), p[1]);
    }
}

TEST(ThemeColours, OverAndMixBlendStraightAlpha) {
    EXPECT_EQ(over(rgba(255, 255, 255, 0), rgb(10, 20, 30)), rgb(10, 20, 30));
    EXPECT_EQ(over(rgba(255, 0, 0, 255), rgb(10, 20, 30)), rgb(255, 0, 0));
    EXPECT_EQ(over(rgba(200, 100, 0, 51), rgb(0, 0, 0)), rgb(40, 20, 0));
    EXPECT_EQ(mix(rgb(0, 0, 0), rgb(255, 255, 255), 0.5), rgb(128, 128, 128));
    EXPECT_EQ(mix(rgb(10, 10, 10), rgb(20, 20, 20), 2.0), rgb(20, 20, 20));
    EXPECT_EQ(from_vec4(ImVec4(1.0f, 0.0f, 0.5f, 1.0f)), rgba(255, 0, 128, 255));
}

INSTANTIATE_TEST_SUITE_P(Modes, VisualsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

}  // namespace
}  // namespace kestrin_core::gui::theme
