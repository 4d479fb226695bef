#include "gui/fonts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>

#include "core/log.hpp"

namespace kestrin_core::gui::fonts {

constexpr std::string_view kLogTarget = "kestrin_core::gui::fonts";

namespace {

namespace fs = std::filesystem;

// Every text size the views ask for; the large proportional ones are icon labels.
constexpr std::array<float, 14> kProportionalSizes = {9,  10, 11, 12, 13, 14, 15,
                                                      16, 18, 20, 22, 24, 40, 56};
constexpr std::array<float, 8> kMonospaceSizes = {9, 10, 11, 12, 13, 14, 16, 32};
// Above this size only ASCII, Latin-1 and the symbols are baked, to keep the atlas small.
constexpr float kFullRangeMaxSize = 24.0f;

// Supplementary-plane emoji used by the texts, ascending (binary searched).
constexpr std::array<char32_t, 36> kEmoji = {
    0x1F30D,  // 🌍
    0x1F310,  // 🌐
    0x1F3A4,  // 🎤
    0x1F3A8,  // 🎨
    0x1F3AF,  // 🎯
    0x1F464,  // 👤
    0x1F4BE,  // 💾
    0x1F4C1,  // 📁
    0x1F4C2,  // 📂
    0x1F4C4,  // 📄
    0x1F4C8,  // 📈
    0x1F4CA,  // 📊
    0x1F4CB,  // 📋
    0x1F4CD,  // 📍
    0x1F4CF,  // 📏
    0x1F4E1,  // 📡
    0x1F4E5,  // 📥
    0x1F4F1,  // 📱
    0x1F4F6,  // 📶
    0x1F4F7,  // 📷
    0x1F500,  // 🔀
    0x1F504,  // 🔄
    0x1F50D,  // 🔍
    0x1F527,  // 🔧
    0x1F52C,  // 🔬
    0x1F5BC,  // 🖼
    0x1F5C2,  // 🗂
    0x1F5C4,  // 🗄
    0x1F5D1,  // 🗑
    0x1F5FA,  // 🗺
    0x1F680,  // 🚀
    0x1F6F0,  // 🛰
    0x1F7E0,  // 🟠
    0x1F7E1,  // 🟡
    0x1F7E2,  // 🟢
    0x1F9ED,  // 🧭
};

// Symbols of the texts outside Latin and Greek; baked at every size.
constexpr const char* kSymbolText = "°²µ·¹×÷Σπσᵀ•…⁵⁻ℹ←→↑↓−√≈≠≤≥⌊⌋⌨⏱⏳▶▼◀▲○●☀☾⚙⚠⚪✅✓✔✕✗❌❓➕■□▪▫◆◇★☆✨⭐⚡";

const ImWchar kTextRanges[] = {
    0x0020, 0x024F,  // Latin, Latin-1, Latin Extended-A/B
    0x0370, 0x03FF,  // Greek
    0x0400, 0x04FF,  // Cyrillic
    0x2010, 0x205E,  // general punctuation
    0x2070, 0x209F,  // super- and subscripts
    0x20A0, 0x20BF,  // currency
    0x2190, 0x21FF,  // arrows
    0xFFFD, 0xFFFD,  // replacement character
    0,
};
const ImWchar kSmallRanges[] = {0x0020, 0x00FF, 0xFFFD, 0xFFFD, 0};

struct BakedFont {
    float size;
    ImFont* font;
};

struct FontTable {
    const ImFontAtlas* atlas = nullptr;
    std::vector<BakedFont> proportional;
    std::vector<BakedFont> monospace;
};

// Written by build_fonts before frames run, read by font() on the UI thread.
std::mutex g_tables_mutex;
std::vector<FontTable> g_tables;

const fs::path kFontDirs[] = {
    "/usr/share/fonts/truetype/dejavu",
    "/usr/share/fonts/truetype/ancient-scripts",
    "/usr/share/fonts/truetype/noto",
    "/usr/share/fonts/truetype",
    "/usr/share/fonts/TTF",
    "/usr/share/fonts/noto",
    "/usr/share/fonts",
    "/usr/local/share/fonts",
    "/Library/Fonts",
    "/System/Library/Fonts/Supplemental",
    "/System/Library/Fonts",
};

fs::path find_font(std::initializer_list<const char*> names) {
    for (const fs::path& dir : kFontDirs) {
        for (const char* name : names) {
            std::error_code ec;
            fs::path candidate = dir / name;
            if (fs::is_regular_file(candidate, ec)) {
                return candidate;
            }
        }
    }
    return {};
}

// ---- UTF-8 -------------------------------------------------------------------------------

// Decodes one character at text[i]; returns its length (1 for an invalid byte, with cp = FFFD).
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= text.size()) {
            return -1;
        }
        const auto b = static_cast<unsigned char>(text[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        int c1 = cont(1);
        if (c1 >= 0) {
            cp = (char32_t(b0 & 0x1F) << 6) | char32_t(c1);
            return 2;
        }
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        int c1 = cont(1);
        int c2 = c1 >= 0 ? cont(2) : -1;
        if (c2 >= 0) {
            cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(c1) << 6) | char32_t(c2);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                return 3;
            }
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        int c1 = cont(1);
        int c2 = c1 >= 0 ? cont(2) : -1;
        int c3 = c2 >= 0 ? cont(3) : -1;
        if (c3 >= 0) {
            cp = (char32_t(b0 & 0x07) << 18) | (char32_t(c1) << 12) | (char32_t(c2) << 6) |
                 char32_t(c3);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                return 4;
            }
        }
    }
    cp = 0xFFFD;
    return 1;
}

void encode_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool dropped(char32_t cp) {
    return cp == 0xFE0E || cp == 0xFE0F || cp == 0x200D;
}

// ---- emoji rasterising ---------------------------------------------------------------------

// One source glyph: straight RGBA (colour) or white with coverage alpha (monochrome).
struct SourceGlyph {
    int width = 0;
    int height = 0;
    bool colored = false;
    std::vector<uint8_t> rgba;
};

class FreeTypeLib {
  public:
    FreeTypeLib() { ok_ = FT_Init_FreeType(&lib_) == 0; }
    ~FreeTypeLib() {
        if (ok_) {
            FT_Done_FreeType(lib_);
        }
    }
    FreeTypeLib(const FreeTypeLib&) = delete;
    FreeTypeLib& operator=(const FreeTypeLib&) = delete;
    bool ok() const { return ok_; }
    FT_Library get() const { return lib_; }

  private:
    FT_Library lib_ = nullptr;
    bool ok_ = false;
};

class Face {
  public:
    Face(FT_Library lib, const fs::path& path) {
        if (!path.empty()) {
            ok_ = FT_New_Face(lib, path.c_str(), 0, &face_) == 0;
        }
    }
    ~Face() {
        if (ok_) {
            FT_Done_Face(face_);
        }
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    bool ok() const { return ok_; }
    FT_Face get() const { return face_; }

  private:
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

// The colour bitmap of the font's first fixed strike (CBDT), unpremultiplied.
std::optional<SourceGlyph> load_color_glyph(FT_Face face, char32_t cp) {
    if (face->num_fixed_sizes < 1 || FT_Select_Size(face, 0) != 0) {
        return std::nullopt;
    }
    if (FT_Get_Char_Index(face, cp) == 0 || FT_Load_Char(face, cp, FT_LOAD_COLOR) != 0) {
        return std::nullopt;
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) {
        return std::nullopt;
    }
    SourceGlyph g;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.colored = true;
    g.rgba.resize(static_cast<std::size_t>(g.width) * g.height * 4);
    for (int y = 0; y < g.height; ++y) {
        const uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
            // FreeType gives premultiplied BGRA; keep it premultiplied until after scaling.
            uint8_t* dst = &g.rgba[(static_cast<std::size_t>(y) * g.width + x) * 4];
            dst[0] = row[x * 4 + 2];
            dst[1] = row[x * 4 + 1];
            dst[2] = row[x * 4 + 0];
            dst[3] = row[x * 4 + 3];
        }
    }
    return g;
}

// A monochrome outline glyph rendered at the pixel height, white with coverage as alpha.
std::optional<SourceGlyph> load_mono_glyph(FT_Face face, char32_t cp, int px) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)) != 0) {
        return std::nullopt;
    }
    if (FT_Get_Char_Index(face, cp) == 0 || FT_Load_Char(face, cp, FT_LOAD_RENDER) != 0) {
        return std::nullopt;
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) {
        return std::nullopt;
    }
    SourceGlyph g;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.rgba.resize(static_cast<std::size_t>(g.width) * g.height * 4);
    for (int y = 0; y < g.height; ++y) {
        const uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
            uint8_t* dst = &g.rgba[(static_cast<std::size_t>(y) * g.width + x) * 4];
            // Premultiplied white: colour equals alpha.
            dst[0] = dst[1] = dst[2] = dst[3] = row[x];
        }
    }
    return g;
}

// Area-averaged resampling of a premultiplied image into w × h, written unpremultiplied
// (the atlas blends straight alpha).
void resample_into(const SourceGlyph& src, int w, int h, uint8_t* atlas, int atlas_width, int ox,
                   int oy) {
    const double sx = static_cast<double>(src.width) / w;
    const double sy = static_cast<double>(src.height) / h;
    for (int y = 0; y < h; ++y) {
        const double y0 = y * sy;
        const double y1 = (y + 1) * sy;
        for (int x = 0; x < w; ++x) {
            const double x0 = x * sx;
            const double x1 = (x + 1) * sx;
            double acc[4] = {0, 0, 0, 0};
            double area = 0;
            for (int yy = static_cast<int>(y0); yy < std::min<int>(src.height, std::ceil(y1));
                 ++yy) {
                const double wy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
                for (int xx = static_cast<int>(x0); xx < std::min<int>(src.width, std::ceil(x1));
                     ++xx) {
                    const double wx = std::min<double>(xx + 1, x1) - std::max<double>(xx, x0);
                    const double wgt = wx * wy;
                    const uint8_t* p =
                        &src.rgba[(static_cast<std::size_t>(yy) * src.width + xx) * 4];
                    for (int k = 0; k < 4; ++k) {
                        acc[k] += p[k] * wgt;
                    }
                    area += wgt;
                }
            }
            uint8_t* dst = atlas + (static_cast<std::size_t>(oy + y) * atlas_width + (ox + x)) * 4;
            if (area <= 0 || acc[3] <= 0) {
                dst[0] = dst[1] = dst[2] = 255;
                dst[3] = 0;
                continue;
            }
            const double alpha = acc[3] / area;
            for (int k = 0; k < 3; ++k) {
                dst[k] = static_cast<uint8_t>(std::clamp(acc[k] / acc[3] * 255.0, 0.0, 255.0));
            }
            dst[3] = static_cast<uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
        }
    }
}

struct PendingGlyph {
    int rect_id;
    ImFont* font;
    char32_t pua;
    std::size_t emoji_index;
    int width;
    int height;
};

void add_family(ImFontAtlas* atlas, const FontPaths& paths, Family family, bool has_symbols,
                const ImWchar* symbol_ranges, std::vector<BakedFont>& out) {
    const fs::path& main_path = family == Family::Proportional ? paths.sans : paths.mono;
    // The atlas's first font is the toolkit's default (window titles, plain widgets): the default
    // text size goes first.
    std::vector<float> sizes(baked_sizes(family).begin(), baked_sizes(family).end());
    std::stable_partition(sizes.begin(), sizes.end(), [](float s) { return s == kDefaultSize; });
    for (float size : sizes) {
        ImFontConfig cfg;
        cfg.OversampleH = 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        std::snprintf(cfg.Name, sizeof(cfg.Name), "%s %.0f",
                      family == Family::Proportional ? "DejaVu Sans" : "DejaVu Sans Mono",
                      static_cast<double>(size));
        const ImWchar* ranges = size <= kFullRangeMaxSize ? kTextRanges : kSmallRanges;
        ImFont* f = atlas->AddFontFromFileTTF(main_path.c_str(), size, &cfg, ranges);
        // Main-font symbols come first; Symbola fills what DejaVu lacks.
        ImFontConfig sym;
        sym.MergeMode = true;
        sym.OversampleH = 1;
        sym.OversampleV = 1;
        sym.PixelSnapH = true;
        atlas->AddFontFromFileTTF(main_path.c_str(), size, &sym, symbol_ranges);
        if (has_symbols) {
            atlas->AddFontFromFileTTF(paths.symbols.c_str(), size, &sym, symbol_ranges);
        }
        out.push_back(BakedFont{size, f});
    }
}

}  // namespace

std::span<const float> baked_sizes(Family family) {
    if (family == Family::Proportional) {
        return kProportionalSizes;
    }
    return kMonospaceSizes;
}

FontPaths find_system_fonts() {
    FontPaths p;
    p.sans = find_font({"DejaVuSans.ttf"});
    p.mono = find_font({"DejaVuSansMono.ttf"});
    p.symbols = find_font({"Symbola_hint.ttf", "Symbola.ttf", "symbola.ttf"});
    p.color_emoji = find_font({"NotoColorEmoji.ttf"});
    return p;
}

Result<void, std::string> build_fonts(ImFontAtlas* atlas, const FontPaths& paths) {
    std::error_code ec;
    if (paths.sans.empty() || !fs::is_regular_file(paths.sans, ec)) {
        return err(fmt::format("Proportional font not found: {:?}", paths.sans.string()));
    }
    if (paths.mono.empty() || !fs::is_regular_file(paths.mono, ec)) {
        return err(fmt::format("Monospace font not found: {:?}", paths.mono.string()));
    }
    const bool has_symbols = !paths.symbols.empty() && fs::is_regular_file(paths.symbols, ec);
    if (!has_symbols) {
        KLOG_WARN("Symbol font not found; some symbols will show as boxes");
    }

    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    atlas->TexDesiredWidth = 4096;

    // The ranges must outlive the atlas build: kept in a static vector.
    static std::vector<ImWchar> symbol_ranges;
    if (symbol_ranges.empty()) {
        ImFontGlyphRangesBuilder builder;
        builder.AddText(kSymbolText);
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        symbol_ranges.assign(built.begin(), built.end());
    }

    FontTable table;
    table.atlas = atlas;
    add_family(atlas, paths, Family::Proportional, has_symbols, symbol_ranges.data(),
               table.proportional);
    add_family(atlas, paths, Family::Monospace, has_symbols, symbol_ranges.data(), table.monospace);

    // Emoji glyph rectangles: one per emoji and font, the glyph as tall as the line.
    FreeTypeLib lib;
    std::optional<Face> color_face;
    std::optional<Face> mono_face;
    std::vector<std::optional<SourceGlyph>> color_sources(kEmoji.size());
    if (lib.ok()) {
        color_face.emplace(lib.get(), paths.color_emoji);
        mono_face.emplace(lib.get(), has_symbols ? paths.symbols : fs::path());
        if (color_face->ok()) {
            for (std::size_t i = 0; i < kEmoji.size(); ++i) {
                color_sources[i] = load_color_glyph(color_face->get(), kEmoji[i]);
            }
        }
    }

    std::vector<PendingGlyph> pending;
    auto add_rects = [&](const std::vector<BakedFont>& fonts) {
        for (const BakedFont& bf : fonts) {
            const int h = static_cast<int>(std::lround(bf.size));
            for (std::size_t i = 0; i < kEmoji.size(); ++i) {
                int w = h;
                if (color_sources[i]) {
                    w = std::max(1, static_cast<int>(std::lround(static_cast<double>(h) *
                                                                 color_sources[i]->width /
                                                                 color_sources[i]->height)));
                } else if (!mono_face || !mono_face->ok()) {
                    continue;
                }
                const char32_t pua = kFirstPrivateUse + static_cast<char32_t>(i);
                const int id =
                    atlas->AddCustomRectFontGlyph(bf.font, static_cast<ImWchar>(pua), w, h,
                                                  static_cast<float>(w + 1), ImVec2(0.5f, 0.0f));
                pending.push_back(PendingGlyph{id, bf.font, pua, i, w, h});
            }
        }
    };
    add_rects(table.proportional);
    add_rects(table.monospace);

    if (!atlas->Build()) {
        atlas->Clear();
        return err(std::string("Failed to build the font atlas"));
    }

    unsigned char* pixels = nullptr;
    int tex_w = 0;
    int tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    std::size_t drawn = 0;
    for (const PendingGlyph& pg : pending) {
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(pg.rect_id);
        std::optional<SourceGlyph> mono;
        const SourceGlyph* src = nullptr;
        if (color_sources[pg.emoji_index]) {
            src = &*color_sources[pg.emoji_index];
        } else if (mono_face && mono_face->ok()) {
            mono = load_mono_glyph(mono_face->get(), kEmoji[pg.emoji_index], pg.height);
            if (mono) {
                src = &*mono;
            }
        }
        if (src == nullptr) {
            continue;
        }
        if (src->colored) {
            resample_into(*src, pg.width, pg.height, pixels, tex_w, rect->X, rect->Y);
        } else {
            // Monochrome: centre the rendered glyph in the rectangle without scaling.
            for (int y = 0; y < pg.height; ++y) {
                for (int x = 0; x < pg.width; ++x) {
                    uint8_t* dst =
                        pixels + (static_cast<std::size_t>(rect->Y + y) * tex_w + rect->X + x) * 4;
                    dst[0] = dst[1] = dst[2] = 255;
                    dst[3] = 0;
                }
            }
            const int ox = std::max(0, (pg.width - src->width) / 2);
            const int oy = std::max(0, (pg.height - src->height) / 2);
            for (int y = 0; y < std::min(src->height, pg.height); ++y) {
                for (int x = 0; x < std::min(src->width, pg.width); ++x) {
                    uint8_t* dst =
                        pixels +
                        (static_cast<std::size_t>(rect->Y + oy + y) * tex_w + rect->X + ox + x) * 4;
                    dst[3] = src->rgba[(static_cast<std::size_t>(y) * src->width + x) * 4 + 3];
                }
            }
        }
        // Colour glyphs ignore the text colour's tint (they keep the text's alpha).
        for (ImFontGlyph& g : pg.font->Glyphs) {
            if (g.Codepoint == pg.pua) {
                g.Colored = src->colored ? 1 : 0;
                g.Visible = 1;
                break;
            }
        }
        ++drawn;
    }
    KLOG_DEBUG("Font atlas {}x{} px, {} emoji glyphs", tex_w, tex_h, drawn);
    if (!pending.empty() && drawn == 0) {
        KLOG_WARN("No emoji font found; emoji will show as boxes");
    }

    std::lock_guard lock(g_tables_mutex);
    std::erase_if(g_tables, [&](const FontTable& t) { return t.atlas == atlas; });
    g_tables.push_back(std::move(table));
    return {};
}

ImFont* font(Family family, float size) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    if (ctx == nullptr) {
        return nullptr;
    }
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    std::lock_guard lock(g_tables_mutex);
    for (const FontTable& t : g_tables) {
        if (t.atlas != atlas) {
            continue;
        }
        const auto& list = family == Family::Proportional ? t.proportional : t.monospace;
        const BakedFont* best = nullptr;
        for (const BakedFont& bf : list) {
            if (best == nullptr || std::fabs(bf.size - size) < std::fabs(best->size - size)) {
                best = &bf;
            }
        }
        if (best != nullptr) {
            return best->font;
        }
    }
    return ImGui::GetFont();
}

ScopedFont::ScopedFont(float size, Family family) {
    ImGui::PushFont(font(family, size));
}
ScopedFont::~ScopedFont() {
    ImGui::PopFont();
}

std::span<const char32_t> mapped_emoji() {
    return kEmoji;
}

std::optional<char32_t> private_use_for(char32_t emoji) {
    auto it = std::lower_bound(kEmoji.begin(), kEmoji.end(), emoji);
    if (it == kEmoji.end() || *it != emoji) {
        return std::nullopt;
    }
    return kFirstPrivateUse + static_cast<char32_t>(it - kEmoji.begin());
}

bool needs_display_mapping(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            continue;
        }
        // Any 4-byte sequence, invalid byte, U+FE0E/U+FE0F or U+200D needs the slow path.
        char32_t cp = 0;
        const std::size_t n = decode_utf8(text, i, cp);
        if (n == 4 || cp == 0xFFFD || dropped(cp)) {
            return true;
        }
        i += n - 1;
    }
    return false;
}

std::string to_display(std::string_view text) {
    if (!needs_display_mapping(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = decode_utf8(text, i, cp);
        if (n == 4) {
            encode_utf8(private_use_for(cp).value_or(0xFFFD), out);
        } else if (!dropped(cp)) {
            if (n == 1 && cp == 0xFFFD) {
                encode_utf8(0xFFFD, out);
            } else {
                out.append(text.substr(i, n));
            }
        }
        i += n;
    }
    return out;
}

DisplayText::DisplayText(const char* text) {
    init(text != nullptr ? text : "", true);
}
DisplayText::DisplayText(const std::string& text) {
    init(text, true);
}
DisplayText::DisplayText(std::string_view text) {
    init(text, false);
}

void DisplayText::init(std::string_view text, bool terminated) {
    if (terminated && !needs_display_mapping(text)) {
        data_ = text.data();
        size_ = text.size();
        return;
    }
    owned_ = to_display(text);
    data_ = owned_.c_str();
    size_ = owned_.size();
}

}  // namespace kestrin_core::gui::fonts
