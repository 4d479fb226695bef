#include "gui/fonts.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include "core/log.hpp"
#include "core/utf8.hpp"

namespace kestrin_core::gui::fonts {

constexpr std::string_view kLogTarget = "kestrin_core::gui::fonts";

namespace {

namespace fs = std::filesystem;

// Every text size the views ask for; the large proportional ones are icon labels.
constexpr std::array<float, 14> kProportionalSizes = {9,  10, 11, 12, 13, 14, 15,
                                                      16, 18, 20, 22, 24, 40, 56};
constexpr std::array<float, 8> kMonospaceSizes = {9, 10, 11, 12, 13, 14, 16, 32};
// The sizes of the strong and bold texts (headings, titles, labels of cards and buttons), of the
// strong monospace ones (the step badges, the setup percentage) and of the italic ones (the
// empty-state hint, the image path).
constexpr std::array<float, 9> kBoldSizes = {11, 12, 13, 14, 16, 18, 20, 22, 24};
constexpr std::array<float, 2> kMonospaceBoldSizes = {14, 32};
constexpr std::array<float, 2> kItalicSizes = {11, 13};
// The bold and oblique faces hold ASCII, Latin-1 and the symbols only, which keeps them from
// slowing the start: a text with a letter they lack (a file name in another script) is drawn in
// the regular face, which has every range (see ui's labels).
// Above this size only ASCII, Latin-1 and the symbols are baked, to keep the atlas small.
constexpr float kFullRangeMaxSize = 24.0f;

// The emoji of the texts, ascending (binary searched). The Basic Multilingual Plane ones have a
// text glyph too: they show in colour only in emoji presentation (U+FE0F, or no selector when
// emoji is their default), otherwise with their text glyph, tinted like the text around them.
constexpr std::array<MappedEmoji, 49> kEmoji = {{
    {0x2139, false},   // ℹ
    {0x2328, false},   // ⌨
    {0x23F3, true},    // ⏳
    {0x2699, false},   // ⚙
    {0x26A0, false},   // ⚠
    {0x26A1, true},    // ⚡
    {0x26AA, true},    // ⚪
    {0x2705, true},    // ✅
    {0x2728, true},    // ✨
    {0x274C, true},    // ❌
    {0x2753, true},    // ❓
    {0x2795, true},    // ➕
    {0x2B50, true},    // ⭐
    {0x1F30D, true},   // 🌍
    {0x1F310, true},   // 🌐
    {0x1F3A4, true},   // 🎤
    {0x1F3A8, true},   // 🎨
    {0x1F3AF, true},   // 🎯
    {0x1F464, true},   // 👤
    {0x1F4BE, true},   // 💾
    {0x1F4C1, true},   // 📁
    {0x1F4C2, true},   // 📂
    {0x1F4C4, true},   // 📄
    {0x1F4C8, true},   // 📈
    {0x1F4CA, true},   // 📊
    {0x1F4CB, true},   // 📋
    {0x1F4CD, true},   // 📍
    {0x1F4CF, true},   // 📏
    {0x1F4E1, true},   // 📡
    {0x1F4E5, true},   // 📥
    {0x1F4F1, true},   // 📱
    {0x1F4F6, true},   // 📶
    {0x1F4F7, true},   // 📷
    {0x1F500, true},   // 🔀
    {0x1F504, true},   // 🔄
    {0x1F50D, true},   // 🔍
    {0x1F527, true},   // 🔧
    {0x1F52C, true},   // 🔬
    {0x1F5BC, false},  // 🖼
    {0x1F5C2, false},  // 🗂
    {0x1F5C4, false},  // 🗄
    {0x1F5D1, false},  // 🗑
    {0x1F5FA, false},  // 🗺
    {0x1F680, true},   // 🚀
    {0x1F6F0, false},  // 🛰
    {0x1F7E0, true},   // 🟠
    {0x1F7E1, true},   // 🟡
    {0x1F7E2, true},   // 🟢
    {0x1F9ED, true},   // 🧭
}};

const MappedEmoji* find_emoji(char32_t cp) {
    auto it = std::lower_bound(kEmoji.begin(), kEmoji.end(), cp,
                               [](const MappedEmoji& e, char32_t c) { return e.code_point < c; });
    return it != kEmoji.end() && it->code_point == cp ? &*it : nullptr;
}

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
    // Indexed by family, then face.
    std::array<std::array<std::vector<BakedFont>, 3>, 2> fonts;
    std::vector<BakedFont>& list(Family family, Face face) {
        return fonts[static_cast<std::size_t>(family)][static_cast<std::size_t>(face)];
    }
    const std::vector<BakedFont>& list(Family family, Face face) const {
        return fonts[static_cast<std::size_t>(family)][static_cast<std::size_t>(face)];
    }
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

class FtFace {
  public:
    FtFace(FT_Library lib, const fs::path& path) {
        if (!path.empty()) {
            ok_ = FT_New_Face(lib, path.c_str(), 0, &face_) == 0;
        }
    }
    ~FtFace() {
        if (ok_) {
            FT_Done_Face(face_);
        }
    }
    FtFace(const FtFace&) = delete;
    FtFace& operator=(const FtFace&) = delete;
    bool ok() const { return ok_; }
    FT_Face get() const { return face_; }

  private:
    FT_Face face_ = nullptr;
    bool ok_ = false;
};

// Loads the character from the font's first fixed strike (where the colour bitmaps are) into the
// face's glyph slot; false when the font has no strike or no glyph for it.
bool load_from_strike(FT_Face face, char32_t cp, FT_Int32 flags) {
    return face->num_fixed_sizes >= 1 && FT_Select_Size(face, 0) == 0 &&
           FT_Get_Char_Index(face, cp) != 0 && FT_Load_Char(face, cp, flags) == 0;
}

// The size in pixels of the colour bitmap of the font's first fixed strike, read from its
// metrics without decoding the image.
std::optional<std::pair<int, int>> color_glyph_size(FT_Face face, char32_t cp) {
    if (!load_from_strike(face, cp, FT_LOAD_COLOR | FT_LOAD_BITMAP_METRICS_ONLY)) {
        return std::nullopt;
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.width == 0 || bm.rows == 0) {
        return std::nullopt;
    }
    return std::pair<int, int>(static_cast<int>(bm.width), static_cast<int>(bm.rows));
}

// The colour bitmap of the font's first fixed strike (CBDT), premultiplied.
std::optional<SourceGlyph> load_color_glyph(FT_Face face, char32_t cp) {
    if (!load_from_strike(face, cp, FT_LOAD_COLOR)) {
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

// A premultiplied glyph at half its size, each pixel the mean of four: scaling from it to a
// line height at most its height gives the same area average for a quarter of the reads.
SourceGlyph halved(const SourceGlyph& src) {
    SourceGlyph out;
    out.width = src.width / 2;
    out.height = src.height / 2;
    out.colored = src.colored;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](int sx, int sy) {
                    return static_cast<int>(
                        src.rgba[(static_cast<std::size_t>(sy) * src.width + sx) * 4 + c]);
                };
                const int sum = at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                at(2 * x + 1, 2 * y + 1);
                out.rgba[(static_cast<std::size_t>(y) * out.width + x) * 4 + c] =
                    static_cast<uint8_t>((sum + 2) / 4);
            }
        }
    }
    return out;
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

// One axis of an area-averaged resampling: which source pixels cover each output pixel, and
// by how much (a fraction of a source pixel).
struct Tap {
    int source;
    float weight;
};
struct AxisTaps {
    std::vector<int> first;  // output i uses taps[first[i] .. first[i + 1])
    std::vector<Tap> taps;
    std::vector<float> total;  // the sum of output i's weights
};

AxisTaps axis_taps(int source_size, int size) {
    AxisTaps t;
    const double scale = static_cast<double>(source_size) / size;
    t.first.reserve(static_cast<std::size_t>(size) + 1);
    t.total.reserve(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        t.first.push_back(static_cast<int>(t.taps.size()));
        const double lo = i * scale;
        const double hi = std::min<double>(source_size, (i + 1) * scale);
        float sum = 0;
        for (int s = static_cast<int>(lo); s < source_size && s < hi; ++s) {
            const auto wgt =
                static_cast<float>(std::min<double>(s + 1, hi) - std::max<double>(s, lo));
            if (wgt > 0) {
                t.taps.push_back(Tap{s, wgt});
                sum += wgt;
            }
        }
        t.total.push_back(sum);
    }
    t.first.push_back(static_cast<int>(t.taps.size()));
    return t;
}

// Area-averaged resampling of a premultiplied image into w × h, written unpremultiplied
// (the atlas blends straight alpha). Rows first, then columns: each source pixel is read once.
void resample_into(const SourceGlyph& src, int w, int h, uint8_t* atlas, int atlas_width, int ox,
                   int oy) {
    const AxisTaps across = axis_taps(src.width, w);
    const AxisTaps down = axis_taps(src.height, h);
    // Every source row reduced to w pixels.
    std::vector<float> rows(static_cast<std::size_t>(src.height) * w * 4, 0.0f);
    for (int sy = 0; sy < src.height; ++sy) {
        const uint8_t* in = &src.rgba[static_cast<std::size_t>(sy) * src.width * 4];
        float* out = &rows[static_cast<std::size_t>(sy) * w * 4];
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = across.first[x]; k < across.first[x + 1]; ++k) {
                const Tap& t = across.taps[k];
                const uint8_t* p = in + static_cast<std::size_t>(t.source) * 4;
                for (int c = 0; c < 4; ++c) {
                    acc[c] += p[c] * t.weight;
                }
            }
            for (int c = 0; c < 4; ++c) {
                out[x * 4 + c] = acc[c];
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (int k = down.first[y]; k < down.first[y + 1]; ++k) {
                const Tap& t = down.taps[k];
                const float* p = &rows[(static_cast<std::size_t>(t.source) * w + x) * 4];
                for (int c = 0; c < 4; ++c) {
                    acc[c] += p[c] * t.weight;
                }
            }
            const float area = across.total[x] * down.total[y];
            uint8_t* dst = atlas + (static_cast<std::size_t>(oy + y) * atlas_width + (ox + x)) * 4;
            if (area <= 0 || acc[3] <= 0) {
                dst[0] = dst[1] = dst[2] = 255;
                dst[3] = 0;
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                dst[c] = static_cast<uint8_t>(std::clamp(acc[c] / acc[3] * 255.0f, 0.0f, 255.0f));
            }
            dst[3] = static_cast<uint8_t>(std::clamp(std::lround(acc[3] / area), 0L, 255L));
        }
    }
}

// A monochrome glyph centred in its rectangle without scaling.
void copy_centred(const SourceGlyph& src, int w, int h, uint8_t* atlas, int atlas_width, int ox,
                  int oy) {
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* dst = atlas + (static_cast<std::size_t>(oy + y) * atlas_width + ox + x) * 4;
            dst[0] = dst[1] = dst[2] = 255;
            dst[3] = 0;
        }
    }
    const int dx = std::max(0, (w - src.width) / 2);
    const int dy = std::max(0, (h - src.height) / 2);
    for (int y = 0; y < std::min(src.height, h); ++y) {
        for (int x = 0; x < std::min(src.width, w); ++x) {
            uint8_t* dst =
                atlas + (static_cast<std::size_t>(oy + dy + y) * atlas_width + ox + dx + x) * 4;
            dst[3] = src.rgba[(static_cast<std::size_t>(y) * src.width + x) * 4 + 3];
        }
    }
}

// A font file read once for every size that uses it. The atlas frees the data with its first
// font; the other sizes point at the same bytes (the toolkit would copy the file for each).
class FontBlob {
  public:
    explicit FontBlob(const fs::path& path) {
        std::size_t size = 0;
        data_ = ImFileLoadToMemory(path.c_str(), "rb", &size);
        if (data_ != nullptr && (size == 0 || size > static_cast<std::size_t>(INT32_MAX))) {
            IM_FREE(data_);
            data_ = nullptr;
        }
        size_ = static_cast<int>(size);
    }
    ~FontBlob() {
        if (data_ != nullptr && !handed_over_) {
            IM_FREE(data_);
        }
    }
    FontBlob(const FontBlob&) = delete;
    FontBlob& operator=(const FontBlob&) = delete;
    bool ok() const { return data_ != nullptr; }

    ImFont* add(ImFontAtlas* atlas, float size, const ImFontConfig& cfg, const ImWchar* ranges) {
        ImFontConfig c = cfg;
        c.FontDataOwnedByAtlas = true;  // no copy
        ImFont* f = atlas->AddFontFromMemoryTTF(data_, size_, size, &c, ranges);
        if (f != nullptr && !atlas->ConfigData.empty() &&
            atlas->ConfigData.back().FontData == data_) {
            atlas->ConfigData.back().FontDataOwnedByAtlas = !handed_over_;
            handed_over_ = true;
        }
        return f;
    }

  private:
    void* data_ = nullptr;
    int size_ = 0;
    bool handed_over_ = false;
};

ImFontConfig glyph_config(bool merge) {
    ImFontConfig cfg;
    cfg.MergeMode = merge;
    cfg.OversampleH = 1;
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    return cfg;
}

const char* face_name(Family family, Face face) {
    const bool mono = family == Family::Monospace;
    switch (face) {
        case Face::Bold:
            return mono ? "DejaVu Sans Mono Bold" : "DejaVu Sans Bold";
        case Face::Italic:
            return mono ? "DejaVu Sans Mono Oblique" : "DejaVu Sans Oblique";
        case Face::Regular:
            break;
    }
    return mono ? "DejaVu Sans Mono" : "DejaVu Sans";
}

// Whether the font gets every range of the texts or only ASCII and Latin-1 (and the symbols).
bool wide_ranges(Face face, float size) {
    return face == Face::Regular && size <= kFullRangeMaxSize;
}

void add_family(ImFontAtlas* atlas, Family family, Face face, FontBlob& main_font,
                FontBlob* symbols, const ImWchar* symbol_ranges, std::vector<BakedFont>& out) {
    // The atlas's first font is the toolkit's default (window titles, plain widgets): the default
    // text size goes first.
    std::vector<float> sizes(baked_sizes(family, face).begin(), baked_sizes(family, face).end());
    std::stable_partition(sizes.begin(), sizes.end(), [](float s) { return s == kDefaultSize; });
    for (float size : sizes) {
        ImFontConfig cfg = glyph_config(false);
        std::snprintf(cfg.Name, sizeof(cfg.Name), "%s %.0f", face_name(family, face),
                      static_cast<double>(size));
        const ImWchar* ranges = wide_ranges(face, size) ? kTextRanges : kSmallRanges;
        ImFont* f = main_font.add(atlas, size, cfg, ranges);
        // Main-font symbols come first; Symbola fills what DejaVu lacks.
        const ImFontConfig sym = glyph_config(true);
        main_font.add(atlas, size, sym, symbol_ranges);
        if (symbols != nullptr) {
            symbols->add(atlas, size, sym, symbol_ranges);
        }
        out.push_back(BakedFont{size, f});
    }
}

// Runs job(i) for i in [0, n) on a few threads.
template <typename Job>
void parallel_for(std::size_t n, Job job) {
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i = next++; i < n; i = next++) {
            job(i);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < std::min(threads, n); ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& t : pool) {
        t.join();
    }
}

long long ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 t0)
        .count();
}

}  // namespace

std::span<const float> baked_sizes(Family family, Face face) {
    const bool mono = family == Family::Monospace;
    switch (face) {
        case Face::Bold:
            return mono ? std::span<const float>(kMonospaceBoldSizes) : kBoldSizes;
        case Face::Italic:
            return mono ? std::span<const float>() : kItalicSizes;
        case Face::Regular:
            break;
    }
    return mono ? std::span<const float>(kMonospaceSizes) : kProportionalSizes;
}

FontPaths find_system_fonts() {
    FontPaths p;
    p.sans = find_font({"DejaVuSans.ttf"});
    p.mono = find_font({"DejaVuSansMono.ttf"});
    p.sans_bold = find_font({"DejaVuSans-Bold.ttf"});
    p.sans_italic = find_font({"DejaVuSans-Oblique.ttf"});
    p.mono_bold = find_font({"DejaVuSansMono-Bold.ttf"});
    p.symbols = find_font({"Symbola_hint.ttf", "Symbola.ttf", "symbola.ttf"});
    p.color_emoji = find_font({"NotoColorEmoji.ttf"});
    return p;
}

Result<void, std::string> build_fonts(ImFontAtlas* atlas, const FontPaths& paths) {
    const auto started = std::chrono::steady_clock::now();
    std::error_code ec;
    if (paths.sans.empty() || !fs::is_regular_file(paths.sans, ec)) {
        return err(fmt::format("Proportional font not found: {:?}", paths.sans.string()));
    }
    if (paths.mono.empty() || !fs::is_regular_file(paths.mono, ec)) {
        return err(fmt::format("Monospace font not found: {:?}", paths.mono.string()));
    }
    FontBlob sans(paths.sans);
    if (!sans.ok()) {
        return err(fmt::format("Proportional font not readable: {:?}", paths.sans.string()));
    }
    FontBlob mono(paths.mono);
    if (!mono.ok()) {
        return err(fmt::format("Monospace font not readable: {:?}", paths.mono.string()));
    }
    std::optional<FontBlob> symbols;
    if (!paths.symbols.empty() && fs::is_regular_file(paths.symbols, ec)) {
        symbols.emplace(paths.symbols);
        if (!symbols->ok()) {
            symbols.reset();
        }
    }
    const bool has_symbols = symbols.has_value();
    if (!has_symbols) {
        KLOG_WARN("Symbol font not found; some symbols will show as boxes");
    }

    atlas->Clear();
    atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas->FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
    // The rectangle packer scans its whole skyline for every glyph: a narrower texture packs the
    // same glyphs in a fraction of the time. Its height is what the glyphs need (no power of two),
    // so the texture is no larger than a wide one.
    atlas->TexDesiredWidth = 2048;
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

    // The ranges must outlive the atlas build; built once (the first build may run on a thread).
    static const std::vector<ImWchar> symbol_ranges = [] {
        ImFontGlyphRangesBuilder builder;
        builder.AddText(kSymbolText);
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return std::vector<ImWchar>(built.begin(), built.end());
    }();

    FontTable table;
    table.atlas = atlas;
    FontBlob* symbol_blob = has_symbols ? &*symbols : nullptr;
    add_family(atlas, Family::Proportional, Face::Regular, sans, symbol_blob, symbol_ranges.data(),
               table.list(Family::Proportional, Face::Regular));
    add_family(atlas, Family::Monospace, Face::Regular, mono, symbol_blob, symbol_ranges.data(),
               table.list(Family::Monospace, Face::Regular));
    // The extra faces: a missing file leaves its list empty, and font() falls back to regular.
    struct ExtraFace {
        Family family;
        Face face;
        const fs::path& path;
    };
    const ExtraFace extra_faces[] = {{Family::Proportional, Face::Bold, paths.sans_bold},
                                     {Family::Proportional, Face::Italic, paths.sans_italic},
                                     {Family::Monospace, Face::Bold, paths.mono_bold}};
    std::vector<std::unique_ptr<FontBlob>> extra_blobs;
    for (const ExtraFace& extra : extra_faces) {
        if (extra.path.empty() || !fs::is_regular_file(extra.path, ec)) {
            KLOG_WARN("{} not found; its texts use the regular face",
                      face_name(extra.family, extra.face));
            continue;
        }
        auto blob = std::make_unique<FontBlob>(extra.path);
        if (!blob->ok()) {
            KLOG_WARN("{} not readable: {:?}", face_name(extra.family, extra.face),
                      extra.path.string());
            continue;
        }
        add_family(atlas, extra.family, extra.face, *blob, symbol_blob, symbol_ranges.data(),
                   table.list(extra.family, extra.face));
        extra_blobs.push_back(std::move(blob));
    }

    // Every font of the atlas, and the line heights (px) its emoji glyphs are rasterised at.
    std::vector<const BakedFont*> all_fonts;
    for (const auto& by_face : table.fonts) {
        for (const auto& list : by_face) {
            for (const BakedFont& bf : list) {
                all_fonts.push_back(&bf);
            }
        }
    }
    std::vector<int> heights;
    for (const BakedFont* bf : all_fonts) {
        heights.push_back(static_cast<int>(std::lround(bf->size)));
    }
    std::sort(heights.begin(), heights.end());
    heights.erase(std::unique(heights.begin(), heights.end()), heights.end());
    auto height_index = [&](int h) {
        return static_cast<std::size_t>(std::lower_bound(heights.begin(), heights.end(), h) -
                                        heights.begin());
    };

    // Each colour emoji is decoded once from the font's largest strike and scaled down for every
    // size; the monochrome glyphs (tinted emoji, and every emoji without a colour font) are
    // rendered from Symbola once per line height. The rectangles need only the strike's metrics;
    // the images decode and render on other threads while the atlas builds.
    FreeTypeLib lib;
    std::vector<std::optional<std::pair<int, int>>> color_sizes(kEmoji.size());
    std::future<std::vector<std::optional<SourceGlyph>>> decoding;
    using MonoSources = std::vector<std::vector<std::optional<SourceGlyph>>>;
    std::future<MonoSources> rendering;
    if (lib.ok()) {
        if (FtFace color_face(lib.get(), paths.color_emoji); color_face.ok()) {
            for (std::size_t i = 0; i < kEmoji.size(); ++i) {
                color_sizes[i] = color_glyph_size(color_face.get(), kEmoji[i].code_point);
            }
            const int tallest = heights.empty() ? 0 : heights.back();
            decoding = std::async(std::launch::async, [path = paths.color_emoji, tallest] {
                std::vector<std::optional<SourceGlyph>> out(kEmoji.size());
                FreeTypeLib own_lib;
                if (own_lib.ok()) {
                    if (FtFace face(own_lib.get(), path); face.ok()) {
                        for (std::size_t i = 0; i < kEmoji.size(); ++i) {
                            out[i] = load_color_glyph(face.get(), kEmoji[i].code_point);
                            if (out[i] && out[i]->height / 2 >= tallest) {
                                out[i] = halved(*out[i]);
                            }
                        }
                    }
                }
                return out;
            });
        }
    }
    const bool any_color = std::any_of(color_sizes.begin(), color_sizes.end(),
                                       [](const auto& size) { return size.has_value(); });
    if (has_symbols) {
        rendering = std::async(std::launch::async, [path = paths.symbols, heights, any_color] {
            MonoSources out(kEmoji.size());
            FreeTypeLib own_lib;
            if (!own_lib.ok()) {
                return out;
            }
            FtFace face(own_lib.get(), path);
            if (!face.ok()) {
                return out;
            }
            for (std::size_t i = 0; i < kEmoji.size(); ++i) {
                // With colour glyphs, only the supplementary-plane emoji need monochrome ones
                // (the others are tinted through their text glyph).
                if (any_color && kEmoji[i].code_point < 0x10000) {
                    continue;
                }
                out[i].resize(heights.size());
                for (std::size_t k = 0; k < heights.size(); ++k) {
                    out[i][k] = load_mono_glyph(face.get(), kEmoji[i].code_point, heights[k]);
                }
            }
            return out;
        });
    }

    // Emoji cells: an emoji's glyph is the same in every font of one line height, so each is
    // drawn once, into a strip of cells of that height, and every font of the height points at
    // it. Per emoji a colour cell and, for the supplementary plane, a tinted one.
    struct Cell {
        std::size_t emoji;
        bool tinted;
        std::size_t height_index;
        int width;
        std::size_t strip;
        int x;  // within the strip
    };
    struct Strip {
        int height = 0;
        int width = 0;
        int rect_id = -1;
    };
    constexpr int kMaxStripWidth = 1024;
    std::vector<Cell> cells;
    std::vector<Strip> strips;
    for (std::size_t hk = 0; hk < heights.size(); ++hk) {
        const int h = heights[hk];
        strips.push_back(Strip{h, 0, -1});
        for (std::size_t i = 0; i < kEmoji.size(); ++i) {
            int w = h;
            if (color_sizes[i]) {
                w = std::max(
                    1, static_cast<int>(std::lround(static_cast<double>(h) * color_sizes[i]->first /
                                                    color_sizes[i]->second)));
            } else if (!has_symbols) {
                continue;
            }
            for (bool tinted : {false, true}) {
                if (tinted && kEmoji[i].code_point < 0x10000) {
                    continue;
                }
                if (strips.back().width > 0 && strips.back().width + 1 + w > kMaxStripWidth) {
                    strips.push_back(Strip{h, 0, -1});
                }
                Strip& strip = strips.back();
                const int x = strip.width > 0 ? strip.width + 1 : 0;
                cells.push_back(Cell{i, tinted, hk, w, strips.size() - 1, x});
                strip.width = x + w;
            }
        }
    }
    for (Strip& strip : strips) {
        if (strip.width > 0) {
            strip.rect_id = atlas->AddCustomRectRegular(strip.width, strip.height);
        }
    }
    const long long prepared_ms = ms_since(started);

    if (!atlas->Build()) {
        atlas->Clear();
        return err(std::string("Failed to build the font atlas"));
    }
    const long long built_ms = ms_since(started);

    unsigned char* pixels = nullptr;
    int tex_w = 0;
    int tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    std::vector<std::optional<SourceGlyph>> color_sources(kEmoji.size());
    if (decoding.valid()) {
        color_sources = decoding.get();
    }
    MonoSources mono_sources(kEmoji.size());
    if (rendering.valid()) {
        mono_sources = rendering.get();
    }
    const long long decoded_ms = ms_since(started);

    // Every cell is written on one of a few threads (each into its own pixels). A colour cell
    // takes the colour bitmap, else the monochrome glyph; a tinted one the monochrome glyph,
    // else the colour bitmap.
    std::vector<char> drawn(cells.size(), 0);  // 1 monochrome, 2 colour
    parallel_for(cells.size(), [&](std::size_t k) {
        const Cell& c = cells[k];
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(strips[c.strip].rect_id);
        const int ox = rect->X + c.x;
        const int h = heights[c.height_index];
        const auto& color = color_sources[c.emoji];
        const auto& monos = mono_sources[c.emoji];
        const SourceGlyph* mono_src = c.height_index < monos.size() && monos[c.height_index]
                                          ? &*monos[c.height_index]
                                          : nullptr;
        if (color && (!c.tinted || mono_src == nullptr)) {
            resample_into(*color, c.width, h, pixels, tex_w, ox, rect->Y);
            drawn[k] = 2;
        } else if (mono_src != nullptr) {
            copy_centred(*mono_src, c.width, h, pixels, tex_w, ox, rect->Y);
            drawn[k] = 1;
        }
    });

    // The glyphs of every font, as tall as its line, advancing one pixel more than the cell.
    for (const BakedFont* bf : all_fonts) {
        const std::size_t hk = height_index(static_cast<int>(std::lround(bf->size)));
        for (std::size_t k = 0; k < cells.size(); ++k) {
            const Cell& c = cells[k];
            if (c.height_index != hk || drawn[k] == 0) {
                continue;
            }
            const ImFontAtlasCustomRect* rect =
                atlas->GetCustomRectByIndex(strips[c.strip].rect_id);
            const auto x0 = static_cast<float>(rect->X + c.x);
            const auto y0 = static_cast<float>(rect->Y);
            const auto w = static_cast<float>(c.width);
            const auto h = static_cast<float>(heights[hk]);
            const char32_t base = c.tinted ? kFirstTintedPrivateUse : kFirstPrivateUse;
            bf->font->AddGlyph(nullptr, static_cast<ImWchar>(base + c.emoji), 0.5f, 0.0f, 0.5f + w,
                               h, x0 * atlas->TexUvScale.x, y0 * atlas->TexUvScale.y,
                               (x0 + w) * atlas->TexUvScale.x, (y0 + h) * atlas->TexUvScale.y,
                               w + 1.0f);
            // Colour glyphs ignore the text colour's tint (they keep the text's alpha).
            bf->font->Glyphs.back().Colored = drawn[k] == 2 ? 1 : 0;
        }
        bf->font->BuildLookupTable();
    }
    const auto drawn_count = static_cast<std::size_t>(
        std::count_if(drawn.begin(), drawn.end(), [](char d) { return d != 0; }));
    KLOG_DEBUG(
        "Font atlas {}x{} px, {} fonts, {} emoji cells in {} strips, in {} ms (fonts added {} ms, "
        "packed and rasterised {} ms, emoji decoded {} ms later, scaled in {} ms)",
        tex_w, tex_h, all_fonts.size(), drawn_count, strips.size(), ms_since(started), prepared_ms,
        built_ms - prepared_ms, decoded_ms - built_ms, ms_since(started) - decoded_ms);
    if (!cells.empty() && drawn_count == 0) {
        KLOG_WARN("No emoji font found; emoji will show as boxes");
    }
    std::lock_guard lock(g_tables_mutex);
    std::erase_if(g_tables, [&](const FontTable& t) { return t.atlas == atlas; });
    g_tables.push_back(std::move(table));
    return {};
}

void AtlasDeleter::operator()(ImFontAtlas* atlas) const {
    {
        std::lock_guard lock(g_tables_mutex);
        std::erase_if(g_tables, [&](const FontTable& t) { return t.atlas == atlas; });
    }
    delete atlas;
}

std::future<BuiltAtlas> build_fonts_async() {
    return std::async(std::launch::async, [] {
        core::log::set_current_thread_name("fonts");
        BuiltAtlas built{AtlasPtr(new ImFontAtlas()), {}};
        built.result = build_fonts(built.atlas.get(), find_system_fonts());
        return built;
    });
}

ImFont* font(Family family, float size, Face face) {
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
        const auto& faced = t.list(family, face);
        const auto& list = faced.empty() ? t.list(family, Face::Regular) : faced;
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

ScopedFont::ScopedFont(float size, Family family, Face face) {
    ImGui::PushFont(font(family, size, face));
}
ScopedFont::~ScopedFont() {
    ImGui::PopFont();
}

std::span<const MappedEmoji> mapped_emoji() {
    return kEmoji;
}

std::optional<char32_t> private_use_for(char32_t emoji) {
    const MappedEmoji* e = find_emoji(emoji);
    if (e == nullptr) {
        return std::nullopt;
    }
    return kFirstPrivateUse + static_cast<char32_t>(e - kEmoji.data());
}

std::optional<char32_t> tinted_private_use_for(char32_t emoji) {
    const MappedEmoji* e = find_emoji(emoji);
    if (e == nullptr || emoji < 0x10000) {
        return std::nullopt;
    }
    return kFirstTintedPrivateUse + static_cast<char32_t>(e - kEmoji.data());
}

namespace {

// Whether an emoji whose next character starts at text[next] shows as an emoji: a variation
// selector there decides, else the character's default.
bool emoji_presentation(const MappedEmoji& e, std::string_view text, std::size_t next) {
    if (e.code_point >= 0x10000) {
        return true;  // the toolkit holds no text glyph for these
    }
    if (next < text.size()) {
        char32_t sel = 0;
        const std::size_t n = core::utf8::decode(text, next, sel);
        if (n == 3 && sel == 0xFE0F) {
            return true;
        }
        if (n == 3 && sel == 0xFE0E) {
            return false;
        }
    }
    return e.emoji_by_default;
}

}  // namespace

bool needs_display_mapping(std::string_view text, EmojiLook look) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            continue;
        }
        // Any 4-byte sequence, invalid byte, U+FE0E/U+FE0F, U+200D or (in colour) an emoji by
        // default needs the slow path; a tinted one of this plane is its own text glyph.
        char32_t cp = 0;
        const std::size_t n = core::utf8::decode(text, i, cp);
        if (n == 4 || cp == 0xFFFD || dropped(cp)) {
            return true;
        }
        if (n == 3 && look == EmojiLook::Colour) {
            if (const MappedEmoji* e = find_emoji(cp); e != nullptr && e->emoji_by_default) {
                return true;
            }
        }
        i += n - 1;
    }
    return false;
}

std::string to_display(std::string_view text, EmojiLook look) {
    if (!needs_display_mapping(text, look)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t n = core::utf8::decode(text, i, cp);
        const MappedEmoji* e = n >= 3 ? find_emoji(cp) : nullptr;
        if (e != nullptr && emoji_presentation(*e, text, i + n)) {
            const auto index = static_cast<char32_t>(e - kEmoji.data());
            if (look == EmojiLook::Colour) {
                core::utf8::append(out, kFirstPrivateUse + index);
            } else if (n == 4) {
                core::utf8::append(out, kFirstTintedPrivateUse + index);
            } else {
                out.append(text.substr(i, n));
            }
        } else if (n == 4) {
            core::utf8::append(out, 0xFFFD);
        } else if (!dropped(cp)) {
            if (n == 1 && cp == 0xFFFD) {
                core::utf8::append(out, 0xFFFD);
            } else {
                out.append(text.substr(i, n));
            }
        }
        i += n;
    }
    return out;
}

DisplayText::DisplayText(const char* text, EmojiLook look) {
    init(text != nullptr ? text : "", true, look);
}
DisplayText::DisplayText(const std::string& text, EmojiLook look) {
    init(text, true, look);
}
DisplayText::DisplayText(std::string_view text, EmojiLook look) {
    init(text, false, look);
}

void DisplayText::init(std::string_view text, bool terminated, EmojiLook look) {
    if (terminated && !needs_display_mapping(text, look)) {
        data_ = text.data();
        size_ = text.size();
        return;
    }
    owned_ = to_display(text, look);
    data_ = owned_.c_str();
    size_ = owned_.size();
}

}  // namespace kestrin_core::gui::fonts
