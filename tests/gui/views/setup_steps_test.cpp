// The bodies of the image, maps-directory and sensor-data steps, the OSM download card, the
// advanced cards and the prefetch dashboard, drawn headlessly with the real App and state, real
// fonts, real image files, the real map generator and the local Overpass test server. The file
// dialogs answer from a script.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/sensor_data.hpp"
#include "core/storage.hpp"
#include "fingerprints/magnetic.hpp"
#include "fingerprints/rf.hpp"
#include "fingerprints/visual.hpp"
#include "gui/app.hpp"
#include "gui/file_dialog.hpp"
#include "gui/fonts.hpp"
#include "gui/image_fixtures.hpp"
#include "gui/test_app.hpp"
#include "gui/theme.hpp"
#include "gui/views/inputs_panel.hpp"
#include "gui/widgets/osm_map_downloader.hpp"
#include "gui/widgets/prefetch_dashboard.hpp"
#include "support/capture_sink.hpp"
#include "support/headless_ui.hpp"
#include "support/osm_download_settings.hpp"
#include "support/overpass_server.hpp"
#include "support/recorded_overpass.hpp"
#include "support/synthetic_map.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::views::inputs_panel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using file_dialog::DialogResult;
using file_dialog::FileFilter;
using testing::centre;
using testing::HeadlessUi;
using widgets::osm_map_downloader::OsmDownloadRequest;
using widgets::osm_map_downloader::OsmDownloadState;

// Size of the headless display and of the full-screen window that draw() opens; colour searches
// that cover the whole screen use it as their far corner.
const ImVec2 kDisplay(1600.0f, 3000.0f);

// ---- the PNG of a given file size ----

uint32_t crc32(const uint8_t* data, std::size_t n) {
    // Bitwise CRC-32 as PNG stores it in chunk trailers: it starts from all ones, shifts one bit
    // at a time and inverts the result at the end.
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            // `0u - (crc & 1u)` is all ones when the bit shifted out was 1 and zero otherwise, so
            // the polynomial is XORed in only on a set low bit, with no branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Appends v most significant byte first, the order PNG uses for chunk lengths and CRCs; for
// example 0x00000102 appends 00 00 01 02.
void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// A plain grey PNG padded to exactly `bytes` with a private ancillary chunk that decoders skip.
std::vector<uint8_t> png_of_size(uint32_t width, uint32_t height, std::size_t bytes) {
    // The pixel buffer holds width × height bytes, all of value 90. The padding added below leaves
    // the decoded image unchanged and only alters the file size.
    std::vector<uint8_t> png =
        testing::encode_png(width, height, 0, 8, std::vector<uint8_t>(width * height, 90));
    // A PNG ends with the 12-byte IEND chunk (a zero length, the type and the CRC), so the padding
    // is inserted at this offset to stay before it.
    const std::size_t iend = png.size() - 12;
    // The padding chunk costs 12 bytes even with no data (length, type and CRC), so the target
    // must be at least the encoded size plus 12; a smaller target fails this expectation.
    EXPECT_LE(png.size() + 12, bytes);
    // For example, a target of 1536 and an encoded image of N bytes leave 1536 − N − 12 zero bytes
    // of data, so the finished file is exactly 1536 bytes.
    const std::size_t data_len = bytes - png.size() - 12;
    std::vector<uint8_t> chunk;
    put_be32(chunk, static_cast<uint32_t>(data_len));
    for (char c : std::string("paDd")) {
        chunk.push_back(static_cast<uint8_t>(c));
    }
    chunk.insert(chunk.end(), data_len, 0);
    // The CRC covers the chunk type and data but not the length field, which is why the first four
    // bytes are skipped.
    put_be32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    png.insert(png.begin() + static_cast<std::ptrdiff_t>(iend), chunk.begin(), chunk.end());
    EXPECT_EQ(png.size(), bytes);
    return png;
}

// ---- the fixture: an App with scripted dialogs and the step bodies in one window ----

class StepsTest : public ::testing::Test {
  protected:
    // Members are built in declaration order, not in the order of this list. dir and now are
    // declared before app, so they already exist when make_app reads them here.
    StepsTest() : ui(kDisplay), app(make_app()) {}

    app::App make_app() {
        state::AppState s;
        // The state's clock returns the fixture's `now` member, so the app reads a time that each
        // test controls instead of the wall clock.
        s.clock = [this] { return now; };
        // Storage is rooted at dir/data with no maps override. The maps folder is created so the
        // default folder exists but holds no map files, which later tests rely on when a run or
        // Load Maps finds nothing.
        auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
        fs::create_directories(dir / "data" / "maps");
        s.service_state.core.storage = storage;
        s.service_state.core.selected_maps_dir = dir / "data" / "maps";
        app::App a = testing::app_with(std::move(s));
        // Each dialog records what it was asked for (the filter, or the start folder) and then
        // pops the next scripted answer, so tests can check both the request and its outcome.
        a.dialogs.open_file = [this](const FileFilter& filter) {
            filters.push_back(filter);
            return next_answer();
        };
        a.dialogs.pick_folder = [this](const fs::path& start) {
            folder_starts.push_back(start);
            return next_answer();
        };
        return a;
    }

    DialogResult next_answer() {
        // Answers are consumed first in, first out. A dialog with no scripted answer fails the
        // test but still returns an empty path, the same as a cancel, so the step goes on and
        // later expectations still run.
        if (answers.empty()) {
            ADD_FAILURE() << "a dialog opened without a scripted answer";
            return std::optional<fs::path>{};
        }
        DialogResult r = answers.front();
        answers.pop_front();
        return r;
    }
    void answer(const fs::path& p) { answers.push_back(std::optional<fs::path>(p)); }
    void cancel() { answers.push_back(std::optional<fs::path>{}); }
    // An error result, not an empty path: the image step treats it as no dialog being available,
    // which the cancel test checks as a warning toast and a Warn log record.
    void no_dialog() { answers.push_back(err(std::string("cannot start zenity: not found"))); }

    // The body drawn in a window that covers the display.
    void draw(const std::function<void(const theme::ThemePalette&)>& body) {
        // The theme is applied in every frame from the app's dark_mode, so a test that flips the
        // mode sees the new palette in the next frame.
        const theme::ThemePalette palette =
            theme::apply_theme(ImGui::GetCurrentContext(), app.state.dark_mode);
        // The window is pinned at the origin, sized to the display and drawn without decoration or
        // saved settings, so item positions are screen positions and do not change between runs.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(kDisplay);
        ImGui::Begin("steps", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body(palette);
        ImGui::End();
    }
    // Each of these returns a frame body that HeadlessUi calls once per frame. The lambdas capture
    // this, so every call draws the fixture's current app state.
    std::function<void()> image_step() {
        return [this] {
            draw([this](const auto& p) { show_image_step(ImGui::GetCurrentContext(), app, p); });
        };
    }
    std::function<void()> maps_step() {
        return [this] { draw([this](const auto& p) { show_maps_directory_step(app, p); }); };
    }
    std::function<void()> sensor_step() {
        return [this] { draw([this](const auto& p) { show_sensor_inputs_step(app, p); }); };
    }
    std::function<void()> advanced() {
        return [this] { draw([this](const auto& p) { show_advanced_configuration(app, p); }); };
    }

    // Frames until widths and heights measured in one frame are used in the next.
    void settle(const std::function<void()>& body) {
        ui.frame(body);
        ui.frame(body);
    }
    // Clicks a button where it is drawn now.
    bool click(std::string_view label, const std::function<void()>& body) {
        // Settling first means the press uses the position of a fully laid-out frame.
        settle(body);
        return ui.click(label, body);
    }

    // Clicks the n-th (0-based) button of the last frame with this label.
    bool click_nth(std::string_view label, std::size_t n, const std::function<void()>& body) {
        settle(body);
        // Only the items of the last frame are searched, so n counts matches in the order that
        // frame drew them.
        const ui::ProbedItem* item = nth(label, n, true);
        if (item == nullptr) {
            return false;
        }
        press_at(centre(*item), body);
        return true;
    }
    const ui::ProbedItem* nth(std::string_view label, std::size_t n, bool button) const {
        for (const auto& item : ui.items()) {
            // Because of the && short-circuit, n is decremented only for matching items. With n =
            // 1, the first match takes n to 0 and the second match is returned. When button is
            // false, plain text items count as matches too.
            if (item.label == label && (!button || item.is_button) && n-- == 0) {
                return &item;
            }
        }
        return nullptr;
    }
    // A click whose long hover frame keeps it from joining an earlier click, then one more frame.
    void press_at(ImVec2 at, const std::function<void()>& body) {
        ui.click_at(at, body, 1.0f);
        ui.frame(body);
    }
    // Presses on the item, moves the pointer by dx over four frames and lets go.
    // With shift the toolkit drags ten times faster. The pointer stays well above the toolkit's
    // "no position" value (-256000).
    void drag(const ui::ProbedItem& item, float dx, const std::function<void()>& body,
              bool shift = false) {
        ui.drag(centre(item), dx, body, shift, 4);
    }
    // Ctrl+click turns a numeric field into a text field; the characters replace its text.
    void type_into_number(const ui::ProbedItem& item, const char* text,
                          const std::function<void()>& body) {
        // Hovering for one frame gives the field hover before the press. Ctrl and the button are
        // held for one frame only and go back up before any characters are queued.
        ImGuiIO& io = ImGui::GetIO();
        ui.move_pointer(centre(item));
        ui.frame(body);
        io.KeyCtrl = true;
        ui.set_button(true);
        ui.frame(body);
        io.KeyCtrl = false;
        ui.set_button(false);
        ui.frame(body);
        io.AddInputCharactersUTF8(text);
        ui.frame(body);
        // The pointer leaves the field before Enter, so the commit frame has no hover on the
        // field.
        ui.move_pointer(ImVec2(-1000, -1000));
        press_key(ImGuiKey_Enter, false, body);
    }
    void press_key(ImGuiKey key, bool ctrl, const std::function<void()>& body) {
        ImGuiIO& io = ImGui::GetIO();
        // Each key gets its own slot in the legacy KeysDown array, offset by the key's value, and
        // KeyMap tells the toolkit which slot to read for that key.
        const int index = 300 + key;
        io.KeyMap[key] = index;
        io.KeyCtrl = ctrl;
        // The key is held for one frame and released in the next, so the toolkit sees a single
        // press. Ctrl is cleared together with the key so it does not carry into later frames.
        io.KeysDown[index] = true;
        ui.frame(body);
        io.KeysDown[index] = false;
        io.KeyCtrl = false;
        ui.frame(body);
    }
    void hover(const ui::ProbedItem& item, const std::function<void()>& body) {
        // Two frames: the first moves the hover onto the item, and the second draws what hovering
        // shows, such as a tooltip.
        ui.move_pointer(centre(item));
        ui.frame(body);
        ui.frame(body);
    }

    std::vector<std::string> toasts() const { return testing::toast_texts(app.state); }

    // Owns the temporary folder that the storage root, the images and the scans are written under;
    // it is declared before app because make_app uses it.
    testing::TempDir dir;
    // Fixed when the fixture is built; the app's clock returns this value until a test changes it.
    state::Clock::time_point now = state::Clock::now();
    HeadlessUi ui;
    app::App app;
    // Scripted dialog answers, one taken for each dialog that opens.
    std::deque<DialogResult> answers;
    // Every filter the open-file dialog was called with, in call order; folder_starts does the
    // same for the folder dialog.
    std::vector<FileFilter> filters;
    std::vector<fs::path> folder_starts;
};

// ---- image step ----

TEST_F(StepsTest, OpenedPngBecomesTheSelectedEntryWithItsSizeInToastAndBadge) {
    const fs::path pic = dir / "corner.png";
    // The file is padded to exactly 1536 bytes, so the size text is known in advance: 1536 / 1024
    // = 1.5, shown as "1.5 KB" in the toast, the badge and the log.
    testing::write_bytes(pic, png_of_size(640, 480, 1536));
    // Capture starts before the click so the selection and load log messages are recorded.
    testing::ScopedCapture capture;
    const auto body = image_step();
    ui.frame(body);
    // The first frame shows the empty badge, before any image exists.
    EXPECT_TRUE(ui.has_text("No image loaded"));
    answer(pic);
    ASSERT_TRUE(click("📷 Open Image", body));

    // Exactly one dialog opened, and its filter lists the accepted image extensions.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, "Images");
    EXPECT_EQ(filters[0].extensions,
              (std::vector<std::string>{"png", "jpg", "jpeg", "bmp", "tiff"}));
    const auto& st = app.state;
    // The opened file becomes the only gallery entry, and that entry is selected.
    ASSERT_EQ(st.gallery.images.size(), 1u);
    EXPECT_EQ(st.gallery.selected, st.gallery.images[0].id);
    EXPECT_EQ(st.gallery.images[0].image.width, 640u);
    EXPECT_EQ(st.image_path, pic);
    ASSERT_TRUE(st.current_image.has_value());
    EXPECT_EQ(st.current_image->height, 480u);
    EXPECT_FALSE(st.image_loading);
    EXPECT_EQ(toasts(), (std::vector<std::string>{"✅ Image loaded: 640 × 480 (1.5 KB)"}));
    EXPECT_EQ(st.result_text, "✅ Loaded corner.png");
    // The badge is read in the frame after the load, because the load happened during the click
    // frames.
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("✓ Loaded"));
    EXPECT_TRUE(ui.has_text("640 × 480 (1.5 KB)"));
    EXPECT_FALSE(ui.has_text("No image loaded"));
    const auto messages = capture.sink().messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "User selected image file: \"" + pic.string() + "\""),
              messages.end());
    EXPECT_NE(
        std::find(messages.begin(), messages.end(),
                  "Image loaded successfully - File: corner.png, Size: 640x480, Size: 1.5 KB"),
        messages.end());
}

TEST_F(StepsTest, UndecodableFileKeepsTheEarlierImageBadgeAndEntry) {
    const fs::path good = dir / "good.png";
    const fs::path bad = dir / "broken.png";
    testing::write_test_png(good, 32, 16);
    testing::write_file(bad, "not a picture at all");
    const auto body = image_step();
    ui.frame(body);
    answer(good);
    ASSERT_TRUE(click("📷 Open Image", body));
    // The good image's full badge text is kept so it can be compared after the failed load. The
    // toasts are then cleared so only the failure's toast remains.
    const std::string good_badge = ui.texts_containing("32 × 16").at(0);
    app.state.toasts.clear();

    // Capture starts after the good load, so the error search sees only the failed attempt.
    testing::ScopedCapture capture;
    answer(bad);
    ASSERT_TRUE(click("📷 Open Image", body));
    const auto& st = app.state;
    EXPECT_EQ(st.result_text, "❌ Error loading image");
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].rfind("❌ Failed to load image: ", 0), 0u) << toasts()[0];
    // The loader's text carries the same prefix: the toast says it once.
    EXPECT_EQ(toasts()[0].find("Failed to load image: ", 5), std::string::npos) << toasts()[0];
    // The failed load adds no gallery entry and keeps the earlier image's path, metadata and
    // badge.
    EXPECT_EQ(st.gallery.images.size(), 1u);
    EXPECT_EQ(st.image_path, good);
    ASSERT_TRUE(st.current_image_metadata.has_value());
    EXPECT_EQ(st.current_image_metadata->file_name, "good.png");
    EXPECT_FALSE(st.image_loading);
    ui.frame(body);
    EXPECT_TRUE(ui.has_text(good_badge));
    bool logged = false;
    // One Error record must begin with the quoted bad path and carry this module's log target.
    for (const auto& r : capture.sink().records()) {
        if (r.level == core::log::Level::Error &&
            r.message.rfind("Failed to load image from \"" + bad.string() + "\": ", 0) == 0) {
            EXPECT_EQ(r.target, "kestrin_core::gui::views::inputs_panel");
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(StepsTest, SameFileTwiceGivesConsecutiveIdsAndSelectsTheSecond) {
    const fs::path pic = dir / "twice.png";
    testing::write_test_png(pic, 8, 8);
    const auto body = image_step();
    ui.frame(body);
    answer(pic);
    ASSERT_TRUE(click("📷 Open Image", body));
    answer(pic);
    ASSERT_TRUE(click("📷 Open Image", body));
    const auto& g = app.state.gallery;
    ASSERT_EQ(g.images.size(), 2u);
    // Opening the same path twice is not deduplicated: the second open adds another entry with the
    // next id and selects it.
    EXPECT_EQ(g.images[1].id, g.images[0].id + 1);
    EXPECT_EQ(g.selected, g.images[1].id);
}

TEST_F(StepsTest, CancelledOrUnavailableDialogChangesNothingButExplainsTheMissingDialog) {
    const auto body = image_step();
    ui.frame(body);
    cancel();
    // A cancelled dialog returns an empty path, and the step changes nothing and shows no toast.
    ASSERT_TRUE(click("📷 Open Image", body));
    EXPECT_TRUE(app.state.toasts.empty());
    EXPECT_TRUE(app.state.gallery.images.empty());
    EXPECT_TRUE(app.state.result_text.empty());

    testing::ScopedCapture capture;
    no_dialog();
    ASSERT_TRUE(click("📷 Open Image", body));
    ASSERT_EQ(toasts().size(), 1u);
    EXPECT_EQ(toasts()[0].rfind("⚠️ No file dialog available", 0), 0u) << toasts()[0];
    EXPECT_TRUE(app.state.gallery.images.empty());
    EXPECT_FALSE(app.state.image_path.has_value());
    EXPECT_TRUE(app.state.result_text.empty());
    bool warned = false;
    // The fold over all records means any single Warn record that mentions the launch error is
    // enough.
    for (const auto& r : capture.sink().records()) {
        warned = warned || (r.level == core::log::Level::Warn &&
                            r.message.find("cannot start zenity") != std::string::npos);
    }
    EXPECT_TRUE(warned);
}

TEST_F(StepsTest, OpenImageIsDisabledWhileARunIsInProgress) {
    app.state.is_running = true;
    const auto body = image_step();
    ui.frame(body);
    ASSERT_NE(ui.find("📷 Open Image"), nullptr);
    const ui::ProbedItem open = *ui.find("📷 Open Image");  // a copy: the next frame drops it
    // Hovering the disabled button shows the busy tooltip text.
    hover(open, body);
    EXPECT_TRUE(ui.has_text("Processing..."));
    ASSERT_TRUE(click("📷 Open Image", body));  // no dialog opens: none is scripted
    EXPECT_TRUE(filters.empty());

    app.state.is_running = false;
    // The copied item still holds the button's position, which does not move when the run ends;
    // the tooltip now shows the normal hint.
    hover(open, body);
    EXPECT_TRUE(ui.has_text("Open an image file for localization (Ctrl/Cmd + O)"));
}

TEST_F(StepsTest, DropZoneHighlightsOnlyWithFilesOverItsArea) {
    const auto body = image_step();
    // The drop zone's highlight colour, looked for as a vertex colour anywhere on the display.
    const ImU32 fill = theme::success_fill(false).u32();
    // files_hovered marks files being dragged over the window. The zone highlights only when the
    // pointer is also inside the step's area.
    app.state.files_hovered = true;
    ui.move_pointer(ImVec2(300, 400));
    // Drawn twice, as settle() does, before the highlight is checked.
    ui.frame(body);
    ui.frame(body);
    EXPECT_TRUE(app.state.drop_zone_hovered);
    EXPECT_TRUE(ui.has_text("📥 Drop image here"));
    EXPECT_TRUE(ui.has_vertex_colour(fill, ImVec2(0, 0), kDisplay));

    ui.move_pointer(ImVec2(300, 1));  // above the step's remaining area
    ui.frame(body);
    EXPECT_FALSE(app.state.drop_zone_hovered);
    EXPECT_FALSE(ui.has_text("📥 Drop image here"));

    app.state.files_hovered = false;
    // With no files over the window, the same pointer position gives no highlight.
    ui.move_pointer(ImVec2(300, 400));
    ui.frame(body);
    EXPECT_FALSE(app.state.drop_zone_hovered);
    EXPECT_FALSE(ui.has_vertex_colour(fill, ImVec2(0, 0), kDisplay));
}

// ---- maps-directory step ----

struct PathCase {
    // The name becomes the test's suffix, path is the selected folder, and shown is the exact text
    // the badge must contain.
    const char* name;
    std::string path;
    std::string shown;
};

class ShownPathTest : public StepsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(ShownPathTest, LongPathsShowTheirEndAfterDots) {
    // The folder is set directly, without the dialog, because only the badge text is checked.
    app.state.service_state.core.selected_maps_dir = GetParam().path;
    ui.frame(maps_step());
    EXPECT_TRUE(ui.has_text(GetParam().shown)) << GetParam().shown;
}

std::string of_length(std::size_t n) {
    // Builds an ASCII path of exactly n bytes: "/" followed by letters chosen by position. For
    // example, of_length(5) is "/bcde", since the first letter is picked when the size is 1.
    // Letters that vary by position make a cut at the wrong byte show up as a different string.
    std::string s = "/";
    while (s.size() < n) {
        s += static_cast<char>('a' + s.size() % 26);
    }
    return s;
}

// Paths up to 50 bytes are shown whole. Longer ones show "..." and their last 47 bytes, and a cut
// that lands inside a UTF-8 character drops that character. A 51-byte path keeps bytes 4 to 50,
// which is substr(4).
INSTANTIATE_TEST_SUITE_P(
    Cases, ShownPathTest,
    ::testing::Values(
        PathCase{"FiftyBytesWhole", of_length(50), of_length(50)},
        PathCase{"FiftyOneBytesCut", of_length(51), "..." + of_length(51).substr(4)},
        // "é" takes bytes 4 and 5 of 52; the cut at byte 5 would split it, so it goes.
        PathCase{"CutInsideACharacterDropsIt", "/abcé" + std::string(46, 'x'),
                 "..." + std::string(46, 'x')},
        // "é" takes bytes 4 and 5 of 51; the cut at byte 4 falls on its start and keeps it.
        PathCase{"CutBeforeACharacterKeepsIt", "/abcé" + std::string(45, 'x'),
                 "...é" + std::string(45, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

// The generator writes its scan to a bare file name in the working directory (a path without a
// parent folder to create).
TEST_F(StepsTest, TheMapGeneratorWritesAScanGivenByABareFileName) {
    // The test is skipped, not failed, when the generator is not part of the build.
    if (!testing::synthetic_map_available()) {
        GTEST_SKIP() << "map generator not built";
    }
    // The working directory is switched only for the call and restored before any assertion, so a
    // failed assert cannot leave later tests running inside the temporary folder.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const bool made = testing::make_synthetic_map("map", 2, 3, "scan.json");
    fs::current_path(before);
    ASSERT_TRUE(made);
    // The map is written under dir/map and the scan beside it as dir/scan.json; the scan must
    // parse as an RF reading with at least one access point.
    EXPECT_TRUE(fs::is_regular_file(dir / "map" / "rf" / "rf_map.json"));
    auto scan = core::sensor_data::parse_rf_reading(testing::read_file(dir / "scan.json"));
    ASSERT_TRUE(scan.ok()) << scan.error();
    EXPECT_FALSE(scan.value().wifi.empty());
}

TEST_F(StepsTest, SelectDirectoryMakesTheNextRunReadThePickedFolderUntilUseDefault) {
    if (!testing::synthetic_map_available()) {
        GTEST_SKIP() << "map generator not built";
    }
    const fs::path picked = dir / "picked";
    ASSERT_TRUE(testing::make_synthetic_map(picked, 8, 6, dir / "scan.json"));
    auto scan = core::sensor_data::parse_rf_reading(testing::read_file(dir / "scan.json"));
    ASSERT_TRUE(scan.ok());
    auto& core = app.state.service_state.core;
    // Access points from the generated scan give the run RF input that matches the picked map, so
    // the run's outcome depends only on the folder it reads.
    core.wifi_access_points = scan.value().wifi;
    const fs::path default_dir = dir / "data" / "maps";

    const auto body = maps_step();
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("✓ Default"));
    EXPECT_EQ(ui.find("Use Default"), nullptr);
    EXPECT_FALSE(app.run_localization().has_value());  // the default folder is empty

    answer(picked);
    ASSERT_TRUE(click("📁 Select Directory", body));
    // The folder dialog starts at "." and was opened once. Picking sets both the state's selected
    // folder and the storage's maps override.
    EXPECT_EQ(folder_starts, (std::vector<fs::path>{"."}));
    EXPECT_EQ(core.selected_maps_dir, picked);
    EXPECT_EQ(core.storage.maps_override(), picked);
    EXPECT_EQ(toasts().back(), "✅ Custom maps directory selected");
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("✓ Custom"));
    // The badge follows the same 50-byte rule that the ShownPathTest cases check, written here in
    // its ASCII form.
    EXPECT_TRUE(ui.has_text(picked.string().size() > 50
                                ? "..." + picked.string().substr(picked.string().size() - 47)
                                : picked.string()));
    EXPECT_TRUE(app.run_localization().has_value());

    // Use Default clears the override and sets the selection back to the storage's default folder,
    // so the run again finds no maps and the button disappears.
    ASSERT_TRUE(click("Use Default", body));
    EXPECT_FALSE(core.storage.maps_override().has_value());
    EXPECT_EQ(core.selected_maps_dir, default_dir);
    EXPECT_EQ(toasts().back(), "✅ Reverted to default maps directory");
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("✓ Default"));
    EXPECT_EQ(ui.find("Use Default"), nullptr);
    EXPECT_FALSE(app.run_localization().has_value());
}

// A picked path that is not a folder is refused with its reason; the selection stays.
struct RefusedFolderCase {
    const char* name;
    // When true, a regular file is written at the picked path; when false, nothing exists there.
    bool make_file;
    const char* message;  // {path} stands for the picked path
};

class RefusedFolderTest : public StepsTest,
                          public ::testing::WithParamInterface<RefusedFolderCase> {};

TEST_P(RefusedFolderTest, KeepsTheSelectionAndSaysWhy) {
    const RefusedFolderCase& c = GetParam();
    const fs::path picked = dir / "picked";
    if (c.make_file) {
        testing::write_file(picked, "a file");
    }
    auto& core = app.state.service_state.core;
    const auto before = core.selected_maps_dir;
    const auto body = maps_step();
    ui.frame(body);
    answer(picked);
    ASSERT_TRUE(click("📁 Select Directory", body));
    std::string expected = c.message;
    // "{path}" is six characters long and is replaced by the picked path to form the exact toast.
    expected.replace(expected.find("{path}"), 6, picked.string());
    EXPECT_EQ(toasts(), (std::vector<std::string>{expected}));
    // A refused folder leaves both the selection and the override as they were.
    EXPECT_EQ(core.selected_maps_dir, before);
    EXPECT_FALSE(core.storage.maps_override().has_value());
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("✓ Default"));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedFolderTest,
    ::testing::Values(RefusedFolderCase{"AFile", true,
                                        "❌ Not a directory: {path} (choose a folder for the maps)"},
                      RefusedFolderCase{"Missing", false, "❌ Maps directory not found: {path}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepsTest, CancelledFolderDialogChangesNothing) {
    auto& core = app.state.service_state.core;
    const auto before = core.selected_maps_dir;
    const auto body = maps_step();
    ui.frame(body);
    cancel();
    ASSERT_TRUE(click("📁 Select Directory", body));
    EXPECT_EQ(core.selected_maps_dir, before);
    EXPECT_FALSE(core.storage.maps_override().has_value());
    EXPECT_TRUE(app.state.toasts.empty());
}

TEST_F(StepsTest, WithoutASelectedFolderTheBadgeNamesTheFolderInUse) {
    // With no selection, the badge shows "○" and the folder the storage falls back to, which here
    // is dir/data/maps.
    app.state.service_state.core.selected_maps_dir.reset();
    ui.frame(maps_step());
    EXPECT_TRUE(ui.has_text("○"));
    EXPECT_TRUE(ui.has_text("Using: " + (dir / "data" / "maps").string()));
}

TEST_F(StepsTest, RunInProgressDisablesSelectAndLoadAndIgnoresUseDefault) {
    auto& core = app.state.service_state.core;
    // A custom override and selection make Use Default appear, so the test can check that pressing
    // it is ignored.
    core.storage.set_maps_override(dir / "custom");
    core.selected_maps_dir = dir / "custom";
    app.state.is_running = true;
    const auto body = maps_step();
    ui.frame(body);
    // Both buttons show the busy tooltip and do nothing when clicked: no folder dialog opens and
    // no load result appears.
    for (const char* label : {"📁 Select Directory", "🔄 Load Maps"}) {
        const ui::ProbedItem* b = ui.find(label);
        ASSERT_NE(b, nullptr) << label;
        hover(*b, body);
        EXPECT_TRUE(ui.has_text("Processing...")) << label;
        ASSERT_TRUE(click(label, body));
    }
    // Use Default is still drawn but is ignored during a run, so the override and the selection
    // stay custom.
    ASSERT_TRUE(click("Use Default", body));
    EXPECT_TRUE(folder_starts.empty());
    EXPECT_EQ(core.storage.maps_override(), dir / "custom");
    EXPECT_EQ(core.selected_maps_dir, dir / "custom");
    EXPECT_TRUE(app.state.toasts.empty());
    EXPECT_TRUE(app.state.result_text.empty());
}

struct LoadFormCase {
    // status and image_loading are set before drawing; loading_form says whether the loading text
    // and the disabled button replace Load Maps.
    const char* name;
    std::string status;
    bool image_loading;
    bool loading_form;
};

class LoadMapsFormTest : public StepsTest, public ::testing::WithParamInterface<LoadFormCase> {};

TEST_P(LoadMapsFormTest, ShowsTheLoadingFormForMapStatusesAndImageLoads) {
    const LoadFormCase& c = GetParam();
    app.state.status_message = c.status;
    app.state.image_loading = c.image_loading;
    const auto body = maps_step();
    ui.frame(body);
    // The loading form appears when the status text contains "map" or "Map", or while an image is
    // loading; any other status keeps the Load Maps button.
    EXPECT_EQ(ui.has_text("Loading maps..."), c.loading_form);
    EXPECT_EQ(ui.find("⏳ Loading...") != nullptr, c.loading_form);
    EXPECT_EQ(ui.find("🔄 Load Maps") != nullptr, !c.loading_form);
    if (c.loading_form) {
        ASSERT_TRUE(click("⏳ Loading...", body));
        EXPECT_EQ(app.state.status_message, c.status);  // always disabled
        EXPECT_TRUE(app.state.result_text.empty());
    } else {
        // The selected folder is empty: Load Maps says so instead of claiming success.
        ASSERT_TRUE(click("🔄 Load Maps", body));
        EXPECT_TRUE(app.state.status_message.empty());
        // The message names the folder and the three files looked for; the result text and the
        // toast are the same string.
        const std::string empty = "❌ No map files in " + (dir / "data" / "maps").string() +
                                  " (looked for visual/visual_map.json, rf/rf_map.json, "
                                  "magnetic/magnetic_map.json)";
        EXPECT_EQ(app.state.result_text, empty);
        EXPECT_EQ(toasts(), (std::vector<std::string>{empty}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadMapsFormTest,
    ::testing::Values(LoadFormCase{"Idle", "", false, false},
                      LoadFormCase{"OtherStatus", "Running localization...", false, false},
                      LoadFormCase{"ImageNamedMap", "Loading image: roadmap.png", false, true},
                      LoadFormCase{"CapitalMap", "Map cells", false, true},
                      LoadFormCase{"ImageLoading", "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StepsTest, DownloadWithoutASelectedFolderOnlyCreatesTheTaskAndWarns) {
    app.state.service_state.core.selected_maps_dir.reset();
    const auto body = maps_step();
    ui.frame(body);
    // Without a folder, Download Map creates the task but does not start it, and only the warning
    // toast appears.
    ASSERT_TRUE(click("🌐 Download Map", body));
    ASSERT_TRUE(app.state.osm_download_task.has_value());
    EXPECT_FALSE(app.state.osm_download_task->in_progress());
    EXPECT_EQ(toasts(), (std::vector<std::string>{"⚠️ Please select a maps directory first"}));
}

// ---- OSM download card ----

class OsmCardTest : public ::testing::Test {
  protected:
    // A smaller display than the steps fixture uses; the card's window is the same size.
    OsmCardTest() : ui(ImVec2(1200, 900)) {}

    std::function<void()> body() {
        // Each call returns a new frame body. The card returns a request only in the frame its
        // button is pressed; that request is stored together with the labels drawn so far in the
        // same frame, read before End.
        return [this] {
            const theme::ThemePalette palette =
                theme::apply_theme(ImGui::GetCurrentContext(), dark);
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 900));
            ImGui::Begin("card", nullptr, ImGuiWindowFlags_NoDecoration);
            last = widgets::osm_map_downloader::show_osm_download_card(state, busy, palette, dark);
            if (last) {
                requests.push_back(*last);
                lines_in_press_frame = ui_texts_now();
            }
            ImGui::End();
        };
    }
    // Reads the probe while the frame is still being drawn, so it sees what the card drew in the
    // press frame itself rather than in the next one.
    static std::vector<std::string> ui_texts_now() {
        std::vector<std::string> out;
        for (const auto& item : ui::probe::items()) {
            out.push_back(item.label);
        }
        return out;
    }
    void drag(std::string_view prefix, float dx, bool shift) {
        // Fields are found by the start of their text, because that text changes with the value;
        // the drag spreads over eight frames.
        const ui::ProbedItem* item = ui.find_starting_with(prefix);
        ASSERT_NE(item, nullptr) << prefix;
        ui.drag(centre(*item), dx, body(), shift, 8);
    }
    void type(std::string_view prefix, const char* text) {
        // Follows the same order as StepsTest::type_into_number, with a long first frame and a
        // fixed key slot for Enter.
        const ui::ProbedItem* item = ui.find_starting_with(prefix);
        ASSERT_NE(item, nullptr) << prefix;
        ImGuiIO& io = ImGui::GetIO();
        ui.move_pointer(centre(*item));
        // A long frame before the press keeps it from joining an earlier click.
        ui.frame(body(), 1.0f);
        io.KeyCtrl = true;
        ui.set_button(true);
        ui.frame(body());
        io.KeyCtrl = false;
        ui.set_button(false);
        ui.frame(body());
        io.AddInputCharactersUTF8(text);
        ui.frame(body());
        // Enter ends the edit.
        io.KeyMap[ImGuiKey_Enter] = 300;
        io.KeysDown[300] = true;
        ui.frame(body());
        io.KeysDown[300] = false;
        ui.move_pointer(ImVec2(-1000, -1000));
        ui.frame(body());
    }

    HeadlessUi ui;
    // Holds the card's fields and outcome lines; the card edits it, and so do on_progress,
    // on_failed and on_completed.
    OsmDownloadState state;
    // Passed to the card every frame. When true, the button reads Downloading and returns no
    // request.
    bool busy = false;
    bool dark = true;
    // The card's return value in the latest frame; requests keeps every request returned so far.
    std::optional<OsmDownloadRequest> last;
    std::vector<OsmDownloadRequest> requests;
    std::vector<std::string> lines_in_press_frame;
};

TEST_F(OsmCardTest, StartsAtSanFranciscoWithTwoKilometres) {
    ui.frame(body());
    // The card's starting coordinates and radius as shown, and no outcome line before any
    // download.
    EXPECT_TRUE(ui.has_text("Lat: 37.7749"));
    EXPECT_TRUE(ui.has_text("Lon: -122.4194"));
    EXPECT_TRUE(ui.has_text("2.0 km"));
    EXPECT_NE(ui.find("🌐 Download Map"), nullptr);
    EXPECT_TRUE(ui.texts_containing("❌").empty());
    EXPECT_TRUE(ui.texts_containing("✅").empty());
}

TEST_F(OsmCardTest, FieldsStayInsideTheirRanges) {
    ui.frame(body());
    drag("Lat: ", 20000.0f, true);  // 0.001° per point, ten times faster with shift
    // 20000 points at 0.01° each would be 200°, far past the top, so the value stops at 90; the
    // −40000 drag likewise stops at −90.
    EXPECT_EQ(state.latitude, 90.0);
    drag("Lat: ", -40000.0f, true);
    EXPECT_EQ(state.latitude, -90.0);
    // Typed values outside the range are clamped too: −200 becomes −180 and 999 becomes 180.
    type("Lon: ", "-200");
    EXPECT_EQ(state.longitude, -180.0);
    type("Lon: ", "999");
    EXPECT_EQ(state.longitude, 180.0);
    // The label to search for follows the value, from "2.0 km" to "10.0 km" and then to "0.5 km".
    drag("2.0 km", 5000.0f, false);
    EXPECT_EQ(state.radius_km, 10.0);
    drag("10.0 km", -5000.0f, false);
    EXPECT_EQ(state.radius_km, 0.5);
    // 0.1 is below the 0.5 km floor and is raised to it.
    type("0.5 km", "0.1");
    EXPECT_EQ(state.radius_km, 0.5);
    // None of these edits returns a request.
    EXPECT_TRUE(requests.empty());
}

TEST_F(OsmCardTest, PressReturnsTheRequestAndShowsInitializingInTheSameFrame) {
    state.latitude = 48.1;
    state.longitude = 11.5;
    state.radius_km = 3.0;
    // An earlier failure is set first, so the test can see the press clear it.
    state.on_failed("Download failed: earlier");
    ui.frame(body());
    ASSERT_TRUE(ui.click("🌐 Download Map", body()));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], (OsmDownloadRequest{48.1, 11.5, 3.0}));
    // In the press frame itself the progress line already reads Initializing and no failure line
    // is drawn, so the old error never shows beside the new request.
    EXPECT_NE(
        std::find(lines_in_press_frame.begin(), lines_in_press_frame.end(), "Initializing..."),
        lines_in_press_frame.end());
    for (const auto& line : lines_in_press_frame) {
        EXPECT_EQ(line.find("❌"), std::string::npos) << line;
    }
    EXPECT_EQ(state.progress, "Initializing...");
    EXPECT_FALSE(state.error.has_value());
}

TEST_F(OsmCardTest, PressWhileBusyReturnsNothingAndChangesNoLine) {
    busy = true;
    state.on_progress("Querying map data (buildings, landmarks)...");
    ui.frame(body());
    ASSERT_NE(ui.find("⏳ Downloading..."), nullptr);
    EXPECT_EQ(ui.find("🌐 Download Map"), nullptr);
    // Clicking the busy button returns no request and leaves the progress line unchanged.
    ASSERT_TRUE(ui.click("⏳ Downloading...", body()));
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(state.progress, "Querying map data (buildings, landmarks)...");
    EXPECT_TRUE(ui.has_text("Querying map data (buildings, landmarks)..."));
}

TEST_F(OsmCardTest, BusyLabelReadsOnItsGreyFillInBothModes) {
    busy = true;
    for (const bool mode : {true, false}) {
        dark = mode;
        ui.frame(body());
        const ui::ProbedItem* button = ui.find("⏳ Downloading...");
        ASSERT_NE(button, nullptr);
        // The busy fill is the same grey in both modes. Both it and the chosen label colour must
        // appear inside the button's rectangle, and their contrast must reach the theme's text
        // threshold.
        const theme::Rgba fill = theme::rgb(180, 185, 190);
        EXPECT_TRUE(ui.has_vertex_colour(fill.u32(), button->min, button->max));
        const theme::Rgba label = theme::readable_on(theme::rgb(180, 180, 180), fill);
        EXPECT_TRUE(ui.has_vertex_colour(label.u32(), button->min, button->max));
        EXPECT_GE(theme::contrast_ratio(label, fill), theme::kTextContrast);
    }
}

// A label and the field after it on one row: their texts share one baseline.
void expect_shared_baseline(const HeadlessUi& ui, std::string_view label_text, float label_size,
                            std::string_view field_text) {
    SCOPED_TRACE(label_text);
    const ui::ProbedItem* label = ui.find(label_text, false);
    const ui::ProbedItem* field = ui.find(field_text, false);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(field, nullptr);
    // The label's baseline is its top plus the ascent of the proportional font at the label's
    // size; the field's text sits below the field's top by the frame padding, in the default-size
    // font.
    const float label_baseline =
        label->min.y + fonts::font(fonts::Family::Proportional, label_size)->Ascent;
    const float field_baseline =
        field->min.y + ImGui::GetStyle().FramePadding.y +
        fonts::font(fonts::Family::Proportional, fonts::kDefaultSize)->Ascent;
    // Half a pixel of tolerance allows for rounding of positions.
    EXPECT_NEAR(label_baseline, field_baseline, 0.5f);
    EXPECT_LT(label->max.x, field->min.x);  // one row
}

TEST_F(OsmCardTest, LocationAndRadiusLabelsSitOnTheirFieldsBaselines) {
    // Two frames, so the row positions use sizes measured in the first.
    ui.frame(body());
    ui.frame(body());
    expect_shared_baseline(ui, "Latitude:", 11.0f, "Lat: 37.7749");
    expect_shared_baseline(ui, "Longitude:", 11.0f, "Lon: -122.4194");
    expect_shared_baseline(ui, "Radius:", 11.0f, "2.0 km");
}

struct CardLinesCase {
    const char* name;
    // Changes the state before the frame; lines lists every non-button text drawn after the first
    // button.
    std::function<void(OsmDownloadState&)> script;
    bool busy;
    std::vector<std::string> lines;  // the texts after the button
};

class OsmCardLinesTest : public OsmCardTest, public ::testing::WithParamInterface<CardLinesCase> {};

TEST_P(OsmCardLinesTest, ShowsAtMostOneOutcomeLine) {
    const CardLinesCase& c = GetParam();
    c.script(state);
    busy = c.busy;
    ui.frame(body());
    std::vector<std::string> after;
    bool seen_button = false;
    // Texts after the first button are the card's outcome lines; an empty list means no outcome
    // line is drawn.
    for (const auto& item : ui.items()) {
        if (item.is_button) {
            seen_button = true;
        } else if (seen_button) {
            after.push_back(item.label);
        }
    }
    EXPECT_EQ(after, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    States, OsmCardLinesTest,
    ::testing::Values(CardLinesCase{"Fresh", [](OsmDownloadState&) {}, false, {}},
                      CardLinesCase{"BusyBeforeAnyProgress", [](OsmDownloadState&) {}, true, {""}},
                      CardLinesCase{"Done",
                                    [](OsmDownloadState& s) {
                                        s.on_failed("Download failed: old");
                                        s.on_completed("/maps");
                                    },
                                    false,
                                    {"✅ Map downloaded to /maps"}},
                      CardLinesCase{"Failed",
                                    [](OsmDownloadState& s) {
                                        s.on_completed("/maps");
                                        s.on_failed("Download failed: 500");
                                    },
                                    false,
                                    {"❌ Download failed: 500"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a whole download against the local Overpass server ----

class DownloadEndToEnd : public StepsTest {
  protected:
    void SetUp() override {
        // Each test gets its own server. The download settings point at it, with user data and
        // cache folders inside the temporary folder.
        server = testing::start_recorded_overpass();
        app.osm_download_settings =
            testing::download_settings(*server, {dir / "user-data", dir / "user-cache"}, 1ms);
        // The target exists and is selected, so pressing Download Map starts the task at once
        // instead of only warning.
        fs::create_directories(target());
        app.state.service_state.core.selected_maps_dir = target();
    }

    fs::path target() const { return dir / "downloads"; }

    // The whole frame loop: the Setup tab with the maps step, and one worker message per frame.
    std::function<void()> app_frame() {
        // app.update draws the whole app frame, so the card and the maps step are found through
        // the app's own loop and worker messages are handled there too.
        return [this] { app.update({}); };
    }

    // Frames until the task reports its end.
    void run_until_done() {
        ASSERT_TRUE(app.state.osm_download_task.has_value());
        // Frames run until the task leaves progress or 30 seconds pass; the short sleep gives the
        // worker thread time between frames.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (app.state.osm_download_task->in_progress() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            ui.frame(app_frame());
        }
        ASSERT_FALSE(app.state.osm_download_task->in_progress());
        // One more frame after the end draws the final outcome line.
        ui.frame(app_frame());
    }

    // One run, which must read its maps from `maps`; the run's log messages.
    std::vector<std::string> run_reading(const fs::path& maps) {
        testing::ScopedCapture capture;
        (void)app.run_localization();
        auto messages = capture.sink().messages();
        // The log must name the folder the run read its maps from; the messages are returned for
        // further checks.
        EXPECT_NE(std::find(messages.begin(), messages.end(),
                            "Running localization with maps from: \"" + maps.string() + "\""),
                  messages.end());
        return messages;
    }

    std::unique_ptr<testing::OverpassServer> server;
};

TEST_F(DownloadEndToEnd, CardRequestDownloadsARegionFolderThatARunLoads) {
    ui.frame(app_frame());
    ASSERT_TRUE(click("🌐 Download Map", app_frame()));
    ASSERT_TRUE(app.state.osm_download_task.has_value());
    const auto started = toasts();
    EXPECT_NE(std::find(started.begin(), started.end(),
                        "🌐 Started downloading map from OpenStreetMap..."),
              started.end());
    // A second press before the end starts nothing.
    if (app.state.osm_download_task->in_progress()) {
        ASSERT_TRUE(click("⏳ Downloading...", app_frame()));
    }
    run_until_done();
    EXPECT_TRUE(ui.has_text("✅ Map downloaded to " + target().string()));
    EXPECT_TRUE(ui.texts_containing("❌").empty());
    // Two server requests show that the second press started no new download.
    EXPECT_EQ(server->request_count(), 2u);  // one download: buildings and landmarks

    std::vector<fs::path> regions;
    // The download writes exactly one region folder under the target, holding the visual, RF and
    // magnetic maps.
    for (const auto& e : fs::directory_iterator(target())) {
        regions.push_back(e.path());
    }
    ASSERT_EQ(regions.size(), 1u);
    for (const char* file :
         {"visual/visual_map.json", "rf/rf_map.json", "magnetic/magnetic_map.json"}) {
        EXPECT_TRUE(fs::exists(regions[0] / file)) << file;
    }

    // The region folder picked as the maps directory is what the next run loads.
    answer(regions[0]);
    ASSERT_TRUE(click("📁 Select Directory", app_frame()));
    // No message from the run may report a map that failed to load.
    for (const auto& m : run_reading(regions[0])) {
        EXPECT_EQ(m.find("Failed to load"), std::string::npos) << m;
    }
}

// Following the completed download's toast: Load Maps moves to the downloaded region, says what
// it holds, and the next run reads it.
TEST_F(DownloadEndToEnd, LoadMapsAfterADownloadUsesTheRegionWithItsCounts) {
    // A folder of the user's own beside the export is left alone.
    const fs::path own = target() / "my-maps";
    // The user's own folder is excluded from the region search, and Load Maps must pick the
    // region, not this folder.
    testing::write_file(own / "rf" / "rf_map.json", "[]");
    ui.frame(app_frame());
    ASSERT_TRUE(click("🌐 Download Map", app_frame()));
    run_until_done();
    const auto after_download = toasts();
    ASSERT_NE(std::find(after_download.begin(), after_download.end(),
                        "✅ Map downloaded successfully! Click 'Load Maps' to use it."),
              after_download.end());
    std::vector<fs::path> regions;
    for (const auto& e : fs::directory_iterator(target())) {
        if (e.path() != own) {
            regions.push_back(e.path());
        }
    }
    ASSERT_EQ(regions.size(), 1u);
    // The cells the export wrote, read back with the modules' own readers.
    const auto cells_in = [&](const char* file, auto parse) {
        auto cells = parse(testing::read_file(regions[0] / file));
        EXPECT_TRUE(cells.ok()) << file;
        return cells.ok() ? cells.value().size() : 0u;
    };
    const std::size_t visual =
        cells_in("visual/visual_map.json", fingerprints::visual::parse_visual_cells);
    const std::size_t rf = cells_in("rf/rf_map.json", fingerprints::rf::parse_rf_cells);
    const std::size_t magnetic =
        cells_in("magnetic/magnetic_map.json", fingerprints::magnetic::parse_magnetic_cells);
    // Each map must hold more than one cell, so each count tells a real export apart from an empty
    // one.
    ASSERT_GT(visual, 1u);
    ASSERT_GT(rf, 1u);
    ASSERT_GT(magnetic, 1u);
    // The expected message lists the three counts in this order, joined by ", ".
    const std::vector<std::string> counts = {fmt::format("visual {} cells", visual),
                                             fmt::format("rf {} cells", rf),
                                             fmt::format("magnetic {} cells", magnetic)};

    app.state.toasts.clear();
    ASSERT_TRUE(click("🔄 Load Maps", app_frame()));
    auto& core = app.state.service_state.core;
    // Load Maps moves both the selection and the override from the target folder to the region
    // folder.
    EXPECT_EQ(core.selected_maps_dir, regions[0]);
    EXPECT_EQ(core.storage.maps_override(), regions[0]);
    const std::string loaded =
        fmt::format("✅ Maps loaded successfully: {}", fmt::join(counts, ", "));
    EXPECT_EQ(app.state.result_text, loaded);
    EXPECT_EQ(toasts(), (std::vector<std::string>{loaded}));

    (void)run_reading(regions[0]);
    // An empty note means the run raised nothing about the maps it read.
    EXPECT_TRUE(app.run_map_note.empty()) << app.run_map_note;

    // A second Load Maps stays in the region.
    ASSERT_TRUE(click("🔄 Load Maps", app_frame()));
    EXPECT_EQ(core.selected_maps_dir, regions[0]);
    EXPECT_EQ(app.state.result_text, loaded);
}

TEST_F(DownloadEndToEnd, ServerErrorEndsWithTheFailureLineAndToastAndNoFolder) {
    // The buildings query answers with HTTP status 500.
    server->set_buildings_reply(testing::OverpassReply::with_status(500));
    ui.frame(app_frame());
    ASSERT_TRUE(click("🌐 Download Map", app_frame()));
    run_until_done();
    const std::string text =
        "Download failed: Overpass API returned error: 500 Internal Server Error";
    EXPECT_TRUE(ui.has_text("❌ " + text));
    EXPECT_TRUE(ui.texts_containing("✅ Map downloaded").empty());
    // The worker's text already begins with the toast's prefix: it is said once.
    const auto shown = toasts();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "❌ " + text), shown.end());
    for (const auto& t : shown) {
        EXPECT_EQ(t.find("Download failed: Download failed"), std::string::npos) << t;
    }
    // A failed download leaves nothing behind in the target folder.
    EXPECT_TRUE(fs::is_empty(target()));
}

// ---- sensor inputs step ----

core::sensor_data::WiFiAccessPoint ap(std::string bssid) {
    // Access points that differ only by bssid, so tests can tell them apart and still compare
    // whole entries.
    core::sensor_data::WiFiAccessPoint a;
    a.bssid = std::move(bssid);
    a.ssid = "lab";
    a.rssi_dbm = -50.0;
    a.frequency_mhz = 5180;
    return a;
}

TEST_F(StepsTest, EmptyScanFileEmptiesTheListAndStillReportsSuccess) {
    auto& aps = app.state.service_state.core.wifi_access_points;
    aps = {ap("aa:aa:aa:aa:aa:01"), ap("aa:aa:aa:aa:aa:02")};
    // A scan whose wifi array is empty is valid and replaces the list with nothing.
    testing::write_file(dir / "empty.json", R"({"wifi": []})");
    const auto body = sensor_step();
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("2 networks"));
    answer(dir / "empty.json");
    ASSERT_TRUE(click("📶 Load RF Data", body));
    // The scan dialog asks only for JSON files.
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0].name, "JSON");
    EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"json"}));
    EXPECT_TRUE(aps.empty());
    EXPECT_EQ(app.state.result_text, "✅ RF snapshot loaded");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"✅ RF data loaded"}));
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("0 networks"));
}

TEST_F(StepsTest, ScanFileReplacesTheListInFileOrder) {
    auto& aps = app.state.service_state.core.wifi_access_points;
    aps = {ap("old")};
    // The first entry has no ssid and must load as having none, not an empty one. The integer RSSI
    // −71 is accepted as a double, and the second entry's timestamp is kept.
    testing::write_file(dir / "scan.json", R"({"wifi": [
        {"bssid": "b1", "rssi_dbm": -40.5, "frequency_mhz": 2437},
        {"bssid": "b2", "ssid": "cafe", "rssi_dbm": -71, "frequency_mhz": 5745, "timestamp": 9}]})");
    const auto body = sensor_step();
    ui.frame(body);
    answer(dir / "scan.json");
    ASSERT_TRUE(click("📶 Load RF Data", body));
    ASSERT_EQ(aps.size(), 2u);
    EXPECT_EQ(aps[0].bssid, "b1");
    EXPECT_FALSE(aps[0].ssid.has_value());
    EXPECT_EQ(aps[1].ssid, "cafe");
    EXPECT_EQ(aps[1].frequency_mhz, 5745u);
    EXPECT_EQ(aps[1].timestamp, std::optional<uint64_t>(9));
}

struct BadScanCase {
    const char* name;
    std::optional<std::string> content;  // none: the path names no file
    const char* reason;                  // what the reader says, or the part of it that matters
    // When content is empty and this is true, a folder is made at the path instead of leaving it
    // missing.
    bool directory = false;
};

class BadScanTest : public StepsTest, public ::testing::WithParamInterface<BadScanCase> {};

TEST_P(BadScanTest, FailureTextsAndTheListStays) {
    const BadScanCase& c = GetParam();
    auto& aps = app.state.service_state.core.wifi_access_points;
    aps = {ap("keep-1"), ap("keep-2")};
    // A copy of the list; every failure must leave the list equal to it.
    const auto kept = aps;
    const fs::path file = dir / "scan.json";
    // Depending on the case, content is written, a directory is made, or nothing is created at the
    // path.
    if (c.content) {
        testing::write_file(file, *c.content);
    } else if (c.directory) {
        fs::create_directories(file);
    }
    const auto body = sensor_step();
    ui.frame(body);
    answer(file);
    ASSERT_TRUE(click("📶 Load RF Data", body));
    EXPECT_EQ(aps, kept);
    // The fixed texts, then the reader's reason.
    const std::string toast_prefix = "❌ Failed to parse RF JSON: ";
    const auto shown = toasts();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].starts_with(toast_prefix)) << shown[0];
    // The reason is whatever follows the toast's prefix. The result text repeats the same reason
    // after its own longer prefix.
    const std::string reason = shown[0].substr(toast_prefix.size());
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(app.state.result_text,
              "❌ Failed to parse RF JSON (expect RfReading format): " + reason);
}

// 4294967296 is 2^32, one more than the largest value named in the message, and the 400 zeros make
// −1e400, beyond the largest double.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadScanTest,
    ::testing::Values(
        BadScanCase{"MissingFrequency",
                    std::string(R"({"wifi": [{"bssid": "x", "rssi_dbm": -50}]})"),
                    "missing field `frequency_mhz` at wifi[0]"},
        BadScanCase{
            "FrequencyOutOfRange",
            std::string(
                R"({"wifi": [{"bssid": "x", "rssi_dbm": -50, "frequency_mhz": 4294967296}]})"),
            "invalid value: integer `4294967296`, expected at most 4294967295 at "
            "wifi[0].frequency_mhz"},
        BadScanCase{
            "DuplicatedKey",
            std::string(
                R"({"wifi": [{"bssid": "x", "bssid": "y", "rssi_dbm": 1, "frequency_mhz": 1}]})"),
            "duplicate field `bssid` at wifi[0]"},
        BadScanCase{"RssiPastTheDoubleRange",
                    R"({"wifi": [{"bssid": "x", "rssi_dbm": -1)" + std::string(400, '0') +
                        R"(, "frequency_mhz": 1}]})",
                    "out of range for a 64-bit float at wifi[0].rssi_dbm"},
        BadScanCase{"NotJson", std::string("wifi: none"), "JSON"},
        BadScanCase{"InvalidUtf8",
                    std::string("{\"wifi\": [{\"bssid\": \"\xff\", \"rssi_dbm\": "
                                "1, \"frequency_mhz\": 1}]}"),
                    "UTF-8"},
        BadScanCase{"NoSuchFile", std::nullopt, "No such file or directory"},
        BadScanCase{"Directory", std::nullopt, "not a regular file", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Text typed into a number field that reads as an infinity or NaN leaves the value as it was,
// as text that is no number does; finite text is kept, and clamped where the field has a range.
TEST_F(StepsTest, TypedNumbersKeepOnlyFiniteValues) {
    auto& core = app.state.service_state.core;
    const auto body = sensor_step();
    ui.frame(body);
    // Enabling GPS creates the reading whose latitude field is typed into.
    ASSERT_TRUE(click("➕ Enable GPS", body));
    struct Case {
        const char* text;
        double bz;
        double latitude;  // range -90 to 90
    };
    // For each text: the Bz and latitude values expected afterwards. Non-finite and non-numeric
    // text leave 0; 95 stays as it is for Bz but is clamped to 90 for latitude.
    const Case cases[] = {
        {"1e400", 0.0, 0.0}, {"-1e400", 0.0, 0.0}, {"inf", 0.0, 0.0},  {"nan", 0.0, 0.0},
        {"abc", 0.0, 0.0},   {"12.5", 12.5, 12.5}, {"95", 95.0, 90.0},
    };
    for (const Case& c : cases) {
        // Both values are reset to 0 before every case, so an unchanged field shows 0 and the
        // latitude field can be found by its text "0.000000".
        core.magnetic->bz = 0.0;
        core.gps->latitude = 0.0;
        settle(body);
        // The Bz field lies under its short label.
        const ui::ProbedItem* label = ui.find("Bz", false);
        ASSERT_NE(label, nullptr);
        // A copy whose box is moved to a band 4 to 16 pixels below the label's bottom edge, where
        // the Bz field is clicked.
        ui::ProbedItem bz = *label;
        bz.min.y = label->max.y + 4.0f;
        bz.max.y = label->max.y + 16.0f;
        type_into_number(bz, c.text, body);
        EXPECT_EQ(core.magnetic->bz, c.bz) << c.text;

        settle(body);
        const ui::ProbedItem* latitude = nth("0.000000", 0, false);
        ASSERT_NE(latitude, nullptr);
        type_into_number(*latitude, c.text, body);
        EXPECT_EQ(core.gps->latitude, c.latitude) << c.text;
    }
    // What the run takes: a finite reading.
    const auto bundle = app.build_sensor_bundle();
    ASSERT_TRUE(bundle.magnetic);
    EXPECT_EQ(bundle.magnetic->bz, 95.0);
}

TEST_F(StepsTest, AddNetworkTwiceGivesTwoDefaultEntries) {
    const auto body = sensor_step();
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("0 networks"));
    ASSERT_TRUE(click("➕ Add Network", body));
    ASSERT_TRUE(click("➕ Add Network", body));
    const auto& aps = app.state.service_state.core.wifi_access_points;
    ASSERT_EQ(aps.size(), 2u);
    // Two presses add two equal entries with the same defaults; nothing is deduplicated.
    EXPECT_EQ(aps[0], aps[1]);
    EXPECT_EQ(aps[0].bssid, "00:00:00:00:00:00");
    EXPECT_EQ(aps[0].ssid, "Network");
    EXPECT_EQ(aps[0].rssi_dbm, -60.0);
    EXPECT_EQ(aps[0].frequency_mhz, 2412u);
    EXPECT_FALSE(aps[0].timestamp.has_value());
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Network added", "Network added"}));
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("2 networks"));
    EXPECT_TRUE(ui.has_text("RSSI: -60.0 dBm"));
    EXPECT_TRUE(ui.has_text("Freq: 2412 MHz"));
}

TEST_F(StepsTest, DeletingTheFirstOfThreeKeepsTheOthersInOrder) {
    auto& aps = app.state.service_state.core.wifi_access_points;
    aps = {ap("first"), ap("second"), ap("third")};
    const auto body = sensor_step();
    ui.frame(body);
    // The first delete button drawn belongs to the first entry.
    ASSERT_TRUE(click_nth("🗑", 0, body));
    ASSERT_EQ(aps.size(), 2u);
    EXPECT_EQ(aps[0].bssid, "second");
    EXPECT_EQ(aps[1].bssid, "third");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Network removed"}));
}

// A scan of any length draws only the entries in view: the first entries before scrolling, the
// last ones after the wheel scrolled the list to its end, where the last entry can be deleted.
TEST_F(StepsTest, LongWifiListDrawsOnlyTheEntriesInView) {
    auto& aps = app.state.service_state.core.wifi_access_points;
    // 20000 entries named ap-00000 to ap-19999; the zero padding makes each name a distinct whole
    // text.
    for (int i = 0; i < 20000; ++i) {
        aps.push_back(ap(fmt::format("ap-{:05}", i)));
    }
    const auto body = sensor_step();
    settle(body);
    EXPECT_TRUE(ui.has_text("20000 networks"));
    EXPECT_TRUE(ui.has_text("ap-00000"));
    EXPECT_FALSE(ui.has_text("ap-19999"));
    EXPECT_LT(ui.texts_containing("ap-").size(), 10u);

    const ui::ProbedItem* first = ui.find("ap-00000", false);
    ASSERT_NE(first, nullptr);
    // The pointer goes over the list first so the wheel reaches it. A wheel step far larger than
    // the list scrolls it to its end.
    ui.move_pointer(centre(*first));
    ui.frame(body);
    ImGui::GetIO().MouseWheel = -1e6f;
    ui.frame(body);
    settle(body);
    EXPECT_TRUE(ui.has_text("ap-19999"));
    EXPECT_FALSE(ui.has_text("ap-00000"));
    EXPECT_LT(ui.texts_containing("ap-").size(), 10u);

    // The last delete button drawn is the last entry's.
    std::size_t buttons = 0;
    while (nth("🗑", buttons, true) != nullptr) {
        ++buttons;
    }
    ASSERT_GT(buttons, 0u);
    ASSERT_TRUE(click_nth("🗑", buttons - 1, body));
    // Deleting with the last drawn button removed ap-19999, so the new last entry is ap-19998.
    ASSERT_EQ(aps.size(), 19999u);
    EXPECT_EQ(aps.back().bssid, "ap-19998");
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Network removed"}));
}

TEST_F(StepsTest, EmptiedSsidLeavesTheAccessPointWithoutOneInTheNextRun) {
    auto& aps = app.state.service_state.core.wifi_access_points;
    aps = {ap("aa:bb")};
    const auto body = sensor_step();
    ui.frame(body);
    ASSERT_NE(nth("lab", 0, false), nullptr);
    const ImVec2 ssid = centre(*nth("lab", 0, false));
    press_at(ssid, body);  // focuses the text field
    ui.move_pointer(ssid);
    press_key(ImGuiKey_A, true, body);  // select all
    press_key(ImGuiKey_Backspace, false, body);
    // Emptying the text field stores no ssid at all, and the bundle built for a run carries the
    // entry without one.
    ASSERT_FALSE(aps[0].ssid.has_value());
    const auto bundle = app.build_sensor_bundle();
    ASSERT_TRUE(bundle.rf.has_value());
    ASSERT_EQ(bundle.rf->wifi.size(), 1u);
    EXPECT_EQ(bundle.rf->wifi[0].bssid, "aa:bb");
    EXPECT_FALSE(bundle.rf->wifi[0].ssid.has_value());
}

TEST_F(StepsTest, GpsAndAccessPointLabelsSitOnTheirFieldsBaselines) {
    auto& core = app.state.service_state.core;
    const auto body = sensor_step();
    ui.frame(body);
    ASSERT_TRUE(click("➕ Enable GPS", body));
    // Values are chosen so each field shows a distinct, findable text: "1.500000", "2.000" and
    // "7".
    core.gps->latitude = 1.5;
    core.gps->hdop = 2.0;
    core.gps->satellites = 7;
    core.wifi_access_points = {ap("aa:bb")};
    settle(body);
    // The GPS labels use the default font size, and the access point labels use 10.
    expect_shared_baseline(ui, "Latitude:", fonts::kDefaultSize, "1.500000");
    expect_shared_baseline(ui, "HDOP:", fonts::kDefaultSize, "2.000");
    expect_shared_baseline(ui, "Satellites:", fonts::kDefaultSize, "7");
    expect_shared_baseline(ui, "BSSID:", 10.0f, "aa:bb");
    expect_shared_baseline(ui, "SSID:", 10.0f, "lab");
}

TEST_F(StepsTest, SatellitesAndSampleRateStayInTheirRanges) {
    auto& core = app.state.service_state.core;
    const auto body = sensor_step();
    ui.frame(body);
    ASSERT_TRUE(click("➕ Enable GPS", body));
    ASSERT_TRUE(click("➕ Enable Audio", body));
    ui.frame(body);
    struct Case {
        std::string shown;  // the field's text before the drag
        float dx;
        std::function<uint64_t()> value;
        uint64_t expected;
    };
    // Every drag goes far enough to reach a limit: satellites stop at 0 and 32, and the sample
    // rate at 8000 and 192000 Hz. The cases run in order because each field is found by the text
    // the previous case left.
    const std::vector<Case> cases = {
        {"0", 4000.0f, [&] { return core.gps->satellites; }, 32},
        {"32", -4000.0f, [&] { return core.gps->satellites; }, 0},
        {"44100", 100000.0f, [&] { return core.audio->sample_rate_hz; }, 192000},
        {"192000", -100000.0f, [&] { return core.audio->sample_rate_hz; }, 8000},
    };
    for (const Case& c : cases) {
        const ui::ProbedItem* field = nth(c.shown, 0, false);
        ASSERT_NE(field, nullptr) << c.shown;
        drag(*field, c.dx, body, true);
        EXPECT_EQ(c.value(), c.expected) << c.shown;
    }
}

TEST_F(StepsTest, AudioLabelShowsSamplesAndWholeMilliseconds) {
    auto& core = app.state.service_state.core;
    const auto body = sensor_step();
    ui.frame(body);
    ASSERT_TRUE(click("➕ Enable Audio", body));
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("Samples: 0 (0 ms)"));
    EXPECT_EQ(core.audio->sample_rate_hz, 44100u);
    // The milliseconds shown are samples × 1000 / rate, cut to a whole number: 22050 samples at
    // 44100 Hz give 500.
    core.audio->samples.assign(22050, 0.0f);
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("Samples: 22050 (500 ms)"));
    core.audio->samples.assign(44099, 0.0f);  // 999.977 ms is cut to 999
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("Samples: 44099 (999 ms)"));
    // The button only warns; the samples stay as they were.
    ASSERT_TRUE(click("📁 Load Audio File", body));
    EXPECT_EQ(toasts().back(), "⚠️ Audio file loading not yet implemented");
    EXPECT_EQ(core.audio->samples.size(), 44099u);
}

TEST_F(StepsTest, EnableBoxesCreateAndDropTheReadings) {
    auto& core = app.state.service_state.core;
    const auto body = sensor_step();
    ui.frame(body);
    EXPECT_FALSE(core.gps.has_value());
    // Checkboxes labelled Enable are found by their order in the last frame: 0 is GPS, 1 is IMU
    // and 2 is audio.
    ASSERT_TRUE(click_nth("Enable", 0, body));  // GPS
    ASSERT_TRUE(core.gps.has_value());
    core.gps->latitude = 12.5;
    core.gps->hdop = 1.2;
    ui.frame(body);
    ASSERT_TRUE(click_nth("Enable", 0, body));
    EXPECT_FALSE(core.gps.has_value());
    EXPECT_FALSE(app.build_sensor_bundle().gps.has_value());
    ui.frame(body);
    // Enabling again gives fresh defaults rather than the earlier values: position 0, hdop and
    // vdop 99, and no satellites.
    ASSERT_TRUE(click_nth("Enable", 0, body));
    ASSERT_TRUE(core.gps.has_value());
    EXPECT_EQ(core.gps->latitude, 0.0);
    EXPECT_EQ(core.gps->longitude, 0.0);
    EXPECT_EQ(core.gps->hdop, 99.0);
    EXPECT_EQ(core.gps->vdop, 99.0);
    EXPECT_EQ(core.gps->satellites, 0u);

    ui.frame(body);
    ASSERT_TRUE(click("➕ Enable IMU", body));
    ASSERT_TRUE(core.imu.has_value());
    EXPECT_EQ(core.imu->accel_z, 0.0);
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("Accelerometer (m/s²)"));
    EXPECT_TRUE(ui.has_text("Gyroscope (rad/s)"));
    ASSERT_TRUE(click_nth("Enable", 1, body));  // IMU
    EXPECT_FALSE(core.imu.has_value());
    ui.frame(body);
    ASSERT_TRUE(click_nth("Enable", 2, body));  // audio
    ASSERT_TRUE(core.audio.has_value());
    ui.frame(body);
    ASSERT_TRUE(click_nth("Enable", 2, body));
    EXPECT_FALSE(core.audio.has_value());
}

// ---- advanced section ----

TEST_F(StepsTest, ParticleCountRowOnlyWithTheParticleFilter) {
    auto& core = app.state.service_state.core;
    // particle_count is kept while its row is hidden; switching away and back shows the same 640.
    core.particle_count = 640;
    const auto body = advanced();
    ui.frame(body);
    EXPECT_FALSE(ui.has_text("Particle Count:"));
    ASSERT_TRUE(click("Particle Filter", body));
    EXPECT_EQ(core.fusion_type, fusion::FusionType::ParticleFilter);
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("Particle Count:"));
    EXPECT_TRUE(ui.has_text("640"));
    ASSERT_TRUE(click("EKF", body));
    EXPECT_EQ(core.fusion_type, fusion::FusionType::EKF);
    ui.frame(body);
    EXPECT_FALSE(ui.has_text("Particle Count:"));
    EXPECT_EQ(core.particle_count, 640u);
    ASSERT_TRUE(click("Weighted Avg", body));
    EXPECT_EQ(core.fusion_type, fusion::FusionType::WeightedAverage);
}

TEST_F(StepsTest, EachResetRestoresOnlyItsOwnSettings) {
    auto& core = app.state.service_state.core;
    core.fusion_type = fusion::FusionType::EKF;
    core.particle_count = 300;
    // Custom values in every group, so each reset can be checked to leave the other groups
    // unchanged.
    core.consensus = {20.0, 45.0, 7, 5};
    const core::prefetch::PrefetchConfig custom{12.0, 50.0, 400.0, 40.0, 14};
    core.prefetch_config = custom;
    const auto body = advanced();
    ui.frame(body);
    EXPECT_FALSE(ui.has_text("Max Position Disagreement (m):"));  // closed at first
    ASSERT_TRUE(click("Advanced Fusion Settings", body));
    ui.frame(body);
    EXPECT_TRUE(ui.has_text("20.0"));  // the value as the frame began
    // With only the fusion section open, the click lands on that section's reset.
    ASSERT_TRUE(click("Reset to Defaults", body));
    EXPECT_EQ(core.consensus, (core::types::ConsensusConfig{8.0, 10.0, 3, 2}));
    EXPECT_EQ(core.fusion_type, fusion::FusionType::EKF);
    EXPECT_EQ(core.particle_count, 300u);
    EXPECT_EQ(core.prefetch_config, custom);

    ASSERT_TRUE(click("Advanced Fusion Settings", body));  // close it again
    ASSERT_TRUE(click("Advanced Prefetch Settings", body));
    ui.frame(body);
    EXPECT_FALSE(ui.has_text("Max Position Disagreement (m):"));
    EXPECT_TRUE(ui.has_text("Number of Prefetch Cells:"));
    // Consensus is changed while the fusion section is closed; the prefetch reset must not restore
    // it.
    core.consensus = {30.0, 90.0, 9, 1};
    ASSERT_TRUE(click("Reset to Defaults", body));
    EXPECT_EQ(core.prefetch_config, (core::prefetch::PrefetchConfig{5.0, 30.0, 100.0, 10.0, 8}));
    EXPECT_EQ(core.consensus, (core::types::ConsensusConfig{30.0, 90.0, 9, 1}));
}

TEST_F(StepsTest, MinimumRadiusAboveTheMaximumIsKept) {
    auto& p = app.state.service_state.core.prefetch_config;
    const auto body = advanced();
    ui.frame(body);
    ASSERT_TRUE(click("Advanced Prefetch Settings", body));
    ui.frame(body);
    // The minimum dragged to its top leaves the maximum alone; a pair with the minimum above the
    // maximum (as a preset may set) stays as it is.
    const ui::ProbedItem* min_field = nth("10.00", 0, false);
    ASSERT_NE(min_field, nullptr);
    // A long drag takes the minimum to its upper limit of 50 without moving the maximum.
    drag(*min_field, 3000.0f, body);
    EXPECT_EQ(p.min_radius_m, 50.0);
    EXPECT_EQ(p.max_radius_m, 100.0);
    p.min_radius_m = 45.0;
    p.max_radius_m = 30.0;
    // The inverted pair is drawn for two frames, and neither value is reordered or clamped.
    ui.frame(body);
    ui.frame(body);
    EXPECT_EQ(p.min_radius_m, 45.0);
    EXPECT_EQ(p.max_radius_m, 30.0);
}

TEST_F(StepsTest, HoveringACardDarkensIt) {
    for (const bool dark : {true, false}) {
        app.state.dark_mode = dark;
        // The hover shade is black, with more alpha in dark mode than in light mode.
        const ImU32 shade = IM_COL32(0, 0, 0, dark ? 120 : 20);
        const auto body = advanced();
        ui.move_pointer(ImVec2(-1000, -1000));
        ui.frame(body);
        ASSERT_NE(ui.find("🔀 Fusion Mode", false), nullptr);
        const ui::ProbedItem heading = *ui.find("🔀 Fusion Mode", false);
        // The shade is absent with the pointer off screen, present in a band 40 pixels around the
        // heading while it is hovered, and gone again once the pointer leaves.
        EXPECT_FALSE(ui.has_vertex_colour(shade, ImVec2(0, 0), kDisplay)) << dark;
        hover(heading, body);
        EXPECT_TRUE(ui.has_vertex_colour(shade, ImVec2(0, heading.min.y - 40),
                                         ImVec2(kDisplay.x, heading.max.y + 40)))
            << dark;
        ui.move_pointer(ImVec2(-1000, -1000));
        ui.frame(body);
        EXPECT_FALSE(ui.has_vertex_colour(shade, ImVec2(0, 0), kDisplay)) << dark;
    }
}

// ---- every text has its glyphs ----

TEST_F(StepsTest, EveryTextOfTheFilledBodiesHasItsGlyphs) {
    auto& core = app.state.service_state.core;
    // State that makes every optional branch draw: an access point, all three readings, the
    // particle filter, a custom maps override, files over the window, a loading image with
    // metadata, prefetch activity and every OSM line.
    core.wifi_access_points = {ap("aa:bb:cc:dd:ee:ff")};
    core.gps = core::sensor_data::GpsReading{};
    core.imu = core::sensor_data::ImuReading{};
    core.audio = core::sensor_data::AudioData{{}, {}, 44100};
    core.fusion_type = fusion::FusionType::ParticleFilter;
    core.storage.set_maps_override(dir / "custom");
    app.state.files_hovered = true;
    app.state.image_loading = true;
    app.state.prefetch_status = core::prefetch_integration::PrefetchStatus{1, 1, 4096, 100.0};
    image_loader::ImageMetadata meta;
    meta.width = 640;
    meta.height = 480;
    meta.file_size = 1536;
    app.state.current_image_metadata = meta;
    app.state.osm_download_state.on_progress("Querying map data (buildings, landmarks)...");
    app.state.osm_download_state.error = "Download failed: 500";
    app.state.osm_download_state.message = "Map downloaded to /maps";
    const auto body = [this] {
        draw([this](const auto& p) {
            show_image_step(ImGui::GetCurrentContext(), app, p);
            show_maps_directory_step(app, p);
            show_sensor_inputs_step(app, p);
            show_advanced_configuration(app, p);
        });
    };
    // The pointer lies inside the image step's area, so the drop zone text is drawn.
    ui.move_pointer(ImVec2(200, 200));
    settle(body);
    // Opening the fusion settings adds their texts, such as the Min Cues label.
    ASSERT_TRUE(click("Advanced Fusion Settings", body));
    ui.move_pointer(ImVec2(200, 200));
    settle(body);
    std::vector<std::string> texts;
    for (const auto& item : ui.items()) {
        texts.push_back(item.label);
    }
    for (const char* expected :
         {"📥 Drop image here", "Loading image...", "✓ Loaded", "✓ Custom", "⏳ Loading...",
          "🛰️ GPS/GNSS", "🎤 Audio", "🗑",
          "Min Cues for High Confidence:", "🚀 Prefetch Status", "● Active"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    // Every text is checked at each size from 10 to 14, in the form fonts::to_display returns.
    // FindGlyphNoFallback returns null for a missing glyph instead of a replacement, so any
    // missing glyph fails.
    for (float size : {10.0f, 11.0f, 12.0f, 13.0f, 14.0f}) {
        ImFont* f = fonts::font(fonts::Family::Proportional, size);
        for (const std::string& t : texts) {
            const std::string shown = fonts::to_display(t);
            const char* c = shown.c_str();
            while (*c != 0) {
                unsigned int cp = 0;
                // Decodes one code point and returns the number of bytes it used, moving c on to
                // the next character.
                c += ImTextCharFromUtf8(&cp, c, nullptr);
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
                    << t << " U+" << std::hex << cp << " size " << size;
            }
        }
    }
}

// ---- prefetch dashboard ----

TEST(ByteFormatter, UnitsUpToTerabytes) {
    using widgets::prefetch_dashboard::format_bytes;
    // Values below 1024 are shown as whole bytes; each unit is 1024 of the one before, shown with
    // one decimal. TB is the largest unit: 5 << 50 bytes is 5 × 1024 TB = 5120.0 TB, and
    // UINT64_MAX is just under 2^64 / 2^40 = 16777216 TB.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {5ull << 50, "5120.0 TB"},
        {UINT64_MAX, "16777216.0 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_bytes(bytes), text) << bytes;
    }
}

TEST(ByteFormatter, RatesDropTheirFractionFirst) {
    using widgets::prefetch_dashboard::format_rate;
    // The fraction is cut before the unit is chosen, so 1023.99 becomes 1023 and stays in bytes,
    // while 2047.9 becomes 2047, or 1.999 KB, shown as 2.0. Negative and NaN rates show 0, and
    // 1e30 gives the same text as UINT64_MAX bytes.
    const std::pair<double, const char*> cases[] = {
        {2047.9, "2.0 KB/s"},    {1023.99, "1023 B/s"},     {-5.0, "0 B/s"},
        {std::nan(""), "0 B/s"}, {1e30, "16777216.0 TB/s"},
    };
    for (const auto& [rate, text] : cases) {
        EXPECT_EQ(format_rate(rate), text) << rate;
    }
}

struct DashboardCase {
    // The present texts must be drawn and the absent texts must not.
    const char* name;
    std::optional<core::prefetch_integration::PrefetchStatus> status;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

class DashboardTest : public ::testing::TestWithParam<DashboardCase> {};

TEST_P(DashboardTest, ShowsTheBadgeAndRowsOfTheStatus) {
    const DashboardCase& c = GetParam();
    // Each case draws the dashboard once, in dark mode, in a UI of its own.
    HeadlessUi ui;
    ui.frame([&] {
        const auto palette = theme::apply_theme(ImGui::GetCurrentContext(), true);
        ImGui::Begin("dash");
        widgets::prefetch_dashboard::show_prefetch_dashboard(c.status, palette, true);
        ImGui::End();
    });
    EXPECT_TRUE(ui.has_text("🚀 Prefetch Status"));
    for (const auto& t : c.present) {
        EXPECT_TRUE(ui.has_text(t)) << t;
    }
    for (const auto& t : c.absent) {
        EXPECT_FALSE(ui.has_text(t)) << t;
    }
}

using core::prefetch_integration::PrefetchStatus;

// Idle shows when nothing is queued or active. Downloaded shows only when bytes are above 0, and
// Speed only when the rate is above 0. With no status, only the unavailable line appears.
INSTANTIATE_TEST_SUITE_P(
    States, DashboardTest,
    ::testing::Values(
        DashboardCase{"NoStatus",
                      std::nullopt,
                      {"Prefetch service not available"},
                      {"● Active", "○ Idle", "Queued:", "Active:"}},
        DashboardCase{"AllZero",
                      PrefetchStatus{0, 0, 0, 0.0},
                      {"○ Idle", "Queued:", "Active:", "0"},
                      {"● Active", "Downloaded:", "Speed:", "Prefetch service not available"}},
        DashboardCase{"QueuedOnly",
                      PrefetchStatus{5, 0, 0, 0.0},
                      {"● Active", "5"},
                      {"○ Idle", "Downloaded:"}},
        DashboardCase{"ActiveOnly", PrefetchStatus{0, 2, 0, 0.0}, {"● Active", "2"}, {"○ Idle"}},
        DashboardCase{"BytesWithoutRate",
                      PrefetchStatus{0, 0, 1536, 0.0},
                      {"○ Idle", "Downloaded:", "1.5 KB"},
                      {"Speed:"}},
        DashboardCase{"Moving",
                      PrefetchStatus{1, 1, 1048576, 2047.9},
                      {"Downloaded:", "1.0 MB", "Speed:", "2.0 KB/s"},
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrin_core::gui::views::inputs_panel
