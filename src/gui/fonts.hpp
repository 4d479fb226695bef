// Fonts of the window: DejaVu Sans (proportional) and DejaVu Sans Mono (monospace) with Symbola
// merged for symbols, baked at every text size the views use so that nothing is scaled; the bold
// and oblique faces only at the sizes of the strong and italic texts.
//
// This toolkit build stores 16-bit characters, so the supplementary-plane emoji of the texts
// ("📍", "🗄️", "🟢", ...) cannot reach its font loader, and a font has one glyph per
// character, so "⚠️" (emoji) and "⚠" (text) cannot both come from it. Each emoji gets a
// private-use code point whose glyph is rasterised here with FreeType into the atlas: colour
// bitmaps from Noto Color Emoji (so coloured status circles keep their colours), Symbola when no
// colour font is installed. A text drawn in a colour of its own draws its emoji as monochrome
// glyphs in that colour instead (EmojiLook::Tinted): a colour bitmap ignores the text colour.
// Texts stay as they are everywhere (state, toasts, logs, database rows); the one mapping
// to_display() runs just before a text reaches the toolkit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>

#include "core/result.hpp"

namespace kestrin_core::gui::fonts {

enum class Family { Proportional, Monospace };
// Regular, bold (the "strong" and "bold" texts) or oblique (the italic ones).
enum class Face { Regular, Bold, Italic };

// The default text style's size (pt = px at scale 1).
inline constexpr float kDefaultSize = 13.0f;

// The sizes baked for each family and face (pt), ascending.
std::span<const float> baked_sizes(Family family, Face face = Face::Regular);

struct FontPaths {
    std::filesystem::path sans;         // DejaVu Sans
    std::filesystem::path mono;         // DejaVu Sans Mono
    std::filesystem::path sans_bold;    // DejaVu Sans Bold (may be empty: regular instead)
    std::filesystem::path sans_italic;  // DejaVu Sans Oblique (may be empty: regular instead)
    std::filesystem::path mono_bold;    // DejaVu Sans Mono Bold (may be empty: regular instead)
    std::filesystem::path symbols;      // Symbola (merged into both)
    std::filesystem::path color_emoji;  // Noto Color Emoji (may be empty)
};

// The first existing file of each kind among the usual system font folders (empty when none).
FontPaths find_system_fonts();

// Builds every family and size into the atlas (clearing it first), rasterises the mapped emoji
// into it and records the fonts for font(). A missing text font is an error; a missing bold or
// oblique face draws those texts in the regular one; a missing emoji font only loses the emoji
// glyphs (the toolkit's fallback glyph shows instead).
Result<void, std::string> build_fonts(ImFontAtlas* atlas, const FontPaths& paths);

// An atlas built away from the toolkit's context.
struct AtlasDeleter {
    void operator()(ImFontAtlas* atlas) const;  // also forgets its fonts for font()
};
using AtlasPtr = std::unique_ptr<ImFontAtlas, AtlasDeleter>;
struct BuiltAtlas {
    AtlasPtr atlas;                    // never null; empty after an error
    Result<void, std::string> result;  // the result of build_fonts
};

// Starts build_fonts(find_system_fonts()) into a fresh atlas on a thread of its own, so that the
// work overlaps the window's and OpenGL's creation; share the atlas with the context
// (ImGui::CreateContext(atlas)) and keep it until the context is destroyed. No toolkit context
// may be current until the result is taken: the toolkit's allocator counts every allocation in
// the current context.
std::future<BuiltAtlas> build_fonts_async();

// The baked font of that family and face closest to the size in the atlas of the current context
// (the regular face when that face was not built, the toolkit's default font when build_fonts
// never ran for it).
ImFont* font(Family family, float size, Face face = Face::Regular);

// Pushes font(family, size, face) for its lifetime.
class ScopedFont {
  public:
    explicit ScopedFont(float size, Family family = Family::Proportional,
                        Face face = Face::Regular);
    ~ScopedFont();
    ScopedFont(const ScopedFont&) = delete;
    ScopedFont& operator=(const ScopedFont&) = delete;
};

// The emoji of the texts that have colour glyphs, ascending; the private-use code point of the
// i-th one is kFirstPrivateUse + i. A Basic Multilingual Plane emoji keeps its text glyph too and
// shows in colour only in emoji presentation: followed by U+FE0F, or with no selector when
// `emoji_by_default`; U+FE0E or no selector otherwise keeps the text glyph. Supplementary-plane
// emoji are always drawn in colour (the toolkit cannot hold their text glyphs).
struct MappedEmoji {
    char32_t code_point;
    bool emoji_by_default;
};
inline constexpr char32_t kFirstPrivateUse = 0xE000;
std::span<const MappedEmoji> mapped_emoji();
std::optional<char32_t> private_use_for(char32_t emoji);

// How emoji in emoji presentation are drawn: in their own colours, or tinted, as a monochrome
// glyph in the text colour. A tinted Basic Multilingual Plane emoji is its text glyph; a tinted
// supplementary-plane one is the private-use character kFirstTintedPrivateUse + i of the i-th
// emoji (its colour glyph again when no monochrome font has it).
enum class EmojiLook { Colour, Tinted };
inline constexpr char32_t kFirstTintedPrivateUse = 0xE100;
std::optional<char32_t> tinted_private_use_for(char32_t emoji);

// The display form of a UTF-8 text: emoji in emoji presentation become their private-use
// characters (or, tinted, see EmojiLook), other supplementary-plane characters U+FFFD, and the
// variation selectors U+FE0E / U+FE0F and the zero-width joiner are dropped. Invalid UTF-8 bytes
// become U+FFFD. Everything else is copied.
std::string to_display(std::string_view text, EmojiLook look = EmojiLook::Colour);
// True when to_display would change the text.
bool needs_display_mapping(std::string_view text, EmojiLook look = EmojiLook::Colour);

// to_display for one toolkit call: borrows the text when nothing changes and it is terminated.
class DisplayText {
  public:
    explicit DisplayText(const char* text, EmojiLook look = EmojiLook::Colour);
    explicit DisplayText(const std::string& text, EmojiLook look = EmojiLook::Colour);
    explicit DisplayText(std::string_view text, EmojiLook look = EmojiLook::Colour);
    DisplayText(const DisplayText&) = delete;
    DisplayText& operator=(const DisplayText&) = delete;
    const char* c_str() const { return data_; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }

  private:
    void init(std::string_view text, bool terminated, EmojiLook look);
    std::string owned_;
    const char* data_ = "";
    std::size_t size_ = 0;
};

}  // namespace kestrin_core::gui::fonts
