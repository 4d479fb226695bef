#include "gui/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string>

namespace kestrin_core::gui::fonts {
namespace {

std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

std::string pua(char32_t emoji) {
    return utf8(private_use_for(emoji).value());
}

struct DisplayCase {
    const char* name;
    std::string input;
    std::string expected;
};

class DisplayMappingTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayMappingTest, MapsToTheDisplayForm) {
    const DisplayCase& c = GetParam();
    EXPECT_EQ(to_display(c.input), c.expected);
    EXPECT_EQ(needs_display_mapping(c.input), c.input != c.expected);
    DisplayText shown(c.input);
    EXPECT_EQ(std::string(shown.begin(), shown.end()), c.expected);
    EXPECT_STREQ(shown.c_str(), c.expected.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayMappingTest,
    ::testing::Values(
        DisplayCase{"Ascii", "Ready", "Ready"}, DisplayCase{"Empty", "", ""},
        DisplayCase{"BmpSymbolsStay", "✅ Localization complete • ⏱ 12 ms",
                    "✅ Localization complete • ⏱ 12 ms"},
        DisplayCase{"Pushpin", "📍 Tamberlyn", pua(0x1F4CD) + " Tamberlyn"},
        DisplayCase{"CabinetWithSelector", "🗄️ Database", pua(0x1F5C4) + " Database"},
        DisplayCase{"GearSelectorDropped", "⚙️", "⚙"},
        DisplayCase{"TextSelectorDropped", "☀︎ Light", "☀ Light"},
        DisplayCase{"Circles", "🟢🟡🟠", pua(0x1F7E2) + pua(0x1F7E1) + pua(0x1F7E0)},
        DisplayCase{"UnmappedEmoji", "a😀b",
                    "a\xEF\xBF\xBD"
                    "b"},
        DisplayCase{"InvalidByte", std::string("x\xFFy"), "x\xEF\xBF\xBDy"},
        DisplayCase{"TruncatedSequence", std::string("ok\xF0\x9F"), "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        DisplayCase{"ZeroWidthJoinerDropped", "👤\u200D📍", pua(0x1F464) + pua(0x1F4CD)}),
    [](const auto& info) { return info.param.name; });

TEST(EmojiTableTest, AscendingAndEveryEmojiOfTheTopBarMapped) {
    const auto table = mapped_emoji();
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1], table[i]);
    }
    for (char32_t cp : {0x1F4CD, 0x1F5C4, 0x1F4CB, 0x1F504, 0x1F7E2, 0x1F7E1, 0x1F7E0}) {
        ASSERT_TRUE(private_use_for(cp).has_value()) << std::hex << static_cast<uint32_t>(cp);
        EXPECT_GE(*private_use_for(cp), kFirstPrivateUse);
        EXPECT_LT(*private_use_for(cp), 0xF900u);
    }
    EXPECT_FALSE(private_use_for(0x1F600).has_value());
}

// One atlas for the suite: building it rasterises every size.
class BuiltFontsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        atlas_ = new ImFontAtlas();
        auto r = build_fonts(atlas_, find_system_fonts());
        ASSERT_TRUE(r.ok()) << r.error();
    }
    static void TearDownTestSuite() {
        delete atlas_;
        atlas_ = nullptr;
    }
    void SetUp() override { ctx_ = ImGui::CreateContext(atlas_); }
    void TearDown() override { ImGui::DestroyContext(ctx_); }

    static ImFontAtlas* atlas_;
    ImGuiContext* ctx_ = nullptr;
};
ImFontAtlas* BuiltFontsTest::atlas_ = nullptr;

TEST_F(BuiltFontsTest, EverySizeIsBakedAndPickedExactly) {
    for (Family family : {Family::Proportional, Family::Monospace}) {
        for (float size : baked_sizes(family)) {
            ImFont* f = font(family, size);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->FontSize, size);
        }
    }
    EXPECT_NE(font(Family::Proportional, 13), font(Family::Monospace, 13));
    // The toolkit's default font (window titles) is the default text size.
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], font(Family::Proportional, kDefaultSize));
    // Between two sizes the nearer one is used.
    EXPECT_EQ(font(Family::Proportional, 17.2f)->FontSize, 18.0f);
}

// Every character of the window's own texts has a real glyph (no fallback box).
TEST_F(BuiltFontsTest, TopBarAndWindowTextsHaveGlyphs) {
    const char* texts[] = {"📍 Tamberlyn",
                           "🗄️ Database",
                           "📋 Logs",
                           "❓ About",
                           "⌨️ Shortcuts",
                           "⚙️",
                           "☾ Dark",
                           "☀︎ Light",
                           "⏱ Last run: 12 ms",
                           "⏳ Processing...",
                           "🔄 Refresh",
                           "⚠️ Database not available",
                           "🗺️ Maps",
                           "🖼️ Images",
                           "🎯 Runs",
                           "⚙️ Settings",
                           "🌍 OSM",
                           "✅ ❌ 🟢 🟡 🟠 ⚪ • × µ °",
                           "v0.1.0 • 2c825a4"};
    for (float size : {11.0f, 13.0f, 18.0f, 24.0f}) {
        for (Family family : {Family::Proportional, Family::Monospace}) {
            ImFont* f = font(family, size);
            for (const char* t : texts) {
                const std::string shown = to_display(t);
                const char* p = shown.c_str();
                while (*p != 0) {
                    unsigned int c = 0;
                    p += ImTextCharFromUtf8(&c, p, nullptr);
                    EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                        << t << " U+" << std::hex << c << " size " << size;
                }
            }
        }
    }
}

// Every non-ASCII character of the window's and the views' own texts, at every baked size of
// both families: none falls back to the toolkit's box.
TEST_F(BuiltFontsTest, EverySymbolOfTheTextsHasAGlyphAtEverySize) {
    const std::string symbols =
        "°²µ·¹×÷Σπσᵀ•…⁵⁻ℹ←→−√≈≠≤≥⌊⌋⌨⏱⏳▶▼○●☀☾⚙⚠⚪✅✓✕❌❓➕"
        "🌍🌐🎤🎨🎯👤📁📂📄📊📋📍📏📥📱📶📷🔀🔄🔍🔬🖼🗄🗑🗺🚀🛰"
        "🟠"
        "🟡"
        "🟢";
    const std::string shown = to_display(symbols);
    for (Family family : {Family::Proportional, Family::Monospace}) {
        for (float size : baked_sizes(family)) {
            ImFont* f = font(family, size);
            const char* p = shown.c_str();
            while (*p != 0) {
                unsigned int c = 0;
                p += ImTextCharFromUtf8(&c, p, nullptr);
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "U+" << std::hex << c << std::dec << " size " << size
                    << (family == Family::Monospace ? " mono" : "");
            }
        }
    }
}

// The coloured circles keep their colours: the glyph is marked coloured and its pixels are
// mostly green, yellow or orange rather than white.
TEST_F(BuiltFontsTest, StatusCirclesAreColourBitmaps) {
    if (find_system_fonts().color_emoji.empty()) {
        GTEST_SKIP() << "Noto Color Emoji is not installed";
    }
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    atlas_->GetTexDataAsRGBA32(&pixels, &w, &h);
    struct Expect {
        char32_t emoji;
        const char* name;
        bool (*looks_right)(int r, int g, int b);
    };
    const Expect cases[] = {
        {0x1F7E2, "green", [](int r, int g, int b) { return g > r + 50 && g > b + 50; }},
        {0x1F7E1, "yellow", [](int r, int g, int b) { return r > 200 && g > 180 && b < 120; }},
        {0x1F7E0, "orange",
         [](int r, int g, int b) { return r > 200 && g > 90 && g < 180 && b < 100; }},
    };
    for (const Expect& e : cases) {
        const ImFontGlyph* g =
            font(Family::Proportional, 24)
                ->FindGlyphNoFallback(static_cast<ImWchar>(*private_use_for(e.emoji)));
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->Colored);
        const int x = static_cast<int>((g->U0 + g->U1) * 0.5f * w);
        const int y = static_cast<int>((g->V0 + g->V1) * 0.5f * h);
        const unsigned char* px = pixels + (static_cast<std::size_t>(y) * w + x) * 4;
        EXPECT_GT(px[3], 200);
        EXPECT_TRUE(e.looks_right(px[0], px[1], px[2]))
            << e.name << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
    }
}

TEST(BuildFontsTest, MissingTextFontIsAnError) {
    ImFontAtlas atlas;
    FontPaths paths = find_system_fonts();
    paths.sans = "/nonexistent/DejaVuSans.ttf";
    auto r = build_fonts(&atlas, paths);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("/nonexistent/DejaVuSans.ttf"), std::string::npos);
}

// Without any emoji font the text fonts still build; the emoji fall back to the toolkit's box.
TEST(BuildFontsTest, WithoutEmojiFontsTextStillBuilds) {
    ImFontAtlas atlas;
    FontPaths paths = find_system_fonts();
    paths.color_emoji.clear();
    paths.symbols.clear();
    auto r = build_fonts(&atlas, paths);
    ASSERT_TRUE(r.ok()) << r.error();
    ImGuiContext* ctx = ImGui::CreateContext(&atlas);
    ImFont* f = font(Family::Proportional, 13);
    EXPECT_NE(f->FindGlyphNoFallback('A'), nullptr);
    // DejaVu's own symbols stay without Symbola.
    EXPECT_NE(f->FindGlyphNoFallback(0x26A0), nullptr);  // ⚠
    EXPECT_NE(f->FindGlyphNoFallback(0x2192), nullptr);  // →
    EXPECT_EQ(f->FindGlyphNoFallback(static_cast<ImWchar>(*private_use_for(0x1F4CD))), nullptr);
    ImGui::DestroyContext(ctx);
}

}  // namespace
}  // namespace kestrin_core::gui::fonts
