// The Results tab, the gallery grid, the image viewer's canvas and the Image Detail window,
// drawn headlessly with the real fonts, real image files and the texture stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/storage.hpp"
#include "core/utf8.hpp"
#include "gui/app.hpp"
#include "gui/image_fixtures.hpp"
#include "gui/image_loader.hpp"
#include "gui/test_app.hpp"
#include "gui/textures.hpp"
#include "gui/theme.hpp"
#include "gui/views/results_panel.hpp"
#include "gui/widgets/image_detail_modal.hpp"
#include "gui/widgets/image_gallery_widget.hpp"
#include "gui/widgets/score_table.hpp"
#include "support/headless_ui.hpp"
#include "support/one_cell_maps.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui {
namespace {

using image_loader::RgbaImage;
using ::testing::ElementsAre;
using testing::HeadlessUi;
using ::testing::IsEmpty;
using testing::TempDir;
namespace gw = widgets::image_gallery_widget;
namespace dm = widgets::image_detail_modal;

// ---- helpers ----

// Draws body inside a plain window covering the display.
std::function<void()> in_window(std::function<void()> body, ImVec2 size = ImVec2(1600, 1000)) {
    // The returned closure owns body and size. Each call places a borderless window at the origin,
    // so item positions in the tests are absolute screen points; the default 1600 x 1000 window
    // centres at 800, 500. NoSavedSettings keeps the window out of Dear ImGui's saved settings, so
    // no position or size is read back from them.
    return [body = std::move(body), size] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("test", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
    };
}

// The bounding box of every vertex drawn with the texture in the last frame (none: max < min).
struct Box {
    // Starts inverted, so the first vertex seen sets both corners. If no vertex is seen, max stays
    // below min and found() is false.
    ImVec2 min{1e9f, 1e9f};
    ImVec2 max{-1e9f, -1e9f};
    bool found() const { return max.x >= min.x; }
};
// Reads the draw data of the last rendered frame of ctx. Only commands bound to id count, and
// callback commands are skipped since they draw no vertices themselves. Vertices are reached
// through the index buffer, offset by IdxOffset and VtxOffset, so only vertices of drawn triangles
// widen the box. Before any frame has been rendered the draw data is null and the box stays empty.
Box texture_box(ImGuiContext* ctx, ImTextureID id) {
    // GetDrawData reads the current context, so the context under test is made current first.
    ImGui::SetCurrentContext(ctx);
    Box box;
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; dd != nullptr && l < dd->CmdListsCount; ++l) {
        const ImDrawList* list = dd->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.TextureId != id || cmd.UserCallback != nullptr) {
                continue;
            }
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v =
                    list->VtxBuffer[list->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset];
                box.min = ImVec2(std::min(box.min.x, v.pos.x), std::min(box.min.y, v.pos.y));
                box.max = ImVec2(std::max(box.max.x, v.pos.x), std::max(box.max.y, v.pos.y));
            }
        }
    }
    return box;
}

// Builds a w x h image of one colour, four bytes per pixel in rgba order. The pixel count is taken
// in 64 bits so w * h cannot wrap, and a zero width or height gives no pixels at all.
RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> rgba) {
    RgbaImage img{w, h, {}};
    for (uint64_t i = 0; i < uint64_t(w) * h; ++i) {
        img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
    }
    return img;
}

// Loads real image files into a gallery, as the image step and dropped files do.
struct GalleryFiles {
    TempDir dir;
    image_gallery::ImageGallery gallery;

    // Writes a w x h PNG into the temporary directory and loads it with the real loader, so format
    // and file size come from an actual file. Returns the id the gallery gave the entry. The tests
    // rely on ids counting from 1 and on the newest entry becoming the selected one.
    uint64_t add_png(const std::string& name, uint32_t w = 40, uint32_t h = 30) {
        const auto path = dir / name;
        testing::write_test_png(path, w, h);
        auto loaded = image_loader::load_image_file(path);
        // The ternary reads error() only when loading failed.
        EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
        return gallery.add(std::move(loaded->image), std::move(loaded->metadata));
    }
};

// A stand-in store for the test's lifetime.
struct RecordedTextures {
    // backend is declared before scope, so it is set first and scope can take ownership of that
    // same object. The raw pointer stays behind for reading the recorded uploads, releases and
    // live textures.
    RecordedTextures()
        : backend(new textures::RecordingBackend),
          scope(std::unique_ptr<textures::TextureBackend>(backend)) {}
    textures::RecordingBackend* backend;
    textures::ScopedStore scope;

    // Counts only uploads that made a new texture. An upload that refills an existing texture, as
    // when the detail picture changes, has created false.
    std::size_t created() const {
        return std::count_if(backend->uploads.begin(), backend->uploads.end(),
                             [](const auto& u) { return u.created; });
    }
};

// Both palettes are built once. The tests index them by slot: 1 and 2 for the panel and
// striped-row fills, 5 for text, 7 for an active fill and shadow, and 8 for the selected outline.
const theme::ThemePalette kDark = theme::ThemePalette::for_mode(true);
const theme::ThemePalette kLight = theme::ThemePalette::for_mode(false);

// ---- results panel ----

constexpr const char* kBssid = "aa:bb:cc:dd:ee:01";

// Every test starts from an App whose maps hold one cell and whose inputs match it: a scene image,
// an access point with the cell's BSSID and a magnetic reading equal to the cell's field, so a run
// gives one candidate per module. dir is declared before app, so the temporary directory exists
// when make_app() writes into it from the constructor.
class ResultsPanel : public ::testing::Test {
  protected:
    ResultsPanel() : app(make_app()) {}

    app::App make_app() {
        const auto maps = dir / "maps";
        // The cell's position 12.3456, -3.25, 1.0 is what the tests read back as "x: 12.35" and
        // "(12.3, ...".
        testing::write_one_cell_maps(maps, {.x = 12.3456,
                                            .y = -3.25,
                                            .z = 1.0,
                                            .avg_luma = 90,
                                            .bssid = kBssid,
                                            .rssi_dbm = -60,
                                            .bx_ut = 20,
                                            .by_ut = 5,
                                            .bz_ut = -40});
        testing::write_test_png(dir / "scene.png", 16, 12);

        state::AppState s;
        // Storage keeps its data under the temporary directory, and the maps override points it at
        // the maps just written.
        auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
        storage.set_maps_override(maps);
        s.service_state.core.storage = storage;
        s.service_state.core.selected_maps_dir = maps;
        s.image_path = dir / "scene.png";
        core::sensor_data::WiFiAccessPoint ap;
        ap.bssid = kBssid;
        // The reading is 2 dB away from the map's -60 dBm for the same BSSID, close to it but not
        // identical.
        ap.rssi_dbm = -62.0;
        ap.frequency_mhz = 2412;
        s.service_state.core.wifi_access_points = {ap};
        s.service_state.core.magnetic = core::sensor_data::MagneticReading{20.0, 5.0, -40.0};
        return testing::app_with(std::move(s));
    }

    // The palette follows app.state.dark_mode at each call, so a test that flips the mode before
    // drawing sees that mode's colours.
    void draw() {
        const auto palette = theme::ThemePalette::for_mode(app.state.dark_mode);
        ui.frame(in_window([&] { views::results_panel::show_results_panel(app, palette); }));
    }

    TempDir dir;
    HeadlessUi ui;
    app::App app;
};

TEST_F(ResultsPanel, BeforeAnyRunShowsUnknownAndBothEmptyStates) {
    draw();
    EXPECT_TRUE(ui.has_text("📊 Results"));
    EXPECT_TRUE(ui.has_text("⚪"));
    EXPECT_TRUE(ui.has_text("Unknown"));
    EXPECT_TRUE(ui.has_text("No Position Estimate"));
    EXPECT_TRUE(ui.has_text("Run localization to get a position estimate"));
    EXPECT_TRUE(ui.has_text("No Results Yet"));
    EXPECT_TRUE(ui.has_text("Load maps and inputs, then click 'Run Localization' (Ctrl/Cmd + R)"));
    // Before a run, neither position text nor the table's Module header is drawn.
    EXPECT_THAT(ui.texts_containing("x: "), IsEmpty());
    EXPECT_EQ(ui.find("Module", false), nullptr);
    // The empty states come in the panel's order.
    EXPECT_LT(ui.find("No Position Estimate", false)->min.y,
              ui.find("No Results Yet", false)->min.y);
}

// Headings and titles in the bold face, the empty-state hint in the oblique one; emoji of a
// coloured text in that colour, an uncoloured one (the rating icon) in its own colours.
TEST_F(ResultsPanel, FacesAndEmojiColoursOfTheTexts) {
    using fonts::EmojiLook;
    using fonts::Face;
    using fonts::Family;
    // Light mode, so the tinted colours below are compared with kLight.
    app.state.dark_mode = false;
    draw();
    // On a missing label this reports the label and yields null, so the comparison fails instead
    // of dereferencing null.
    const auto font_of = [&](const char* label) {
        const auto* item = ui.find(label, false);
        EXPECT_NE(item, nullptr) << label;
        return item != nullptr ? item->font : nullptr;
    };
    EXPECT_EQ(font_of("📊 Results"), fonts::font(Family::Proportional, 18, Face::Bold));
    EXPECT_EQ(font_of("No Position Estimate"), fonts::font(Family::Proportional, 20, Face::Bold));
    EXPECT_EQ(font_of("Run localization to get a position estimate"),
              fonts::font(Family::Proportional, 14));
    EXPECT_EQ(font_of("Ensure maps are loaded and inputs are provided, then run localization"),
              fonts::font(Family::Proportional, 13, Face::Italic));
    struct Tinted {
        const char* label;
        ImU32 colour;
    };
    // The heading's emoji takes palette slot 5. The empty-state pin takes a grey of 120, 120, 120
    // at alpha 200.
    const Tinted tinted[] = {
        {"📊 Results", kLight[5].u32()},
        {"📍", theme::rgb(120, 120, 120).with_alpha(200).u32()},  // the empty-state icon
    };
    for (const Tinted& t : tinted) {
        const auto* item = ui.find(t.label, false);
        ASSERT_NE(item, nullptr) << t.label;
        // Every tinted glyph vertex must carry exactly the expected colour, and no colour-glyph
        // vertex may exist for the same item, so the emoji is drawn only as a one-colour glyph.
        const auto colours = ui.first_glyph_colours(*item, EmojiLook::Tinted);
        ASSERT_FALSE(colours.empty()) << t.label;
        for (ImU32 c : colours) {
            EXPECT_EQ(c, t.colour) << t.label;
        }
        EXPECT_TRUE(ui.first_glyph_colours(*item, EmojiLook::Colour).empty()) << t.label;
    }

    ASSERT_TRUE(app.run_localization().has_value());
    draw();
    EXPECT_EQ(font_of("High"), fonts::font(Family::Proportional, 14, Face::Bold));
    const auto* icon = ui.find("🟢", false);
    ASSERT_NE(icon, nullptr);
    // The High icon is a colour glyph drawn with white vertices. Dear ImGui multiplies texture
    // colours by the vertex colour, so white leaves the glyph's own colours unchanged.
    const auto colours = ui.first_glyph_colours(*icon, EmojiLook::Colour);
    ASSERT_FALSE(colours.empty()) << "the colour glyph is drawn";
    for (ImU32 c : colours) {
        EXPECT_EQ(c, IM_COL32_WHITE) << "a colour glyph is drawn untinted";
    }
    EXPECT_TRUE(ui.first_glyph_colours(*icon, EmojiLook::Tinted).empty());
}

TEST_F(ResultsPanel, AfterAThreeCandidateRunShowsRatingPositionAndRowsInModuleOrder) {
    // Dark mode, so the High text is checked against the dark green 80, 220, 150, which
    // confidence_rating keeps unchanged in dark mode.
    app.state.dark_mode = true;
    ASSERT_TRUE(app.run_localization().has_value());
    draw();
    EXPECT_TRUE(ui.has_text("🟢"));
    EXPECT_TRUE(ui.has_text("High"));
    EXPECT_TRUE(ui.has_vertex_colour(IM_COL32(80, 220, 150, 255), ui.find("High", false)->min,
                                     ui.find("High", false)->max));
    EXPECT_FALSE(ui.has_text("No Position Estimate"));
    EXPECT_FALSE(ui.has_text("No Results Yet"));
    // Two decimals in the position block, one inside the table.
    EXPECT_TRUE(ui.has_text("x: 12.35"));
    EXPECT_TRUE(ui.has_text("y: -3.25"));
    EXPECT_TRUE(ui.has_text("z: 1.00"));
    // There is one row per module, each with its position at one decimal, so 12.3456 shows as 12.3
    // three times.
    EXPECT_THAT(ui.texts_containing("(12.3, "), ::testing::SizeIs(3));

    // Labels are gathered in the order the probe recorded them, which is the order the rows were
    // drawn, so the check pins the table's row order.
    std::vector<std::string> rows;
    for (const auto& item : ui.items()) {
        if (item.label.ends_with("Matcher")) {
            rows.push_back(item.label);
        }
    }
    EXPECT_THAT(rows, ElementsAre("VisualMatcher", "RFMatcher", "MagneticMatcher"));
    for (const char* kind : {"visual", "rf", "magnetic"}) {
        EXPECT_TRUE(ui.has_text(kind)) << kind;
    }
    for (const char* header : {"Module", "Type", "Score", "Position"}) {
        EXPECT_TRUE(ui.has_text(header)) << header;
    }
}

TEST_F(ResultsPanel, ARunWithoutAPoseAfterOneWithAPoseShowsNoPosition) {
    // A successful run comes first, so a pose exists before the run that fails.
    ASSERT_TRUE(app.run_localization().has_value());
    // The same maps, but no input any module can use: the next run finds nothing.
    app.state.image_path.reset();
    app.state.service_state.core.wifi_access_points.clear();
    app.state.service_state.core.magnetic = core::sensor_data::MagneticReading{0.0, 0.0, 0.0};
    // With no image, no access points and a zero field, no module scores and run_localization
    // returns no value.
    ASSERT_FALSE(app.run_localization().has_value());
    draw();
    EXPECT_TRUE(ui.has_text("Unknown"));
    EXPECT_TRUE(ui.has_text("No Results Yet"));
    EXPECT_TRUE(ui.has_text("No Position Estimate"));
    EXPECT_THAT(ui.texts_containing("x: "), IsEmpty());
    // The position heading is not drawn at all, not even empty.
    EXPECT_FALSE(ui.has_text("📍 Position"));
    // The last pose found stays with the displayed state for what follows a run.
    ASSERT_TRUE(app.state.service_state.core.current_pose);
    EXPECT_NEAR(app.state.service_state.core.current_pose->position.x, 12.3456, 1e-9);
}

TEST(ConfidenceRating, EachQualityHasItsIconTextAndColour) {
    using Q = core::types::LocalizationQuality;
    struct Case {
        Q q;
        const char* icon;
        const char* text;
        theme::Rgba dark;
        theme::Rgba light;
    } cases[] = {
        {Q::Unknown, "⚪", "Unknown", theme::muted_text(true), theme::muted_text(false)},
        {Q::Low, "🟠", "Low", theme::rgb(255, 180, 80), theme::rgb(255, 165, 0)},
        {Q::Medium, "🟡", "Medium", theme::rgb(255, 220, 100), theme::rgb(255, 193, 7)},
        {Q::High, "🟢", "High", theme::rgb(80, 220, 150), theme::rgb(60, 179, 113)},
    };
    // The named colours, in a shade that reads on the panels of the mode (the pale orange,
    // yellow and green of light mode are darkened).
    for (const Case& c : cases) {
        // For each quality, both modes are checked. The colour is the named one passed through
        // readable_on_panels, and it must reach kTextContrast against slots 1 and 2 of that mode's
        // palette.
        const auto d = views::results_panel::confidence_rating(c.q, true);
        const auto l = views::results_panel::confidence_rating(c.q, false);
        EXPECT_EQ(d.icon, c.icon);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.colour, theme::readable_on_panels(c.dark, kDark)) << c.text;
        EXPECT_EQ(l.colour, theme::readable_on_panels(c.light, kLight)) << c.text;
        for (const auto& [colour, pal] :
             {std::pair{d.colour, kDark}, std::pair{l.colour, kLight}}) {
            EXPECT_GE(theme::contrast_ratio(colour, pal[1]), theme::kTextContrast) << c.text;
            EXPECT_GE(theme::contrast_ratio(colour, pal[2]), theme::kTextContrast) << c.text;
        }
    }
    // The dark colours already read; the light yellow did not.
    EXPECT_EQ(views::results_panel::confidence_rating(Q::High, true).colour,
              theme::rgb(80, 220, 150));
    EXPECT_NE(views::results_panel::confidence_rating(Q::Medium, false).colour,
              theme::rgb(255, 193, 7));
}

TEST(ScoreColour, BandsAndNotANumber) {
    const theme::Rgba green_d = theme::rgb(80, 220, 150), green_l = theme::rgb(60, 179, 113);
    const theme::Rgba yellow_d = theme::rgb(255, 220, 100), yellow_l = theme::rgb(255, 193, 7);
    const theme::Rgba red_d = theme::rgb(255, 100, 100), red_l = theme::rgb(220, 20, 60);
    struct Case {
        double score;
        theme::Rgba dark;
        theme::Rgba light;
    } cases[] = {
        {0.0999, green_d, green_l},
        {0.0, green_d, green_l},
        {-1.0, green_d, green_l},
        {0.1, yellow_d, yellow_l},
        {0.4999, yellow_d, yellow_l},
        {0.5, red_d, red_l},
        {7.0, red_d, red_l},
        {std::numeric_limits<double>::quiet_NaN(), red_d, red_l},
        {std::numeric_limits<double>::infinity(), red_d, red_l},
    };
    // Each expected colour goes through the same readable_on_panels step as the code under test.
    // The table therefore names the plain band colours, and the contrast lines check the adjusted
    // result.
    for (const Case& c : cases) {
        const theme::Rgba d = widgets::score_table::score_colour(c.score, true);
        const theme::Rgba l = widgets::score_table::score_colour(c.score, false);
        EXPECT_EQ(d, theme::readable_on_panels(c.dark, kDark)) << c.score;
        EXPECT_EQ(l, theme::readable_on_panels(c.light, kLight)) << c.score;
        // Readable on the panel and on the grid's striped rows, in both modes.
        EXPECT_GE(theme::contrast_ratio(d, kDark[1]), theme::kTextContrast) << c.score;
        EXPECT_GE(theme::contrast_ratio(d, kDark[2]), theme::kTextContrast) << c.score;
        EXPECT_GE(theme::contrast_ratio(l, kLight[1]), theme::kTextContrast) << c.score;
        EXPECT_GE(theme::contrast_ratio(l, kLight[2]), theme::kTextContrast) << c.score;
    }
}

TEST(ScoreTable, RowsShowTheirScoreInItsBandColour) {
    HeadlessUi ui;
    // There are four rows, with scores in three bands plus NaN. All share one position, so its
    // text is counted once per row.
    std::vector<core::localizer::ScoredPose> scores(4);
    const double values[] = {0.1, 0.5, 0.0999, std::numeric_limits<double>::quiet_NaN()};
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) {
        scores[i].score = values[i];
        scores[i].module_name = names[i];
        scores[i].module_kind = "rf";
        // At one decimal, 0.04 prints as 0.0 and -0.06 as -0.1.
        scores[i].pose.position = {12.3456, 0.04, -0.06};
    }
    // Two frames: the grid's columns fit their texts from the second one on.
    for (int i = 0; i < 2; ++i) {
        ui.frame([&] {
            // The light theme is applied in every frame, so the style matches kLight.
            theme::apply_theme(ui.context(), false);
            in_window([&] { widgets::score_table::show_score_table(scores, kLight, false); })();
        });
    }
    // Expected values in row order A to D: 0.1 prints as 0.100 in yellow, 0.5 as 0.500 in red, and
    // NaN as NaN in the red of 0.5.
    const struct {
        const char* text;
        ImU32 colour;
    } expected[] = {{"0.100", widgets::score_table::score_colour(0.1, false).u32()},
                    {"0.500", widgets::score_table::score_colour(0.5, false).u32()},
                    // 0.0999 shown rounded, still green
                    {"0.100", widgets::score_table::score_colour(0.0, false).u32()},
                    {"NaN", widgets::score_table::score_colour(0.5, false).u32()}};
    // Score cells are picked from all items by their text. Exactly four matches means no other
    // item shows one of these texts.
    std::vector<const ui::ProbedItem*> cells;
    for (const auto& item : ui.items()) {
        if (item.label == "0.100" || item.label == "0.500" || item.label == "NaN") {
            cells.push_back(&item);
        }
    }
    ASSERT_EQ(cells.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cells[i]->label, expected[i].text);
        EXPECT_TRUE(ui.has_vertex_colour(expected[i].colour, cells[i]->min, cells[i]->max)) << i;
    }
    EXPECT_THAT(ui.texts_containing("(12.3, 0.0, -0.1)"), ::testing::SizeIs(4));
    // Three bands, three distinct colours.
    EXPECT_NE(expected[0].colour, expected[1].colour);
    EXPECT_NE(expected[0].colour, expected[2].colour);

    // The grid is as wide as its columns: no striped row runs on past the last column.
    const ui::ProbedItem* position = ui.find("Position", false);
    ASSERT_NE(position, nullptr);
    // This is the rightmost edge of any drawn item. Being under 400 points in a 1600-point window
    // shows the grid did not stretch to the window.
    float right = 0.0f;
    for (const auto& item : ui.items()) {
        right = std::max(right, item.max.x);
    }
    EXPECT_LT(right, 400.0f);
    // From 30 points past that edge to the window's right side, across the header row and 200
    // points below it, no striped-row fill may appear. Left of that edge, the fill must appear.
    EXPECT_FALSE(ui.has_vertex_colour(kLight[2].u32(), ImVec2(right + 30.0f, position->min.y),
                                      ImVec2(1600.0f, position->max.y + 200.0f)));
    EXPECT_TRUE(ui.has_vertex_colour(kLight[2].u32(), ImVec2(0.0f, position->min.y),
                                     ImVec2(right + 30.0f, position->max.y + 200.0f)));
}

// ---- thumbnails ----

TEST(Thumbnail, SizesAndNearestNeighbourBlocks) {
    // Each case fits the source into a 120-point square and keeps its aspect ratio. 60 x 30 scales
    // by 2 to 120 x 60, 1000 x 500 shrinks to 120 x 60, 30 x 60 becomes 60 x 120, and 1 x 1 grows
    // to 120 x 120. A zero side stays zero.
    struct Case {
        uint32_t w, h, out_w, out_h;
    } cases[] = {
        {60, 30, 120, 60},    {1000, 500, 120, 60}, {1, 1, 120, 120}, {30, 60, 60, 120},
        {120, 120, 120, 120}, {0, 120, 0, 120},     {120, 0, 120, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RgbaImage src{c.w, c.h, testing::gradient_rgba(c.w, c.h)};
        const RgbaImage t = gw::create_thumbnail(src, 120.0f);
        EXPECT_EQ(t.width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.out_h) << c.w << "x" << c.h;
        // There are four bytes per thumbnail pixel, so a zero side gives an empty buffer.
        EXPECT_EQ(t.pixels.size(), std::size_t(c.out_w) * c.out_h * 4);
    }

    // 60 x 30: each source pixel covers 2 x 2 thumbnail pixels.
    const auto src = testing::gradient_rgba(60, 30);
    const RgbaImage t = gw::create_thumbnail(RgbaImage{60, 30, src}, 120.0f);
    // Thumbnail pixel x, y must copy source pixel x / 2, y / 2 byte for byte; for example, 5, 3
    // comes from 2, 1.
    for (uint32_t y = 0; y < 60; ++y) {
        for (uint32_t x = 0; x < 120; ++x) {
            const std::size_t to = (std::size_t(y) * 120 + x) * 4;
            const std::size_t from = (std::size_t(y / 2) * 60 + x / 2) * 4;
            ASSERT_TRUE(
                std::equal(t.pixels.begin() + to, t.pixels.begin() + to + 4, src.begin() + from))
                << x << "," << y;
        }
    }
    // 1 x 1: one colour, alpha kept.
    const RgbaImage one = gw::create_thumbnail(solid(1, 1, {10, 20, 30, 40}), 120.0f);
    EXPECT_EQ(one.pixels, solid(120, 120, {10, 20, 30, 40}).pixels);
}

TEST(Thumbnail, MissingSourcePixelsBecomeOpaqueBlack) {
    // The maximum of 2 gives a 2 x 2 thumbnail of 16 bytes. Thumbnail pixel 1, 0 maps to source
    // pixel 1, which lies past the four bytes held, and comes out as 0, 0, 0, 255.
    RgbaImage short_image{2, 2, {1, 2, 3, 4}};  // claims 2 x 2, holds one pixel
    const RgbaImage t = gw::create_thumbnail(short_image, 2.0f);
    ASSERT_EQ(t.pixels.size(), 16u);
    EXPECT_THAT(std::vector<uint8_t>(t.pixels.begin() + 4, t.pixels.begin() + 8),
                ElementsAre(0, 0, 0, 255));
}

// ---- gallery grid ----

class GalleryGrid : public ::testing::Test {
  protected:
    // Draws one frame of the grid in the default window and returns the id the grid reported.
    // end_frame after each frame lets the texture store drop textures that the frame did not use,
    // which the upload test relies on.
    std::optional<uint64_t> draw(bool dark = true) {
        std::optional<uint64_t> clicked;
        ui.frame(in_window([&] {
            clicked = gw::show_image_gallery(ui.context(), files.gallery.images,
                                             files.gallery.selected, dark ? kDark : kLight, dark);
        }));
        textures::current().end_frame();
        return clicked;
    }
    // Clicks the thumbnail square of `id`, returning what the grid reported in any of the frames.
    std::optional<uint64_t> click(uint64_t id) {
        std::optional<uint64_t> got;
        const ui::ProbedItem* item = ui.find("thumbnail_" + std::to_string(id));
        EXPECT_NE(item, nullptr);
        if (item == nullptr) {
            return got;
        }
        // The pointer rests on the square's centre for three frames, with the button up, down and
        // up again, so press and release each get a frame. Afterwards the pointer is moved far
        // off, so later frames hover nothing.
        ui.move_pointer(testing::centre(*item));
        for (bool down : {false, true, false}) {
            ui.set_button(down);
            if (auto c = draw()) {
                got = c;
            }
        }
        ui.move_pointer(ImVec2(-1000, -1000));
        return got;
    }

    // Declared first, so the texture store is set up before the gallery and UI and torn down after
    // them.
    RecordedTextures textures_;
    GalleryFiles files;
    HeadlessUi ui;
};

TEST_F(GalleryGrid, EmptyGalleryShowsOnlyTheMessage) {
    EXPECT_EQ(draw(), std::nullopt);
    // The empty message is the only item. It is drawn in the grey 150, 160, 175 and centred on
    // 800, 500, the middle of the 1600 x 1000 window, within 20 points.
    ASSERT_EQ(ui.items().size(), 1u);
    EXPECT_EQ(ui.items()[0].label, "No images loaded");
    EXPECT_TRUE(
        ui.has_vertex_colour(IM_COL32(150, 160, 175, 255), ui.items()[0].min, ui.items()[0].max));
    // Centred in the window.
    const float cx = (ui.items()[0].min.x + ui.items()[0].max.x) / 2;
    const float cy = (ui.items()[0].min.y + ui.items()[0].max.y) / 2;
    EXPECT_NEAR(cx, 800, 20);
    EXPECT_NEAR(cy, 500, 20);
}

TEST_F(GalleryGrid, SevenImagesMakeRowsOfThreeThreeAndOne) {
    for (int i = 0; i < 7; ++i) {
        files.add_png("img" + std::to_string(i) + ".png");
    }
    draw();
    std::vector<float> row_tops;
    std::vector<int> per_row;
    // Ids 1 to 7 are checked in order. A square starts a new row when its top lies more than 1
    // point below the current row's top.
    for (uint64_t id = 1; id <= 7; ++id) {
        const ui::ProbedItem* sq = ui.find("thumbnail_" + std::to_string(id));
        ASSERT_NE(sq, nullptr);
        EXPECT_FLOAT_EQ(sq->max.x - sq->min.x, 120.0f);
        EXPECT_FLOAT_EQ(sq->max.y - sq->min.y, 120.0f);
        if (row_tops.empty() || sq->min.y > row_tops.back() + 1) {
            row_tops.push_back(sq->min.y);
            per_row.push_back(0);
        }
        ++per_row.back();
    }
    EXPECT_THAT(per_row, ElementsAre(3, 3, 1));
    // Cells 12 points apart: 120 square + 2 x 10 margin + 12.
    const float x1 = ui.find("thumbnail_1")->min.x;
    EXPECT_FLOAT_EQ(ui.find("thumbnail_2")->min.x - x1, 152.0f);
    EXPECT_FLOAT_EQ(ui.find("thumbnail_4")->min.x, x1);
}

TEST_F(GalleryGrid, TheSelectedCellHasTheStrongOutline) {
    for (int i = 0; i < 3; ++i) {
        files.add_png("img" + std::to_string(i) + ".png");
    }
    ASSERT_EQ(files.gallery.selected, 3u);  // the newest
    for (bool dark : {true, false}) {
        const auto& palette = dark ? kDark : kLight;
        draw(dark);
        for (uint64_t id = 1; id <= 3; ++id) {
            const ui::ProbedItem* sq = ui.find("thumbnail_" + std::to_string(id));
            ASSERT_NE(sq, nullptr);
            // The cell's frame: 10 points around the square (and the name below).
            const ImVec2 lo(sq->min.x - 11, sq->min.y - 11);
            const ImVec2 hi(sq->max.x + 11, sq->max.y + 40);
            // Slot 8 outlines only the selected cell, id 3. Slot 7 appears either as a faint fill
            // at alpha 20 inside the frame or as a shadow at alpha 100 up to 12 points beyond it,
            // again only for id 3.
            EXPECT_EQ(ui.has_vertex_colour(palette[8].u32(), lo, hi), id == 3) << id << dark;
            const ImU32 shadow = palette[7].with_alpha(100).u32();
            EXPECT_EQ(ui.has_vertex_colour(palette[7].with_alpha(20).u32(), lo, hi) ||
                          ui.has_vertex_colour(shadow, ImVec2(lo.x - 12, lo.y - 12),
                                               ImVec2(hi.x + 12, hi.y + 12)),
                      id == 3)
                << id << dark;
        }
    }
}

TEST_F(GalleryGrid, NamesAreCutAtTwentyBytesWithTheWholeNameOnHover) {
    files.add_png("abcdefghijklmnop.png");      // 20 bytes
    files.add_png("abcdefghijklmnopq.png");     // 21 bytes
    files.add_png("abcdefghijklmnopqrsé.png");  // the 20th byte inside "é"
    files.add_png("abcdefghijklmnopqré.png");   // "é" ends at the 20th byte
    draw();
    // Cut names keep at most 20 bytes and never split a character. A 21-byte name loses its last
    // byte. In the third name the 'é' would take bytes 20 and 21, so the cut ends after 's' at 19
    // bytes. In the fourth the 'é' takes bytes 19 and 20 and is kept.
    EXPECT_TRUE(ui.has_text("abcdefghijklmnop.png"));
    EXPECT_TRUE(ui.has_text("abcdefghijklmnopq.pn"));
    EXPECT_TRUE(ui.has_text("abcdefghijklmnopqrs"));
    EXPECT_TRUE(ui.has_text("abcdefghijklmnopqré"));
    EXPECT_FALSE(ui.has_text("abcdefghijklmnopq.png"));

    // Hovering the cut name shows the whole name.
    const ui::ProbedItem* cut = ui.find("abcdefghijklmnopq.pn", false);
    ASSERT_NE(cut, nullptr);
    // Two frames are drawn before the tooltip is looked for. Dear ImGui measures a newly shown
    // auto-sized window, such as a tooltip, in its first frame.
    ui.move_pointer(testing::centre(*cut));
    draw();
    draw();
    EXPECT_TRUE(ui.has_text("abcdefghijklmnopq.png"));
    // The cell tooltip lists the facts.
    EXPECT_TRUE(ui.has_text("Dimensions:"));
    EXPECT_TRUE(ui.has_text("40 × 30"));
    EXPECT_TRUE(ui.has_text("PNG"));
}

TEST_F(GalleryGrid, CellTooltipSitsRightOfThePointerWithTheFacts) {
    files.add_png("a.png", 64, 48);
    draw();
    const ui::ProbedItem* sq = ui.find("thumbnail_1");
    ASSERT_NE(sq, nullptr);
    // The point is 30 right of and 40 below the square's corner. The tooltip's top-left must sit
    // at that x, 12 points below it, and the tooltip may be at most 250 points wide.
    const ImVec2 p(sq->min.x + 30, sq->min.y + 40);
    ui.move_pointer(p);
    draw();
    draw();
    EXPECT_TRUE(ui.has_text("Name:"));
    EXPECT_TRUE(ui.has_text("64 × 48"));
    EXPECT_TRUE(ui.has_text("Size:"));
    const ui::ProbedItem* label = ui.find("Name:", false);
    ASSERT_NE(label, nullptr);
    ImGuiWindow* tip = ImGui::FindWindowByName(label->window.c_str());
    ASSERT_NE(tip, nullptr);
    EXPECT_FLOAT_EQ(tip->Pos.x, p.x);
    EXPECT_FLOAT_EQ(tip->Pos.y, p.y + 12);
    EXPECT_LE(tip->Size.x, 250.0f);
    // With the pointer off every item, the tooltip is gone in the next frame.
    ui.move_pointer(ImVec2(-1000, -1000));
    draw();
    EXPECT_FALSE(ui.has_text("Name:"));
}

// A long name is read whole in the cell tooltip, pointed at from the square or from the cut
// label: inside the tooltip's 250 points, not clipped, and no other window on top of it.
TEST_F(GalleryGrid, TheWholeNameOfALongFileIsVisibleInTheTooltip) {
    const std::string names[] = {
        "street-1-north-entrance-of-the-old-market-hall-at-dusk.png",
        "a very long name with spaces between the words of it.png",
        "ééééééééééééééééééééééééééééééé.png",
    };
    for (const std::string& n : names) {
        files.add_png(n);
    }
    draw();
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        // For each name, the square and then the cut label are pointed at in turn. The cut label's
        // text is the name cut to kNameBytes on a character boundary.
        const std::string id = "thumbnail_" + std::to_string(i + 1);
        const std::string cut(core::utf8::cut_prefix(names[i], gw::kNameBytes));
        for (const std::string& target : {id, cut}) {
            // This frame is drawn with the pointer away from the last target, so the lookup sees
            // the items without the previous tooltip over them.
            draw();
            const ui::ProbedItem* at = ui.find(target, false);
            ASSERT_NE(at, nullptr) << target;
            ui.move_pointer(testing::centre(*at));
            draw();
            draw();
            const ui::ProbedItem* whole = ui.find(names[i], false);
            ASSERT_NE(whole, nullptr) << "pointing at " << target;
            ImGuiWindow* tip = ImGui::FindWindowByName(whole->window.c_str());
            ASSERT_NE(tip, nullptr);
            EXPECT_LE(tip->Size.x, 250.0f);
            // The whole text box must lie inside the tooltip's inner clip rectangle, so no glyph
            // is cut at its edge.
            EXPECT_TRUE(tip->InnerClipRect.Contains(ImRect(whole->min, whole->max)))
                << "clipped at " << tip->InnerClipRect.Max.x << ", ends at " << whole->max.x;
            // Both the top-left corner and the last pixel inside the bottom-right one must have
            // the tooltip as the front window, so nothing covers either end of the name.
            for (const ImVec2 corner : {whole->min, ImVec2(whole->max.x - 1, whole->max.y - 1)}) {
                EXPECT_EQ(ui.front_window_at(corner), whole->window) << "pointing at " << target;
            }
            ui.move_pointer(ImVec2(-1000, -1000));
        }
    }
}

TEST_F(GalleryGrid, AClickReturnsTheIdAlsoWhenAlreadySelected) {
    files.add_png("a.png");
    files.add_png("b.png");
    draw();
    EXPECT_EQ(click(1), 1u);
    // Clicking entry 1 reported 1 but left the selection at 2: the grid reports clicks and leaves
    // selecting to its caller.
    ASSERT_EQ(files.gallery.selected, 2u);
    // An entry that is already selected still reports its click.
    EXPECT_EQ(click(2), 2u);
    EXPECT_EQ(draw(), std::nullopt);  // nothing without a click
}

TEST_F(GalleryGrid, ThumbnailsAreUploadedOncePerEntry) {
    files.add_png("a.png", 60, 30);
    files.add_png("b.png", 10, 20);
    for (int i = 0; i < 100; ++i) {
        draw();
    }
    // A hundred frames make only one upload per entry, each a new texture. 60 x 30 fits as 120 x
    // 60, and 10 x 20 as 60 x 120.
    ASSERT_EQ(textures_.backend->uploads.size(), 2u);
    EXPECT_EQ(textures_.created(), 2u);
    EXPECT_EQ(textures_.backend->uploads[0].width, 120u);
    EXPECT_EQ(textures_.backend->uploads[0].height, 60u);
    EXPECT_EQ(textures_.backend->uploads[1].width, 60u);
    EXPECT_EQ(textures_.backend->uploads[1].height, 120u);

    // A third entry adds one upload, and nothing is released while the entries keep being drawn.
    files.add_png("c.png");
    for (int i = 0; i < 100; ++i) {
        draw();
    }
    EXPECT_EQ(textures_.backend->uploads.size(), 3u);
    EXPECT_TRUE(textures_.backend->released.empty());

    // The grid draws what it was given: the texture's pixels are the thumbnail's.
    EXPECT_TRUE(texture_box(ui.context(), textures_.backend->uploads[2].texture).found());

    // Not drawn any more (another tab): every texture goes.
    ui.frame([] {});
    textures::current().end_frame();
    EXPECT_EQ(textures_.backend->released.size(), 3u);
    EXPECT_TRUE(textures_.backend->live.empty());
}

// ---- viewer canvas ----

class ViewerCanvas : public ::testing::Test {
  protected:
    // Draws the viewer alone in an 800 x 600 content area (no toolbar: margin 8).
    void draw(const frame_input::FrameInput& input = {}, bool toolbar = false) {
        // The window sits at 100, 50 with no padding. 816 x 616, less the margin of 8 on each
        // side, leaves the 800 x 600 canvas starting at 108, 58 and centred at 508, 358.
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(100, 50));
            ImGui::SetNextWindowSize(ImVec2(816, 616));
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::Begin("canvas", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            ImGui::PopStyleVar();
            viewer.show_with_toolbar(input, 1, image, kDark, true, toolbar);
            ImGui::End();
        });
        textures::current().end_frame();
    }
    // Returns the first texture uploaded. at() throws when nothing was uploaded, which fails the
    // test.
    ImTextureID texture() const { return textures_.backend->uploads.at(0).texture; }

    RecordedTextures textures_;
    HeadlessUi ui;
    // The image is 100 x 50. Fitted into 800 x 600, its scale is the smaller of 8 and 12, so it
    // draws at 800 x 400.
    RgbaImage image = solid(100, 50, {200, 10, 10, 255});
    widgets::image_viewer::ImageViewer viewer;
};

TEST_F(ViewerCanvas, FitDrawsTheImageCentredAtTheCanvasSizeWithoutPercentage) {
    draw();
    const Box box = texture_box(ui.context(), texture());
    ASSERT_TRUE(box.found());
    EXPECT_FLOAT_EQ(box.max.x - box.min.x, 800.0f);
    EXPECT_FLOAT_EQ(box.max.y - box.min.y, 400.0f);
    // The picture's centre is the canvas centre: 100 + 8 + 400 across and 50 + 8 + 300 down.
    EXPECT_FLOAT_EQ((box.min.x + box.max.x) / 2, 100 + 8 + 400);
    EXPECT_FLOAT_EQ((box.min.y + box.max.y) / 2, 50 + 8 + 300);
    // No zoom percentage is shown while fitted.
    EXPECT_THAT(ui.texts_containing("%"), IsEmpty());
}

TEST_F(ViewerCanvas, ControlWheelZoomsAboutThePointerFromTheNextFrame) {
    draw();
    frame_input::FrameInput in;
    in.pointer = frame_input::Point{508 + 100, 358};  // 100 points right of the image centre
    // One wheel step up, with Ctrl held.
    in.wheel_events.push_back({1.0f, {.ctrl = true}});
    draw(in);
    EXPECT_FALSE(viewer.fit);
    // One step up from the unzoomed 1.0 gives 1.1 and leaves fit.
    EXPECT_FLOAT_EQ(viewer.zoom, 1.1f);
    // -9.0909 equals 100 × (1 − 1/1.1), the pointer's 100-point offset from the centre times that
    // factor. The next frame moves the picture's centre left by this amount.
    EXPECT_NEAR(viewer.pan.x, -9.0909f, 1e-3);
    EXPECT_TRUE(ui.has_text("110%"));  // the label already uses the new zoom
    // This frame still drew the fitted picture; the next one the zoomed one.
    EXPECT_FLOAT_EQ(
        texture_box(ui.context(), texture()).max.x - texture_box(ui.context(), texture()).min.x,
        800.0f);
    draw();
    const Box box = texture_box(ui.context(), texture());
    // Zoom 1.1 on the 100 x 50 image draws it at 110 x 55.
    EXPECT_NEAR(box.max.x - box.min.x, 110.0f, 1e-3);
    EXPECT_NEAR(box.max.y - box.min.y, 55.0f, 1e-3);
    EXPECT_NEAR((box.min.x + box.max.x) / 2, 508 - 9.0909f, 1e-3);
    // One upload for all these frames.
    EXPECT_EQ(textures_.backend->uploads.size(), 1u);
}

TEST_F(ViewerCanvas, PlainWheelChangesNothingAndDraggingLeavesFit) {
    frame_input::FrameInput in;
    in.pointer = frame_input::Point{300, 300};
    // Wheel steps with Shift or Alt held must neither zoom nor leave fit.
    in.wheel_events.push_back({1.0f, {.shift = true}});
    in.wheel_events.push_back({-1.0f, {.alt = true}});
    draw(in);
    EXPECT_TRUE(viewer.fit);
    EXPECT_FLOAT_EQ(viewer.zoom, 1.0f);

    // Drag the picture 30 points right and 10 down.
    ui.move_pointer(ImVec2(500, 350));
    // Each pointer or button change gets its own frame: hover first, then press, then the move
    // that drags, then release.
    draw();
    ui.set_button(true);
    draw();
    ui.move_pointer(ImVec2(530, 360));
    draw();
    ui.set_button(false);
    draw();
    EXPECT_FALSE(viewer.fit);
    // The picture moved by the pointer's 30, 10. Having left fit, the zoom of 1.0 shows as 100%.
    EXPECT_EQ(viewer.pan, (widgets::image_viewer::Vec2{30, 10}));
    EXPECT_TRUE(ui.has_text("100%"));
}

TEST_F(ViewerCanvas, ToolbarButtonsAndTheOneToOneMarker) {
    draw({}, true);
    ASSERT_NE(ui.find("Fit"), nullptr);
    ASSERT_NE(ui.find("Reset Pan"), nullptr);
    // Fit is shown active (c7 fill), 1:1 not.
    EXPECT_TRUE(ui.has_vertex_colour(kDark[7].u32(), ui.find("Fit")->min, ui.find("Fit")->max));
    EXPECT_FALSE(ui.has_vertex_colour(kDark[7].u32(), ui.find("1:1")->min, ui.find("1:1")->max));

    // A 700-point-tall window leaves room for the toolbar above the canvas. ui.click runs this
    // body over the frames a click needs.
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(100, 50));
        ImGui::SetNextWindowSize(ImVec2(816, 700));
        ImGui::Begin("canvas", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        viewer.show_with_toolbar({}, 1, image, kDark, true, true);
        ImGui::End();
    };
    // Zooms just inside 0.1 and 8.0 step onto exactly those values, and the minus step also leaves
    // fit.
    viewer.zoom = 0.105f;
    ASSERT_TRUE(ui.click("−", body));
    EXPECT_FLOAT_EQ(viewer.zoom, 0.1f);
    EXPECT_FALSE(viewer.fit);
    viewer.zoom = 7.5f;
    ASSERT_TRUE(ui.click("+", body));
    EXPECT_FLOAT_EQ(viewer.zoom, 8.0f);

    // Reset Pan zeroes the pan and keeps the zoom of 8.0.
    viewer.pan = {5, 5};
    ASSERT_TRUE(ui.click("Reset Pan", body));
    EXPECT_EQ(viewer.pan, (widgets::image_viewer::Vec2{0, 0}));
    EXPECT_FLOAT_EQ(viewer.zoom, 8.0f);

    // The 1:1 marker is lit for a zoom within a small tolerance of 1: 1.004 is shown active, 1.02
    // is not.
    viewer.zoom = 1.004f;
    ui.frame(body);
    EXPECT_TRUE(ui.has_vertex_colour(kDark[7].u32(), ui.find("1:1")->min, ui.find("1:1")->max));
    viewer.zoom = 1.02f;
    ui.frame(body);
    EXPECT_FALSE(ui.has_vertex_colour(kDark[7].u32(), ui.find("1:1")->min, ui.find("1:1")->max));

    // Fit turns fitting back on. The final end_frame closes the store's frame for these clicks.
    ASSERT_TRUE(ui.click("Fit", body));
    EXPECT_TRUE(viewer.fit);
    textures::current().end_frame();
}

TEST_F(ViewerCanvas, ZoomPercentageSitsOnAnOpaquePlateAndTheToolbarTrackShows) {
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const theme::ThemePalette& pal = dark ? kDark : kLight;
        // A photo as dark (or light) as the text: without a plate the text would vanish.
        image = dark ? solid(100, 50, {0, 0, 0, 255}) : solid(100, 50, {255, 255, 255, 255});
        // Zoomed to 2.0 without fit, so the percentage reads 200%.
        viewer.fit = false;
        viewer.zoom = 2.0f;
        ui.frame([&] {
            theme::apply_theme(ui.context(), dark);
            ImGui::SetNextWindowPos(ImVec2(100, 50));
            ImGui::SetNextWindowSize(ImVec2(816, 700));
            ImGui::Begin("canvas", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
            viewer.show_with_toolbar({}, 1, image, pal, dark, true);
            ImGui::End();
        });
        textures::current().end_frame();
        const ui::ProbedItem* percent = ui.find("200%", false);
        ASSERT_NE(percent, nullptr);
        const theme::Rgba plate = widgets::image_viewer::zoom_plate_fill(dark);
        // The plate must be fully opaque, so the photo behind it cannot affect the text. The text
        // colour composited over the plate must reach kTextContrast against it.
        EXPECT_EQ(plate.a, 255);
        EXPECT_TRUE(ui.has_vertex_colour(plate.u32(),
                                         ImVec2(percent->min.x - 6, percent->min.y - 4),
                                         ImVec2(percent->max.x + 6, percent->max.y + 4)));
        const theme::Rgba text = dark ? theme::rgba(255, 255, 255, 200) : theme::rgba(0, 0, 0, 180);
        EXPECT_GE(theme::contrast_ratio(theme::over(text, plate), plate), theme::kTextContrast);

        // The toolbar's slider keeps a track of its own on the window.
        const ui::ProbedItem* slider = ui.find("##zoom_slider", false);
        ASSERT_NE(slider, nullptr);
        const theme::Rgba track = widgets::image_viewer::zoom_track_fill(pal, dark);
        EXPECT_TRUE(ui.has_vertex_colour(track.u32(), slider->min, slider->max));
        const theme::Rgba window = theme::from_vec4(ImGui::GetStyleColorVec4(ImGuiCol_WindowBg));
        // The track must differ from the window background by a contrast ratio of at least 1.3.
        EXPECT_GE(theme::contrast_ratio(track, window), 1.3);
    }
}

TEST_F(ViewerCanvas, ImageDraggedOutOfTheCanvasHasNothingLeftToDrag) {
    viewer.fit = false;
    // A pan of 2000 points puts the 100 x 50 picture far beyond the 800-point canvas, so no canvas
    // item is drawn to grab. Fitting again brings it back.
    viewer.pan = {2000, 0};
    draw();
    EXPECT_EQ(ui.find("##image_canvas", false), nullptr);
    viewer.fit_to_canvas();
    draw();
    EXPECT_NE(ui.find("##image_canvas", false), nullptr);
}

// ---- Image Detail content ----

class DetailContent : public ::testing::Test {
  protected:
    // The window's content for the image at `index` of `n`; each frame's action is appended to
    // `actions` when given.
    std::function<void()> detail(std::size_t index, std::size_t n,
                                 std::vector<dm::ImageDetailAction>* actions = nullptr) {
        // Builds the frame body for one image. The modal gets the entry, its index, the count, the
        // fixture's viewer and show_metadata; the metadata test shows the modal's toggle writing
        // through to show_metadata.
        return in_window(
            [this, index, n, actions] {
                const auto action =
                    dm::show_image_detail_modal({}, files.gallery.images.at(index), index, n,
                                                viewer, kDark, true, show_metadata);
                if (actions != nullptr) {
                    actions->push_back(action);
                }
            },
            ImVec2(1200, 900));
    }

    // Two frames: the header's right-aligned group is placed by its width in the frame before.
    dm::ImageDetailAction draw(std::size_t index, std::size_t n) {
        std::vector<dm::ImageDetailAction> actions;
        for (int i = 0; i < 2; ++i) {
            ui.frame(detail(index, n, &actions));
            textures::current().end_frame();
        }
        // Returns the action of the second frame, the one laid out with the group's width known.
        return actions.back();
    }

    RecordedTextures textures_;
    GalleryFiles files;
    HeadlessUi ui;
    widgets::image_viewer::ImageViewer viewer;
    bool show_metadata = false;
};

TEST_F(DetailContent, HeaderButtonsFollowTheNumberOfImages) {
    files.add_png("one.png");
    // With one image there are only the info toggle and close: no step arrows and no counter.
    draw(0, 1);
    EXPECT_NE(ui.find("ℹ️"), nullptr);
    EXPECT_NE(ui.find("✕"), nullptr);
    EXPECT_EQ(ui.find("←"), nullptr);
    EXPECT_EQ(ui.find("→"), nullptr);
    EXPECT_THAT(ui.texts_containing(" / "), IsEmpty());

    for (int i = 0; i < 4; ++i) {
        files.add_png("more" + std::to_string(i) + ".png");
    }
    draw(2, 5);
    // Index 2 of 5 shows as 3 / 5, counting from 1.
    EXPECT_TRUE(ui.has_text("3 / 5"));
    // Left to right: previous, counter, next, toggle, close.
    const float xs[] = {ui.find("←")->min.x, ui.find("3 / 5", false)->min.x, ui.find("→")->min.x,
                        ui.find("ℹ️")->min.x, ui.find("✕")->min.x};
    EXPECT_TRUE(std::is_sorted(std::begin(xs), std::end(xs)));
    // Close ends at the right edge of the 1200-point window, less its padding, within 2 points.
    EXPECT_NEAR(ui.find("✕")->max.x, 1200 - ImGui::GetStyle().WindowPadding.x, 2.0f);
}

TEST_F(DetailContent, ButtonsReturnTheirActions) {
    files.add_png("a.png");
    files.add_png("b.png");
    draw(0, 2);
    const struct {
        const char* label;
        dm::ImageDetailAction action;
    } cases[] = {{"✕", dm::ImageDetailAction::Close},
                 {"→", dm::ImageDetailAction::Next},
                 {"←", dm::ImageDetailAction::Previous}};
    for (const auto& c : cases) {
        std::vector<dm::ImageDetailAction> seen;
        // The first two frames of a click return None, and only the last returns the button's
        // action.
        ASSERT_TRUE(ui.click(c.label, detail(0, 2, &seen))) << c.label;
        EXPECT_THAT(seen,
                    ElementsAre(dm::ImageDetailAction::None, dm::ImageDetailAction::None, c.action))
            << c.label;
    }
}

TEST_F(DetailContent, FactsAspectRatioAndCutTexts) {
    // 36 characters plus .png make 40 bytes, shown whole. With 37 characters the name is 41 bytes,
    // and the panel shows only the 37-byte stem, without .png.
    const std::string name40 = std::string(36, 'n') + ".png";
    files.add_png(name40, 64, 36);
    draw(0, 1);
    EXPECT_TRUE(ui.has_text(name40));
    EXPECT_TRUE(ui.has_text("64 × 36"));
    EXPECT_TRUE(ui.has_text("PNG • " + files.gallery.images[0].metadata.file_size_human()));

    const std::string name41 = std::string(37, 'm') + ".png";
    files.add_png(name41);
    draw(1, 2);
    EXPECT_TRUE(ui.has_text(std::string(37, 'm')));
    EXPECT_FALSE(ui.has_text(name41));

    // 1920 / 1080 is 1.777…, printed with two decimals as 1.78. A zero height gives inf, and 0 / 0
    // gives NaN.
    EXPECT_EQ(dm::aspect_ratio_text(1920, 1080), "1.78");
    EXPECT_EQ(dm::aspect_ratio_text(100, 0), "inf");
    EXPECT_EQ(dm::aspect_ratio_text(0, 0), "NaN");
    // Past 40 bytes, a name keeps at most 37 bytes of whole characters. After 36 'a' the first 'é'
    // would end at byte 38, so only the 36 'a' remain.
    EXPECT_EQ(dm::side_panel_name(std::string(36, 'a') + "ééé"), std::string(36, 'a'));

    const std::string p60 = "/" + std::string(59, 'p');
    const std::string p61 = "/" + std::string(60, 'q');
    // A path of up to 60 bytes is kept as is. A 61-byte path becomes "..." plus its last 57 bytes,
    // 60 bytes in all.
    EXPECT_EQ(dm::shortened_path(p60), p60);
    EXPECT_EQ(dm::shortened_path(p61), "..." + p61.substr(4));
    EXPECT_EQ(dm::shortened_path(p61).size(), 60u);
    // Characters, not bytes, are dropped: the text stays valid UTF-8.
    const std::string wide = std::string(10, 'x') + std::string(30, 'y') + "éééééééééééééééééééé";
    ASSERT_EQ(wide.size(), 80u);
    // The 80 bytes shorten to "..." plus the last 57 bytes. Those start at byte 23, inside the run
    // of 'y', so every 'é' is kept whole.
    EXPECT_EQ(dm::shortened_path(wide), "..." + wide.substr(23));
}

// The side panel's name, cut or whole, wraps inside the panel's inner margin, also when the
// window is narrow; hovering a cut name shows the whole one.
TEST_F(DetailContent, ALongNameStaysInsideTheSidePanel) {
    const std::string names[] = {
        std::string(36, 'W') + ".png",  // 40 bytes: shown whole
        "street-1-north-entrance-of-the-old-market-hall-at-dusk.png",
        "a very long name with spaces between the words of it.png",
        "ééééééééééééééééééééééééééé.png",
    };
    for (const std::string& n : names) {
        files.add_png(n);
    }
    // Both a roomy and a narrow window are tried, so the panel's width changes while its margin
    // stays the same.
    for (const ImVec2 size : {ImVec2(1200, 900), ImVec2(640, 700)}) {
        for (std::size_t i = 0; i < std::size(names); ++i) {
            SCOPED_TRACE(fmt::format("{} in {}x{}", names[i], size.x, size.y));
            // The name as the side panel shows it: whole up to 40 bytes, cut otherwise.
            const std::string shown(dm::side_panel_name(names[i]));
            const auto body = in_window(
                [&] {
                    dm::show_image_detail_modal({}, files.gallery.images.at(i), i, std::size(names),
                                                viewer, kDark, true, show_metadata);
                },
                size);
            // Two frames are drawn before positions are read, since the header is placed by widths
            // from the frame before.
            ui.frame(body);
            ui.frame(body);
            textures::current().end_frame();
            const ui::ProbedItem* name = ui.find(shown, false);
            ASSERT_NE(name, nullptr);
            ImGuiWindow* panel = ImGui::FindWindowByName(name->window.c_str());
            ASSERT_NE(panel, nullptr);
            // The name must be drawn in the side panel's child window, recognised by the
            // ##image_detail_side part of its name.
            ASSERT_NE(std::string_view(panel->Name).find("##image_detail_side"),
                      std::string_view::npos);
            // The frame spans the side column; its margin is 16 on each side.
            const float left = panel->ContentRegionRect.Min.x + 16.0f;
            const float right = panel->ContentRegionRect.Max.x - 16.0f;
            EXPECT_GE(name->min.x, left - 0.5f);
            EXPECT_LE(name->max.x, right + 0.5f);
            // Every glyph of it too, not only the item's box.
            EXPECT_FALSE(ui.has_vertex_colour(kDark[5].u32(), ImVec2(right + 0.5f, name->min.y),
                                              ImVec2(1e5f, name->max.y)));
            // Only a cut name has a hover to check, showing the whole name.
            if (shown.size() != names[i].size()) {
                ui.move_pointer(testing::centre(*name));
                ui.frame(body);
                ui.frame(body);
                textures::current().end_frame();
                EXPECT_TRUE(ui.has_text(names[i]));
                ui.move_pointer(ImVec2(-1000, -1000));
            }
        }
    }
}

// The title and the file names in the bold face, the path in the oblique one.
TEST_F(DetailContent, TitleAndNamesAreBoldAndThePathItalic) {
    using fonts::Face;
    using fonts::Family;
    files.add_png("sheet.png");
    draw(0, 1);
    ASSERT_NE(ui.find("Image Detail", false), nullptr);
    EXPECT_EQ(ui.find("Image Detail", false)->font,
              fonts::font(Family::Proportional, 18, Face::Bold));
    ASSERT_NE(ui.find("sheet.png", false), nullptr);
    EXPECT_EQ(ui.find("sheet.png", false)->font, fonts::font(Family::Proportional, 14, Face::Bold));

    // With the sheet open the name shows in the sheet (bold 20) beside the side panel's.
    show_metadata = true;
    // With the sheet on, every item reading sheet.png is bold: 14 in the side panel or 20 in the
    // sheet. At least one must be the sheet's 20.
    draw(0, 1);
    std::vector<const ImFont*> name_fonts;
    for (const auto& item : ui.items()) {
        if (item.label == "sheet.png") {
            name_fonts.push_back(item.font);
        }
    }
    EXPECT_THAT(name_fonts, ::testing::Contains(fonts::font(Family::Proportional, 20, Face::Bold)));
    EXPECT_THAT(name_fonts, ::testing::Each(::testing::AnyOf(
                                fonts::font(Family::Proportional, 14, Face::Bold),
                                fonts::font(Family::Proportional, 20, Face::Bold))));
    // The path is the item that ends with the name without being the name itself. It must use the
    // italic face at 11.
    const auto path = std::find_if(ui.items().begin(), ui.items().end(), [](const auto& item) {
        return item.label != "sheet.png" && item.label.ends_with("sheet.png");
    });
    ASSERT_NE(path, ui.items().end());
    EXPECT_EQ(path->font, fonts::font(Family::Proportional, 11, Face::Italic));
}

// A name with letters the bold face lacks is drawn whole in the regular face, not with boxes.
TEST_F(DetailContent, ANameInAnotherScriptTakesTheRegularFace) {
    using fonts::Face;
    using fonts::Family;
    const std::string name = "Жёлтый_αβγ.png";
    files.add_png(name);
    draw(0, 1);
    const ui::ProbedItem* item = ui.find(name, false);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->font, fonts::font(Family::Proportional, 14, Face::Regular));
    // The regular face itself holds U+0416, the name's first letter, with no fallback glyph used.
    EXPECT_NE(item->font->FindGlyphNoFallback(0x0416), nullptr);
}

TEST_F(DetailContent, MetadataSheetShowsTheFactsAndKeepsTheViewer) {
    // 64 x 36 gives the aspect ratio 1.78 that the sheet shows.
    files.add_png("sheet.png", 64, 0 + 36);
    viewer.fit = false;
    viewer.zoom = 2.5f;
    viewer.pan = {12, -7};
    // Two frames upload the picture before the sheet is opened.
    const auto body = detail(0, 1);
    ui.frame(body);
    ui.frame(body);
    EXPECT_FALSE(textures_.backend->uploads.empty());
    ASSERT_TRUE(ui.click("ℹ️", body));
    EXPECT_TRUE(show_metadata);
    ui.frame(body);
    textures::current().end_frame();
    EXPECT_TRUE(ui.has_text("📄"));
    EXPECT_TRUE(ui.has_text("Aspect Ratio"));
    EXPECT_TRUE(ui.has_text("1.78"));
    EXPECT_TRUE(ui.has_text("File Size"));
    EXPECT_NE(ui.find("🖼️"), nullptr);
    // While the sheet is open the picture texture is not drawn, yet zoom, pan and fit stay as set.
    EXPECT_FALSE(texture_box(ui.context(), textures_.backend->uploads[0].texture).found());
    EXPECT_FLOAT_EQ(viewer.zoom, 2.5f);
    EXPECT_EQ(viewer.pan, (widgets::image_viewer::Vec2{12, -7}));
    EXPECT_FALSE(viewer.fit);
    // The 🖼️ button returns to the picture and keeps the zoom.
    ASSERT_TRUE(ui.click("🖼️", body));
    EXPECT_FALSE(show_metadata);
    EXPECT_FLOAT_EQ(viewer.zoom, 2.5f);
}

TEST_F(DetailContent, SidePanelZoomSliderShowsItsTrackInBothModes) {
    files.add_png("a.png");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const theme::ThemePalette& pal = dark ? kDark : kLight;
        // The body applies the mode's theme in every frame, so the window fill matches the palette
        // the modal gets.
        const auto body = [&] {
            theme::apply_theme(ui.context(), dark);
            in_window(
                [&] {
                    dm::show_image_detail_modal({}, files.gallery.images.at(0), 0, 1, viewer, pal,
                                                dark, show_metadata);
                },
                ImVec2(1200, 900))();
        };
        ui.frame(body);
        ui.frame(body);
        textures::current().end_frame();
        const ui::ProbedItem* slider = ui.find("##zoom_slider", false);
        ASSERT_NE(slider, nullptr);
        const theme::Rgba track = widgets::image_viewer::zoom_track_fill(pal, dark);
        EXPECT_TRUE(ui.has_vertex_colour(track.u32(), slider->min, slider->max));
        // Not the side panel's own fill (c2): the track stands out from it.
        EXPECT_GE(theme::contrast_ratio(track, pal[2]), 1.3);
    }
}

TEST_F(DetailContent, SidePanelResetPanAndOneToOne) {
    files.add_png("a.png");
    viewer.fit = false;
    viewer.zoom = 3.0f;
    viewer.pan = {4, 4};
    const auto body = detail(0, 1);
    ui.frame(body);
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("300%"));
    // Reset Pan clears only the pan; zoom 3.0 and the unfitted state stay.
    ASSERT_TRUE(ui.click("Reset Pan", body));
    EXPECT_EQ(viewer.pan, (widgets::image_viewer::Vec2{0, 0}));
    EXPECT_FLOAT_EQ(viewer.zoom, 3.0f);
    EXPECT_FALSE(viewer.fit);

    viewer.pan = {4, 4};
    viewer.fit = true;
    // 1:1 leaves fit and sets zoom 1 with no pan, even when fit was on.
    ASSERT_TRUE(ui.click("1:1", body));
    EXPECT_FALSE(viewer.fit);
    EXPECT_FLOAT_EQ(viewer.zoom, 1.0f);
    EXPECT_EQ(viewer.pan, (widgets::image_viewer::Vec2{0, 0}));
    ASSERT_TRUE(ui.click("+", body));
    // From 1.0, the plus step gives 1.1.
    EXPECT_FLOAT_EQ(viewer.zoom, 1.1f);
    ASSERT_TRUE(ui.click("Fit", body));
    EXPECT_TRUE(viewer.fit);
    textures::current().end_frame();
}

// ---- the window in the frame loop ----

class DetailWindow : public ::testing::Test {
  protected:
    // The App starts from an empty state, and tests copy entries into it with add().
    DetailWindow() : app(make_app()) {}
    static app::App make_app() { return testing::app_with(state::AppState{}); }
    void frame(const frame_input::FrameInput& input = {}) {
        ui.frame([&] { app.update(input); });
    }
    bool click(std::string_view label) {
        return ui.click(label, [&] { app.update({}); });
    }
    // Names come from the current count (p0.png, p1.png and so on), so each added file is new. The
    // whole gallery, with the newest entry selected, is copied into the app state. Later selection
    // changes happen only in app.state.gallery.
    void add(int count) {
        for (int i = 0; i < count; ++i) {
            files.add_png("p" + std::to_string(files.gallery.images.size()) + ".png");
        }
        app.state.gallery = files.gallery;
    }

    RecordedTextures textures_;
    GalleryFiles files;
    HeadlessUi ui;
    app::App app;
};

TEST_F(DetailWindow, NextAndPreviousWrapAroundAndOneImageStays) {
    add(3);
    app.state.gallery.selected = 3;
    app.state.show_image_detail = true;
    frame();
    frame();
    EXPECT_TRUE(ui.has_text("Image Detail"));
    ImGuiWindow* window = ImGui::FindWindowByName("Image Detail");
    ASSERT_NE(window, nullptr);
    // The detail window opens at 1000 x 700, cannot collapse and can be resized.
    EXPECT_EQ(window->Size.x, 1000.0f);
    EXPECT_EQ(window->Size.y, 700.0f);
    EXPECT_TRUE(window->Flags & ImGuiWindowFlags_NoCollapse);
    EXPECT_FALSE(window->Flags & ImGuiWindowFlags_NoResize);
    EXPECT_TRUE(ui.has_text("3 / 3"));
    // Next from the last of three wraps round to the first.
    ASSERT_TRUE(click("→"));
    EXPECT_EQ(app.state.gallery.selected, 1u);
    frame();
    EXPECT_TRUE(ui.has_text("1 / 3"));
    // Previous from the first wraps round to the last, then steps down to 2; stepping never closes
    // the window.
    ASSERT_TRUE(click("←"));
    EXPECT_EQ(app.state.gallery.selected, 3u);
    ASSERT_TRUE(click("←"));
    EXPECT_EQ(app.state.gallery.selected, 2u);
    EXPECT_TRUE(app.state.show_image_detail);
}

TEST_F(DetailWindow, SingleImageHasNoStepButtonsAndEscapeOrCloseEnds) {
    add(1);
    app.state.show_image_detail = true;
    frame();
    EXPECT_EQ(ui.find("→"), nullptr);
    EXPECT_NE(ui.find("✕"), nullptr);
    frame_input::FrameInput esc;
    esc.keys_pressed.push_back({frame_input::Key::Escape, {}});
    // Escape clears the flag in the same frame, and the next frame draws no close button.
    frame(esc);
    EXPECT_FALSE(app.state.show_image_detail);
    frame();
    EXPECT_EQ(ui.find("✕"), nullptr);

    app.state.show_image_detail = true;
    frame();
    frame();
    // The close button also ends the window and leaves the selection on the single entry.
    ASSERT_TRUE(click("✕"));
    EXPECT_FALSE(app.state.show_image_detail);
    EXPECT_EQ(app.state.gallery.selected, 1u);
}

TEST_F(DetailWindow, ViewerStateCarriesOverFramesAndTheWheelZooms) {
    add(2);
    app.state.show_image_detail = true;
    frame();
    frame_input::FrameInput wheel;
    // The wheel with Command held zooms in the detail window. The zoom goes into the app state,
    // fit is left, and a repaint is requested.
    wheel.wheel_events.push_back({1.0f, {.command = true}});
    frame(wheel);
    EXPECT_FALSE(app.state.image_fit);
    EXPECT_FLOAT_EQ(app.state.image_zoom, 1.1f);
    EXPECT_TRUE(app.state.repaint_requested);
    frame();
    EXPECT_FLOAT_EQ(app.state.image_zoom, 1.1f);
    // Closing and reopening keeps the viewer.
    app.state.show_image_detail = false;
    // Hidden for one frame and shown again, the window draws the kept zoom as 110%.
    frame();
    app.state.show_image_detail = true;
    frame();
    EXPECT_FLOAT_EQ(app.state.image_zoom, 1.1f);
    EXPECT_TRUE(ui.has_text("110%"));
}

TEST_F(DetailWindow, NothingIsDrawnWithoutASelectedEntry) {
    add(2);
    // With an id that has no entry, the window draws nothing and the flag to show it is left as it
    // was.
    app.state.gallery.selected = 99;
    app.state.show_image_detail = true;
    frame();
    EXPECT_EQ(ui.find("✕"), nullptr);
    EXPECT_TRUE(app.state.show_image_detail);
}

TEST_F(DetailWindow, TheDetailPictureIsUploadedOnlyWhenTheImageChanges) {
    add(3);
    app.state.show_image_detail = true;
    for (int i = 0; i < 100; ++i) {
        frame();
    }
    // A hundred frames of the same picture make a single upload.
    EXPECT_EQ(textures_.backend->uploads.size(), 1u);
    ASSERT_TRUE(click("→"));
    EXPECT_EQ(app.state.gallery.selected, 1u);
    frame();
    // Stepping to entry 1 uploads once more.
    ASSERT_EQ(textures_.backend->uploads.size(), 2u);
    EXPECT_FALSE(textures_.backend->uploads[1].created);  // the same texture, new pixels
    app.state.show_image_detail = false;
    // After a frame with the window closed, no texture is live.
    frame();
    EXPECT_TRUE(textures_.backend->live.empty());
}

}  // namespace
}  // namespace kestrin_core::gui
