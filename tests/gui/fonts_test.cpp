#include "gui/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.hpp"

namespace kestrin_core::gui::fonts {
namespace {

std::string utf8(char32_t cp) {
    std::string out;
    core::utf8::append(out, cp);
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
        DisplayCase{"TextSymbolsStay", "☾ Dark • ⏱ 12 ms ✓ ○ ▶ ▼ ✕ → ← − ● ⚠",
                    "☾ Dark • ⏱ 12 ms ✓ ○ ▶ ▼ ✕ → ← − ● ⚠"},
        DisplayCase{"Pushpin", "📍 Tamberlyn", pua(0x1F4CD) + " Tamberlyn"},
        DisplayCase{"CabinetWithSelector", "🗄️ Database", pua(0x1F5C4) + " Database"},
        // Text by default, emoji with U+FE0F.
        DisplayCase{"GearEmoji", "⚙️", pua(0x2699)}, DisplayCase{"GearText", "⚙ x", "⚙ x"},
        DisplayCase{"WarningEmojiAndText", "⚠️ Failed ⚠", pua(0x26A0) + " Failed ⚠"},
        DisplayCase{"KeyboardEmoji", "⌨️ Shortcuts", pua(0x2328) + " Shortcuts"},
        DisplayCase{"InfoEmojiAtTheEnd", "INFO ℹ️", "INFO " + pua(0x2139)},
        // Emoji by default, text with U+FE0E.
        DisplayCase{"CheckByDefault", "✅ Localization complete • ⏱ 12 ms",
                    pua(0x2705) + " Localization complete • ⏱ 12 ms"},
        DisplayCase{"ErrorQuestionHourglass", "❌❓⏳", pua(0x274C) + pua(0x2753) + pua(0x23F3)},
        DisplayCase{"CheckTextSelector", "✅︎ ok", "✅ ok"},
        DisplayCase{"SunTextSelectorDropped", "☀︎ Light", "☀ Light"},
        // A selector after a character without a colour glyph only goes away.
        DisplayCase{"SelectorOnPlainSymbol", "▶️ Play", "▶ Play"},
        DisplayCase{"EmojiBeforeInvalidByte", std::string("⏳\xFF"), pua(0x23F3) + "\xEF\xBF\xBD"},
        DisplayCase{"Circles", "🟢🟡🟠", pua(0x1F7E2) + pua(0x1F7E1) + pua(0x1F7E0)},
        DisplayCase{"UnmappedEmoji", "a😀b",
                    "a\xEF\xBF\xBD"
                    "b"},
        DisplayCase{"InvalidByte", std::string("x\xFFy"), "x\xEF\xBF\xBDy"},
        DisplayCase{"TruncatedSequence", std::string("ok\xF0\x9F"), "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
        DisplayCase{"ZeroWidthJoinerDropped", "👤\u200D📍", pua(0x1F464) + pua(0x1F4CD)}),
    [](const auto& info) { return info.param.name; });

std::string tinted(char32_t emoji) {
    return utf8(tinted_private_use_for(emoji).value());
}

// A text drawn in a colour of its own: every emoji becomes a glyph that takes the text colour
// (the text glyph of a Basic Multilingual Plane emoji, a tinted private-use one otherwise).
class TintedMappingTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(TintedMappingTest, MapsToTheTintedForm) {
    const DisplayCase& c = GetParam();
    EXPECT_EQ(to_display(c.input, EmojiLook::Tinted), c.expected);
    EXPECT_EQ(needs_display_mapping(c.input, EmojiLook::Tinted), c.input != c.expected);
    DisplayText shown(c.input, EmojiLook::Tinted);
    EXPECT_EQ(std::string(shown.begin(), shown.end()), c.expected);
    EXPECT_STREQ(shown.c_str(), c.expected.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TintedMappingTest,
    ::testing::Values(DisplayCase{"Ascii", "Maps Directory", "Maps Directory"},
                      DisplayCase{"HelpMarker", "❓", "❓"},
                      DisplayCase{"WarningWithSelector", "⚠️ Name is empty", "⚠ Name is empty"},
                      DisplayCase{"CheckByDefault", "✅ Pose", "✅ Pose"},
                      DisplayCase{"Wastebasket", "🗑", tinted(0x1F5D1)},
                      DisplayCase{"HeadingEmoji", "📍 Location", tinted(0x1F4CD) + " Location"},
                      DisplayCase{"SatelliteWithSelector", "🛰️ GPS/GNSS",
                                  tinted(0x1F6F0) + " GPS/GNSS"},
                      DisplayCase{"UnmappedEmoji", "a😀b",
                                  "a\xEF\xBF\xBD"
                                  "b"},
                      DisplayCase{"InvalidByte", std::string("x\xFFy"), "x\xEF\xBF\xBDy"}),
    [](const auto& info) { return info.param.name; });

TEST(TintedMappingTest, OnlySupplementaryEmojiHaveTintedCharacters) {
    const auto table = mapped_emoji();
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto cp = tinted_private_use_for(table[i].code_point);
        EXPECT_EQ(cp.has_value(), table[i].code_point >= 0x10000) << i;
        if (cp) {
            EXPECT_EQ(*cp, kFirstTintedPrivateUse + i);
        }
    }
    // The two private-use blocks do not meet.
    EXPECT_LE(kFirstPrivateUse + table.size(), kFirstTintedPrivateUse);
    EXPECT_LT(kFirstTintedPrivateUse + table.size(), 0xF900u);
}

// The characters the texts write, each as they write it: emoji (with U+FE0F or emoji by default)
// and text symbols (U+FE0E or text by default).
struct TextChar {
    const char* text;
    bool emoji;
};
const TextChar kTextChars[] = {
    {"⚙️", true},  {"⚠️", true},  {"ℹ️", true},  {"⌨️", true},  {"❓", true},
    {"✅", true},       {"❌", true},       {"⏳", true},       {"⚪", true},       {"➕", true},
    {"🗄️", true}, {"🖼️", true}, {"🗺️", true}, {"🛰️", true}, {"📍", true},
    {"📋", true},       {"🔄", true},       {"🔍", true},       {"🔬", true},       {"🌍", true},
    {"🌐", true},       {"🎤", true},       {"🎨", true},       {"🎯", true},       {"👤", true},
    {"📁", true},       {"📂", true},       {"📄", true},       {"📊", true},       {"📏", true},
    {"📥", true},       {"📱", true},       {"📶", true},       {"📷", true},       {"🔀", true},
    {"🗑", true},    {"🚀", true},       {"🟠", true},    {"🟡", true},    {"🟢", true},
    {"☾", false},      {"☀︎", false}, {"✓", false},      {"○", false},      {"●", false},
    {"▶", false},      {"▼", false},      {"✕", false},      {"→", false},      {"←", false},
    {"−", false},      {"⏱", false},      {"•", false},      {"⚠", false},      {"×", false},
    {"µ", false},      {"°", false},      {"…", false},
};

TEST(EmojiTableTest, AscendingAndEveryEmojiOfTheTextsMapped) {
    const auto table = mapped_emoji();
    for (std::size_t i = 1; i < table.size(); ++i) {
        EXPECT_LT(table[i - 1].code_point, table[i].code_point);
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(private_use_for(table[i].code_point), kFirstPrivateUse + i);
    }
    EXPECT_LT(kFirstPrivateUse + table.size(), 0xF900u);
    for (const TextChar& c : kTextChars) {
        const std::string shown = to_display(c.text);
        unsigned int cp = 0;
        const int n = ImTextCharFromUtf8(&cp, shown.c_str(), nullptr);
        EXPECT_EQ(static_cast<std::size_t>(n), shown.size()) << c.text << " is one character";
        const bool private_use = cp >= kFirstPrivateUse && cp < kFirstPrivateUse + table.size();
        EXPECT_EQ(private_use, c.emoji) << c.text;
    }
    EXPECT_FALSE(private_use_for(0x1F600).has_value());
    EXPECT_FALSE(private_use_for(0x2713).has_value());  // ✓ has no emoji form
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

// How many of a glyph's pixels in the atlas have ink, and the average colour of the opaque ones.
struct Ink {
    int pixels = 0;
    int opaque = 0;
    double r = 0, g = 0, b = 0;
};
Ink glyph_ink(ImFontAtlas* atlas, const ImFontGlyph& glyph) {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    Ink ink;
    const int x0 = static_cast<int>(std::lround(glyph.U0 * w));
    const int x1 = static_cast<int>(std::lround(glyph.U1 * w));
    const int y0 = static_cast<int>(std::lround(glyph.V0 * h));
    const int y1 = static_cast<int>(std::lround(glyph.V1 * h));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const unsigned char* px = pixels + (static_cast<std::size_t>(y) * w + x) * 4;
            ink.pixels += px[3] > 0 ? 1 : 0;
            if (px[3] > 128) {
                ++ink.opaque;
                ink.r += px[0];
                ink.g += px[1];
                ink.b += px[2];
            }
        }
    }
    if (ink.opaque > 0) {
        ink.r /= ink.opaque;
        ink.g /= ink.opaque;
        ink.b /= ink.opaque;
    }
    return ink;
}

// Every emoji of the table in emoji presentation, every one of the Basic Multilingual Plane in
// text presentation too, and every character of the texts as they write it, at every baked size
// of both families: a glyph of its own (never the toolkit's fallback) with ink, in colour exactly
// for the emoji presentation when the colour font is installed, the emoji as tall as the line.
TEST_F(BuiltFontsTest, BothPresentationsHaveTheirGlyphAtEverySize) {
    const bool colour_font = !find_system_fonts().color_emoji.empty();
    struct Form {
        std::string text;
        bool emoji;
    };
    std::vector<Form> forms;
    for (const MappedEmoji& e : mapped_emoji()) {
        forms.push_back({utf8(e.code_point) + "\uFE0F", true});
        if (e.code_point < 0x10000) {
            forms.push_back({utf8(e.code_point) + "\uFE0E", false});
            forms.push_back({utf8(e.code_point), e.emoji_by_default});
        }
    }
    for (const TextChar& c : kTextChars) {
        forms.push_back({c.text, c.emoji});
    }
    for (Family family : {Family::Proportional, Family::Monospace}) {
        for (float size : baked_sizes(family)) {
            ImFont* f = font(family, size);
            ASSERT_EQ(f->FontSize, size);
            for (const Form& form : forms) {
                const std::string shown = to_display(form.text);
                unsigned int cp = 0;
                ImTextCharFromUtf8(&cp, shown.c_str(), nullptr);
                const std::string where = form.text + " U+" + fmt::format("{:04X}", cp) + " size " +
                                          fmt::format("{}", size) +
                                          (family == Family::Monospace ? " mono" : "");
                const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(cp));
                ASSERT_NE(g, nullptr) << where;
                EXPECT_EQ(g->Colored != 0, form.emoji && colour_font) << where;
                EXPECT_GT(glyph_ink(atlas_, *g).pixels, 0) << where;
                if (form.emoji) {
                    EXPECT_EQ(g->Y1 - g->Y0, std::round(size)) << where;
                }
            }
        }
    }
}

// An emoji glyph advances the pen like any glyph: the text after it is laid out and measured
// (a shortcut row in monospace size 12, a toast in the default size).
TEST_F(BuiltFontsTest, TextAfterAnEmojiIsMeasured) {
    struct Row {
        const char* emoji;
        const char* rest;
        Family family;
        float size;
    };
    const Row rows[] = {{"⌨️", " Ctrl/Cmd + O", Family::Monospace, 12},
                        {"✅", " Localization complete", Family::Proportional, kDefaultSize},
                        {"⚙️", "", Family::Proportional, 20}};
    for (const Row& r : rows) {
        ImFont* f = font(r.family, r.size);
        const std::string emoji = to_display(r.emoji);
        const std::string whole = to_display(std::string(r.emoji) + r.rest);
        const float emoji_w = f->CalcTextSizeA(r.size, FLT_MAX, 0, emoji.c_str()).x;
        const float rest_w = f->CalcTextSizeA(r.size, FLT_MAX, 0, r.rest).x;
        const float whole_w = f->CalcTextSizeA(r.size, FLT_MAX, 0, whole.c_str()).x;
        EXPECT_GE(emoji_w, r.size) << r.emoji;
        EXPECT_NEAR(whole_w, emoji_w + rest_w, 1.0f) << r.emoji << r.rest;
    }
}

// Colour emoji keep their colours at small and large sizes, including the monospace ones: the
// average of each glyph's opaque pixels has the emoji's hue, not the white of a tinted glyph.
TEST_F(BuiltFontsTest, EmojiAreColourBitmaps) {
    if (find_system_fonts().color_emoji.empty()) {
        GTEST_SKIP() << "Noto Color Emoji is not installed";
    }
    struct Expect {
        const char* text;
        bool (*looks_right)(double r, double g, double b);
    };
    const auto green = [](double r, double g, double b) { return g > r + 40 && g > b + 40; };
    const auto red = [](double r, double g, double b) { return r > g + 80 && r > b + 80; };
    const Expect cases[] = {
        {"🟢", green},
        {"🟡", [](double r, double g, double b) { return r > 180 && g > 150 && b < 110; }},
        {"🟠",
         [](double r, double g, double b) { return r > 200 && g > 80 && g < 180 && b < 100; }},
        {"✅", green},
        {"❌", red},
        {"❓", red},
    };
    for (Family family : {Family::Proportional, Family::Monospace}) {
        for (float size : {12.0f, family == Family::Proportional ? 24.0f : 16.0f}) {
            ImFont* f = font(family, size);
            ASSERT_EQ(f->FontSize, size);
            for (const Expect& e : cases) {
                const std::string shown = to_display(e.text);
                unsigned int cp = 0;
                ImTextCharFromUtf8(&cp, shown.c_str(), nullptr);
                const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(cp));
                ASSERT_NE(g, nullptr) << e.text;
                const Ink ink = glyph_ink(atlas_, *g);
                EXPECT_GT(ink.opaque, f->FontSize * f->FontSize / 8) << e.text << " size " << size;
                EXPECT_TRUE(e.looks_right(ink.r, ink.g, ink.b))
                    << e.text << " size " << size << ": " << ink.r << "," << ink.g << "," << ink.b;
            }
        }
    }
}

// Where the ink of a glyph lies: how many pixels have coverage, and the mean column of the inked
// pixels in its top and bottom quarters.
struct InkShape {
    int pixels = 0;
    double top_x = 0;
    double bottom_x = 0;
};
InkShape ink_shape(ImFontAtlas* atlas, const ImFontGlyph& glyph) {
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    const int x0 = static_cast<int>(std::lround(glyph.U0 * w));
    const int x1 = static_cast<int>(std::lround(glyph.U1 * w));
    const int y0 = static_cast<int>(std::lround(glyph.V0 * h));
    const int y1 = static_cast<int>(std::lround(glyph.V1 * h));
    const int quarter = std::max(1, (y1 - y0) / 4);
    InkShape shape;
    double top_sum = 0, top_n = 0, bottom_sum = 0, bottom_n = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const int a = pixels[(static_cast<std::size_t>(y) * w + x) * 4 + 3];
            if (a == 0) {
                continue;
            }
            ++shape.pixels;
            if (y < y0 + quarter) {
                top_sum += (x - x0) * a;
                top_n += a;
            } else if (y >= y1 - quarter) {
                bottom_sum += (x - x0) * a;
                bottom_n += a;
            }
        }
    }
    shape.top_x = top_n > 0 ? top_sum / top_n : 0;
    shape.bottom_x = bottom_n > 0 ? bottom_sum / bottom_n : 0;
    return shape;
}

// The bold and oblique faces at every size their texts use: fonts of their own, picked exactly,
// with the glyphs of headings (Latin-1, symbols, both emoji forms) and nothing wider (a text
// with other letters takes the regular face, which has them); a bold stroke carries more ink than
// the regular one and an oblique one leans right.
TEST_F(BuiltFontsTest, BoldAndObliqueFacesAtTheirSizes) {
    struct FaceCase {
        Family family;
        Face face;
        std::vector<float> used;  // sizes the views draw this face at
        const char* name;
    };
    const FaceCase cases[] = {
        {Family::Proportional, Face::Bold, {11, 12, 13, 14, 16, 18, 20, 22, 24}, "Bold"},
        {Family::Monospace, Face::Bold, {14, 32}, "Mono Bold"},
        {Family::Proportional, Face::Italic, {11, 13}, "Oblique"},
    };
    for (const FaceCase& c : cases) {
        for (float size : c.used) {
            const std::string where = fmt::format("{} {}", c.name, size);
            ImFont* f = font(c.family, size, c.face);
            ImFont* regular = font(c.family, size, Face::Regular);
            ASSERT_NE(f, nullptr) << where;
            EXPECT_EQ(f->FontSize, size) << where;
            EXPECT_NE(f, regular) << where;
            EXPECT_NE(std::string(f->GetDebugName()).find(c.name), std::string::npos)
                << where << ": " << f->GetDebugName();
            std::vector<const char*> texts = {
                "Setup Status", "Magnetic Field (µT) × 2", "✓ ○ • … −", "📊 Results", "⚠️", "❓",
                "🗑"};
            EXPECT_EQ(f->FindGlyphNoFallback(0x0416), nullptr) << where << ": no Cyrillic";
            if (size <= 24) {  // the regular face has every range up to 24
                EXPECT_NE(regular->FindGlyphNoFallback(0x0416), nullptr) << where;
            }
            for (const char* t : texts) {
                for (EmojiLook look : {EmojiLook::Colour, EmojiLook::Tinted}) {
                    const std::string shown = to_display(t, look);
                    const char* p = shown.c_str();
                    while (*p != 0) {
                        unsigned int ch = 0;
                        p += ImTextCharFromUtf8(&ch, p, nullptr);
                        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(ch)), nullptr)
                            << where << " " << t << " U+" << std::hex << ch;
                    }
                }
            }
            const ImFontGlyph* l = f->FindGlyphNoFallback('l');
            const ImFontGlyph* plain_l = regular->FindGlyphNoFallback('l');
            ASSERT_NE(l, nullptr);
            ASSERT_NE(plain_l, nullptr);
            const InkShape shape = ink_shape(atlas_, *l);
            const InkShape plain = ink_shape(atlas_, *plain_l);
            if (c.face == Face::Bold) {
                EXPECT_GT(shape.pixels, plain.pixels) << where;
            } else {
                EXPECT_GT(shape.top_x - shape.bottom_x, plain.top_x - plain.bottom_x + 0.5)
                    << where;
            }
        }
    }
    // A face asked for at a size it is not baked at takes its nearest size, not the regular face.
    EXPECT_EQ(font(Family::Proportional, 10, Face::Bold),
              font(Family::Proportional, 11, Face::Bold));
    // The monospace oblique face is not used: the regular one stands in.
    EXPECT_EQ(font(Family::Monospace, 12, Face::Italic), font(Family::Monospace, 12));
}

// The emoji of coloured texts ("❓" help markers, "🗑", "⚠️" rows, coloured headings) are
// monochrome glyphs in every font, so that the text colour tints them; the same emoji in an
// uncoloured text keep their colour bitmaps.
TEST_F(BuiltFontsTest, TintedEmojiAreMonochromeInEveryFont) {
    const bool colour_font = !find_system_fonts().color_emoji.empty();
    const char* coloured[] = {"❓", "🗑", "⚠️",  "📍", "📏", "🌐", "📊", "🔍", "📋",
                              "🔀", "🚀",    "🛰️", "📱", "🎤", "📥", "⏳", "✅", "❌"};
    std::vector<ImFont*> all;
    for (Family family : {Family::Proportional, Family::Monospace}) {
        for (Face face : {Face::Regular, Face::Bold, Face::Italic}) {
            for (float size : baked_sizes(family, face)) {
                all.push_back(font(family, size, face));
            }
        }
    }
    for (ImFont* f : all) {
        for (const char* t : coloured) {
            const std::string where = fmt::format("{} in {}", t, f->GetDebugName());
            for (EmojiLook look : {EmojiLook::Tinted, EmojiLook::Colour}) {
                const std::string shown = to_display(t, look);
                unsigned int ch = 0;
                ASSERT_EQ(static_cast<std::size_t>(ImTextCharFromUtf8(&ch, shown.c_str(), nullptr)),
                          shown.size())
                    << where;
                const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(ch));
                ASSERT_NE(g, nullptr) << where;
                EXPECT_GT(glyph_ink(atlas_, *g).pixels, 0) << where;
                EXPECT_EQ(g->Colored != 0, look == EmojiLook::Colour && colour_font) << where;
            }
        }
        // Every tinted character has a glyph (its colour bitmap where no monochrome font has one).
        for (const MappedEmoji& e : mapped_emoji()) {
            if (const auto cp = tinted_private_use_for(e.code_point)) {
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(*cp)), nullptr)
                    << fmt::format("U+{:X} in {}", static_cast<unsigned>(e.code_point),
                                   f->GetDebugName());
            }
        }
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
// Building again into the same atlas gives the same fonts (each font file is shared by its sizes
// and freed once).
TEST(BuildFontsTest, MissingBoldAndObliqueFacesFallBackToRegular) {
    ImFontAtlas atlas;
    FontPaths paths = find_system_fonts();
    paths.sans_bold = "/nonexistent/DejaVuSans-Bold.ttf";
    paths.sans_italic.clear();
    paths.mono_bold.clear();
    auto r = build_fonts(&atlas, paths);
    ASSERT_TRUE(r.ok()) << r.error();
    ImGuiContext* ctx = ImGui::CreateContext(&atlas);
    EXPECT_EQ(font(Family::Proportional, 22, Face::Bold), font(Family::Proportional, 22));
    EXPECT_EQ(font(Family::Proportional, 13, Face::Italic), font(Family::Proportional, 13));
    EXPECT_EQ(font(Family::Monospace, 32, Face::Bold), font(Family::Monospace, 32));
    EXPECT_EQ(atlas.Fonts.Size, static_cast<int>(baked_sizes(Family::Proportional).size() +
                                                 baked_sizes(Family::Monospace).size()));
    ImGui::DestroyContext(ctx);
}

TEST(BuildFontsTest, WithoutEmojiFontsTextStillBuilds) {
    ImFontAtlas atlas;
    FontPaths paths = find_system_fonts();
    paths.color_emoji.clear();
    paths.symbols.clear();
    for (int round = 0; round < 2; ++round) {
        auto r = build_fonts(&atlas, paths);
        ASSERT_TRUE(r.ok()) << r.error();
        ImGuiContext* ctx = ImGui::CreateContext(&atlas);
        ImFont* f = font(Family::Proportional, 13);
        EXPECT_NE(f->FindGlyphNoFallback('A'), nullptr);
        // DejaVu's own symbols stay without Symbola.
        EXPECT_NE(f->FindGlyphNoFallback(0x26A0), nullptr);  // ⚠
        EXPECT_NE(f->FindGlyphNoFallback(0x2192), nullptr);  // →
        EXPECT_EQ(f->FindGlyphNoFallback(static_cast<ImWchar>(*private_use_for(0x1F4CD))), nullptr);
        std::size_t sizes = 0;
        for (Family family : {Family::Proportional, Family::Monospace}) {
            for (Face face : {Face::Regular, Face::Bold, Face::Italic}) {
                sizes += baked_sizes(family, face).size();
            }
        }
        EXPECT_EQ(atlas.Fonts.Size, static_cast<int>(sizes));
        ImGui::DestroyContext(ctx);
    }
}

// The window's atlas, built on a thread: the same fonts as a build in place, found by font()
// for a context that shares it and forgotten with the atlas.
TEST(BuildFontsTest, BuiltOnAThreadForTheWindow) {
    BuiltAtlas built = build_fonts_async().get();
    ASSERT_TRUE(built.result.ok()) << built.result.error();
    ASSERT_NE(built.atlas, nullptr);
    ImGuiContext* ctx = ImGui::CreateContext(built.atlas.get());
    ImFont* f = font(Family::Monospace, 12);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ContainerAtlas, built.atlas.get());
    EXPECT_EQ(f->FontSize, 12.0f);
    EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(*private_use_for(0x2328))), nullptr);
    ImGui::DestroyContext(ctx);
    const ImFontAtlas* gone = built.atlas.get();
    built.atlas.reset();
    // A later context on a fresh atlas (perhaps at the same address) gets the toolkit's font.
    ImGuiContext* fresh = ImGui::CreateContext();
    ImGui::GetIO().Fonts->AddFontDefault();
    ImGui::GetIO().Fonts->Build();
    ImGui::GetIO().DisplaySize = ImVec2(100, 100);
    ImGui::NewFrame();
    EXPECT_EQ(font(Family::Monospace, 12), ImGui::GetFont());
    (void)gone;
    ImGui::EndFrame();
    ImGui::DestroyContext(fresh);
}

}  // namespace
}  // namespace kestrin_core::gui::fonts
