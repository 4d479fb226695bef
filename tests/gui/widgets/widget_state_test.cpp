// The non-drawing parts of the gallery, the image viewer, the OSM card, the settings window,
// the log viewer and the Database Viewer record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/database.hpp"
#include "gui/frame_input.hpp"
#include "gui/image_gallery.hpp"
#include "gui/views/database_viewer.hpp"
#include "gui/widgets/image_viewer.hpp"
#include "gui/widgets/log_viewer.hpp"
#include "gui/widgets/osm_map_downloader.hpp"
#include "gui/widgets/settings_panel.hpp"
#include "support/log_sources.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

image_loader::ImageMetadata named(std::string name) {
    image_loader::ImageMetadata m;
    m.file_name = std::move(name);
    return m;
}

// Ids are handed out from 1 upwards and each add makes the new entry the selection, so after three
// adds next_id has already moved on to 4. A lookup of an id never handed out yields null rather
// than throwing.
TEST(Gallery, IdsIncreaseAndTheNewestIsSelected) {
    image_gallery::ImageGallery g;
    EXPECT_EQ(g.selected_entry(), nullptr);
    EXPECT_EQ(g.add({}, named("a")), 1u);
    EXPECT_EQ(g.add({}, named("b")), 2u);
    EXPECT_EQ(g.add({}, named("c")), 3u);
    EXPECT_EQ(g.selected, 3u);
    EXPECT_EQ(g.next_id, 4u);
    ASSERT_NE(g.find(2), nullptr);
    EXPECT_EQ(g.find(2)->metadata.file_name, "b");
    EXPECT_EQ(g.find(9), nullptr);
}

// The selection moves by position in the gallery, not by id arithmetic. Stepping past either end
// wraps to the other end, and with a single image both neighbours are that image.
TEST(Gallery, NextAndPreviousWrapAround) {
    image_gallery::ImageGallery g;
    g.add({}, named("a"));
    g.select_next();
    EXPECT_EQ(g.selected, 1u);  // one image: stays
    g.add({}, named("b"));
    g.add({}, named("c"));
    g.select_next();  // last -> first
    EXPECT_EQ(g.selected, 1u);
    g.select_previous();  // first -> last
    EXPECT_EQ(g.selected, 3u);
    g.select_previous();
    EXPECT_EQ(g.selected, 2u);
    // An id that matches no entry has no position, so select_next has nothing to step from, leaves
    // the value as it is, and selected_index reports no index.
    g.selected = 42;  // unknown id: nothing happens
    g.select_next();
    EXPECT_EQ(g.selected, 42u);
    EXPECT_EQ(g.selected_index(), std::nullopt);
}

using widgets::image_viewer::ImageViewer;
using widgets::image_viewer::Vec2;

// In fit mode the image is scaled by the smaller of the two canvas ratios. Here that is
// min(800/100, 600/50) = min(8, 12) = 8, which gives 800 by 400.
TEST(ImageViewerState, FitScalesToTheCanvasAndOneToOneIgnoresIt) {
    ImageViewer v;
    const Vec2 size = v.drawn_size(100, 50, {800, 600});
    EXPECT_FLOAT_EQ(size.x, 800);
    EXPECT_FLOAT_EQ(size.y, 400);
    v.one_to_one();
    EXPECT_FALSE(v.fit);
    // At zoom 1 the 1000-pixel width is kept even though it overflows the 800-point canvas, while
    // the 2-pixel height is raised to the minimum side.
    const Vec2 thin = v.drawn_size(1000, 2, {800, 600});
    EXPECT_FLOAT_EQ(thin.x, 1000);
    EXPECT_FLOAT_EQ(thin.y, 50);  // at least 50 points per side
}

// Zoom is held between 0.1 and 8 by every path that changes it: wheel, step buttons and slider.
// Steps that would cross a bound stop exactly on it, as 7.5 stepping in lands on 8.
TEST(ImageViewerState, ZoomStaysWithinItsRange) {
    ImageViewer v;
    v.zoom = 8.0f;
    v.apply_wheel(1.0f, std::nullopt, {});
    EXPECT_FLOAT_EQ(v.zoom, 8.0f);
    v.zoom = 0.1f;
    v.apply_wheel(-1.0f, std::nullopt, {});
    EXPECT_FLOAT_EQ(v.zoom, 0.1f);
    v.zoom = 0.105f;
    v.zoom_out_step();
    EXPECT_FLOAT_EQ(v.zoom, 0.1f);
    v.zoom = 7.5f;
    v.zoom_in_step();
    EXPECT_FLOAT_EQ(v.zoom, 8.0f);
    v.set_zoom_from_slider(12.0f);
    EXPECT_FLOAT_EQ(v.zoom, 8.0f);
    // The slider value is rounded to two decimals before it is stored, so 1.234 becomes 1.23.
    v.set_zoom_from_slider(1.234f);
    EXPECT_FLOAT_EQ(v.zoom, 1.23f);
}

// The wheel multiplies the zoom by 1.1 per step up. The pointer sits 100 points right of the
// centre at 400, and the expected pan of -9.0909 equals 100/1.1 - 100, so the point under the
// pointer stays put.
TEST(ImageViewerState, WheelZoomsAboutThePointer) {
    ImageViewer v;  // fit on, zoom 1
    v.apply_wheel(1.0f, Vec2{500, 300}, Vec2{400, 300});
    EXPECT_FALSE(v.fit);
    EXPECT_FLOAT_EQ(v.zoom, 1.1f);  // from the stored zoom, not the fit scale
    EXPECT_NEAR(v.pan.x, -9.0909f, 1e-3);
    EXPECT_FLOAT_EQ(v.pan.y, 0.0f);
    // Any delta that is not positive zooms out by a factor of 0.9, so 1.1 becomes 0.99.
    v.apply_wheel(0.0f, std::nullopt, {});  // a zero delta zooms out
    EXPECT_NEAR(v.zoom, 0.99f, 1e-6);
}

// A pinch factor of 1 or below zero leaves the view as it is. A factor of 1.5 scales zoom and pan
// alike: zoom 2 becomes 3 and pan (10, -4) becomes (15, -6).
TEST(ImageViewerState, PinchKeepsTheCentreAndOneToOneMarker) {
    ImageViewer v;
    v.fit = false;
    v.zoom = 2.0f;
    v.pan = {10, -4};
    v.apply_pinch(1.0f);  // no gesture
    v.apply_pinch(-2.0f);
    EXPECT_FLOAT_EQ(v.zoom, 2.0f);
    v.apply_pinch(1.5f);
    EXPECT_FLOAT_EQ(v.zoom, 3.0f);
    EXPECT_FLOAT_EQ(v.pan.x, 15.0f);
    EXPECT_FLOAT_EQ(v.pan.y, -6.0f);
    // The one-to-one marker tolerates a small distance from zoom 1. A zoom of 1.004 still counts
    // as one to one, while 1.02 does not.
    v.zoom = 1.004f;
    EXPECT_TRUE(v.one_to_one_active());
    v.zoom = 1.02f;
    EXPECT_FALSE(v.one_to_one_active());
    v.fit_to_canvas();
    EXPECT_TRUE(v.fit);
    EXPECT_EQ(v.pan, (Vec2{0, 0}));
}

// The frame input's wheel events and pinch, as the canvas applies them every frame.
TEST(ImageViewerState, FrameInputWheelAndPinch) {
    using frame_input::FrameInput;
    using frame_input::Modifiers;
    using frame_input::Point;
    // Control and command both enable wheel zoom, while shift alone does not, as the cases below
    // show.
    const Modifiers ctrl{.ctrl = true};
    const Modifiers cmd{.command = true};
    const Modifiers shift{.shift = true};
    struct Case {
        const char* what;
        ImageViewer start;
        std::vector<frame_input::WheelEvent> wheel;
        std::optional<Point> pointer;
        float pinch;
        float zoom;
        Vec2 pan;
        bool fit;
    };
    // A default viewer is in fit mode at zoom 1 with no pan. The zoomed one is built in the order
    // zoom, pan, fit.
    const ImageViewer fitted;
    const ImageViewer zoomed{2.0f, {10, -4}, false};
    // In "events in order", the events apply one after another: 1 times 1.1 times 0.9 gives 0.99,
    // and the unmodified third event is ignored. In "pinch then wheel", a 0.5 pinch takes zoom 2
    // to 1 and pan to (5, -2), and the control step then gives 1.1 with no pointer to shift the
    // pan.
    const Case cases[] = {
        {"ctrl up, pointer 100 right of centre",
         fitted,
         {{1, ctrl}},
         Point{500, 300},
         1,
         1.1f,
         {-9.0909f, 0},
         false},
        {"command counts like control", fitted, {{1, cmd}}, std::nullopt, 1, 1.1f, {0, 0}, false},
        {"delta 0 zooms out", fitted, {{0, ctrl}}, std::nullopt, 1, 0.9f, {0, 0}, false},
        {"no modifier, no zoom",
         fitted,
         {{1, {}}, {-3, shift}},
         Point{1, 1},
         1,
         1.0f,
         {0, 0},
         true},
        {"clamped at 8",
         ImageViewer{8.0f, {}, false},
         {{1, ctrl}},
         std::nullopt,
         1,
         8.0f,
         {0, 0},
         false},
        {"clamped at 0.1",
         ImageViewer{0.1f, {}, false},
         {{-1, ctrl}},
         std::nullopt,
         1,
         0.1f,
         {0, 0},
         false},
        {"events in order",
         fitted,
         {{1, ctrl}, {-1, ctrl}, {1, {}}},
         std::nullopt,
         1,
         0.99f,
         {0, 0},
         false},
        {"pinch keeps the centre", zoomed, {}, std::nullopt, 1.5f, 3.0f, {15, -6}, false},
        {"pinch then wheel", zoomed, {{1, ctrl}}, std::nullopt, 0.5f, 1.1f, {5, -2}, false},
        {"no pinch factor", fitted, {}, std::nullopt, 0.0f, 1.0f, {0, 0}, true},
    };
    for (const Case& c : cases) {
        ImageViewer v = c.start;
        FrameInput in;
        in.wheel_events = c.wheel;
        in.pointer = c.pointer;
        in.pinch_zoom = c.pinch;
        // The second argument is the canvas centre, which is why a pointer at (500, 300) is 100
        // points right of it.
        v.apply_input(in, Vec2{400, 300});
        EXPECT_NEAR(v.zoom, c.zoom, 1e-5) << c.what;
        EXPECT_NEAR(v.pan.x, c.pan.x, 1e-3) << c.what;
        EXPECT_NEAR(v.pan.y, c.pan.y, 1e-3) << c.what;
        EXPECT_EQ(v.fit, c.fit) << c.what;
    }
}

// The canvas runs from (100, 50) to (900, 650), so its centre is (500, 350). Fitted, the 100 by 50
// image becomes 800 by 400, spanning y 150 to 550. At one to one with pan (30, -10), the centre
// moves to (530, 340), giving 480..580 by 315..365.
TEST(ImageViewerState, ImageRectIsCentredOnTheCanvasPlusPan) {
    using widgets::image_viewer::Rect;
    const Rect canvas{{100, 50}, {900, 650}};
    ImageViewer v;
    EXPECT_EQ(v.image_rect(100, 50, canvas), (Rect{{100, 150}, {900, 550}}));
    v.one_to_one();
    v.pan = {30, -10};
    EXPECT_EQ(v.image_rect(100, 50, canvas), (Rect{{480, 315}, {580, 365}}));
    // A 2-pixel-high strip still covers 50 points.
    v.pan = {};
    // The 400-pixel-wide strip keeps its width and is raised to 50 points, so it is centred at
    // (500, 350) as 300..700 by 325..375.
    EXPECT_EQ(v.image_rect(400, 2, canvas), (Rect{{300, 325}, {700, 375}}));
}

TEST(ImageViewerState, DragLeavesFitMode) {
    ImageViewer v;
    // Dragging adds its delta to the pan and turns fit mode off. Resetting the pan afterwards does
    // not turn fit mode back on.
    v.apply_drag({3, 4});
    EXPECT_FALSE(v.fit);
    EXPECT_EQ(v.pan, (Vec2{3, 4}));
    v.reset_pan();
    EXPECT_EQ(v.pan, (Vec2{0, 0}));
    EXPECT_FALSE(v.fit);
}

using widgets::osm_map_downloader::OsmDownloadState;

// Starting a request clears any old error or message, sets the first progress line and returns the
// default centre with a 2 km radius.
TEST(OsmCardState, RequestCompletionAndFailureLines) {
    OsmDownloadState s;
    s.error = "old";
    const auto req = s.begin_request();
    EXPECT_DOUBLE_EQ(req.latitude, 37.7749);
    EXPECT_DOUBLE_EQ(req.longitude, -122.4194);
    EXPECT_DOUBLE_EQ(req.radius_km, 2.0);
    EXPECT_EQ(s.progress, "Initializing...");
    EXPECT_FALSE(s.error || s.message);

    s.on_progress("Querying buildings...");
    EXPECT_EQ(s.progress, "Querying buildings...");
    // Completion empties the progress line and sets the message. A later failure sets the error
    // and drops the message.
    s.on_completed("/tmp/maps");
    EXPECT_TRUE(s.progress.empty());
    EXPECT_EQ(s.message, "Map downloaded to /tmp/maps");
    EXPECT_FALSE(s.error);
    s.on_failed("HTTP 504");
    EXPECT_EQ(s.error, "HTTP 504");
    EXPECT_FALSE(s.message);  // never both lines
}

using widgets::settings_panel::SettingsState;

// Removing a module deletes every matching entry, and adding one appends it at the end of the
// list.
TEST(SettingsStateTest, DefaultsAndModuleList) {
    SettingsState s;
    EXPECT_EQ(s.role, "user");
    EXPECT_EQ(s.log_level, "Info");
    EXPECT_EQ(s.auto_save_interval, 60u);
    EXPECT_EQ(s.max_log_entries, 10000u);
    EXPECT_EQ(s.export_interval, 300u);
    EXPECT_FLOAT_EQ(s.font_size, 14.0f);
    EXPECT_TRUE(s.auto_save && s.auto_load_maps && s.animations);
    EXPECT_FALSE(s.telemetry_collection || s.telemetry_export || s.compact_mode);
    s.set_default_module("rf", false);
    EXPECT_THAT(s.default_modules, ElementsAre("visual", "magnetic"));
    s.set_default_module("rf", true);
    EXPECT_THAT(s.default_modules, ElementsAre("visual", "magnetic", "rf"));
    s.default_modules.push_back("rf");
    s.set_default_module("rf", false);  // every copy goes
    EXPECT_THAT(s.default_modules, ElementsAre("visual", "magnetic"));
    EXPECT_EQ(widgets::settings_panel::kSections[2].key, "app");
}

TEST(SettingsStateTest, ConfigurationLine) {
    using widgets::settings_panel::configuration_line;
    // When every module flag is false, the module part reads None. Otherwise it lists a name for
    // each true flag, in a fixed order.
    EXPECT_EQ(
        configuration_line(fusion::FusionType::WeightedAverage, false, false, false, false, false),
        "Fusion: WeightedAverage, Modules: None");
    EXPECT_EQ(configuration_line(fusion::FusionType::EKF, true, true, false, false, true),
              "Fusion: EKF, Modules: Visual, RF, Sky");
}

using testing::locator_for;
using testing::log_row;
using widgets::log_viewer::LogViewerState;

TEST(LogViewerStateTest, KeepsTheLastThousandLines) {
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 2500; ++i) {
        text += fmt::format("line {}\n", i);
    }
    testing::write_file(dir / "app.log", text);
    auto s = LogViewerState::create(locator_for(dir / "app.log", "logs"));
    EXPECT_EQ(s.content.substr(0, 10), "line 1501\n");
    EXPECT_EQ(s.content.substr(s.content.size() - 9), "line 2500");
    EXPECT_EQ(std::count(s.content.begin(), s.content.end(), '\n'), 999);
    EXPECT_TRUE(s.auto_scroll);
    EXPECT_TRUE(s.use_database);

    // Carriage returns are dropped and a last line without a newline is kept. The line that
    // contains the bytes in the string literal fails as text and is left out.
    testing::write_file(dir / "short.log", "a\r\nb\n\xff\xfe bad\nc");
    s.log_path = dir / "short.log";
    s.refresh_from_files();
    EXPECT_EQ(s.content, "a\nb\nc");  // the line that is not text is skipped
}

// A file whose first line is "Latest log: " followed by a path is read through to the named file.
// If that file is gone, the pointer's own line is shown with its newline trimmed.
TEST(LogViewerStateTest, PointerFileAndNotices) {
    TempDir dir;
    testing::write_file(dir / "tamberlyn-1.log", "[ INFO] hello");
    testing::write_file(dir / "latest.log",
                        "Latest log: " + (dir / "tamberlyn-1.log").string() + "\n");
    auto s = LogViewerState::create(locator_for(dir / "latest.log", "logs"));
    EXPECT_EQ(s.content, "[ INFO] hello");

    // The pointer names a deleted file: the pointer's own text is shown.
    std::filesystem::remove(dir / "tamberlyn-1.log");
    s.refresh_from_files();
    EXPECT_EQ(s.content, "Latest log: " + (dir / "tamberlyn-1.log").string());

    // With no configured file, the content names the missing directory. With a configured
    // directory but an absent file, the content names that directory instead.
    auto none = LogViewerState::create(locator_for(std::nullopt, "logs"));
    EXPECT_EQ(none.content,
              "No log directory configured.\n\nLogging will appear here once the application "
              "starts writing logs.");

    LogViewerState missing;
    missing.locator = locator_for(std::nullopt, "/x/logs");
    missing.log_path = dir / "gone.log";
    missing.refresh_from_files();
    EXPECT_EQ(missing.content,
              "No log file found yet.\nLog directory: /x/logs\n\nLogging will appear here once "
              "the application starts writing logs.");
}

// The colour can depend on the message text as well as the level: this WARN line whose message
// mentions an error gets the red shade. A TRACE line gets no emoji and no colour from
// classify_line, although level_emoji does have one for "TRACE". level_emoji matches
// case-sensitively, so "info" yields nothing.
TEST(LogViewerStateTest, LineClasses) {
    using widgets::log_viewer::classify_line;
    using widgets::log_viewer::Rgb;
    EXPECT_EQ(classify_line("[ WARN] Unable to open error log").colour, (Rgb{255, 100, 100}));
    EXPECT_EQ(classify_line("[ WARN] slow").emoji, "⚠️");
    EXPECT_EQ(classify_line("some info here").colour, (Rgb{100, 200, 255}));
    EXPECT_EQ(classify_line("[DEBUG] x").emoji, "🔍");
    EXPECT_EQ(classify_line("[TRACE] x").emoji, "");
    EXPECT_FALSE(classify_line("[TRACE] x").colour.has_value());
    EXPECT_EQ(widgets::log_viewer::level_emoji("TRACE"), "🔬");
    EXPECT_EQ(widgets::log_viewer::level_emoji("info"), "");
}

// Each row reads as timestamp, emoji, level and target, then the message, with the location in
// parentheses when there is one. An unknown level such as NOTICE gets an empty emoji, which leaves
// two spaces, and rows come out oldest first.
TEST(LogViewerStateTest, DatabaseRowsOldestFirstAndFallbackOnFailure) {
    TempDir dir;
    auto db = database::Database::open_at(dir / "db" / "localization.db");
    ASSERT_TRUE(db.ok()) << db.error().display();
    ASSERT_TRUE(
        db->create_log(log_row(0, "INFO", "Database logger connected", "src/gui/app:31")).ok());
    ASSERT_TRUE(db->create_log(log_row(1, "NOTICE", "odd level", std::nullopt)).ok());

    testing::write_file(dir / "file.log", "from the file");
    LogViewerState s;
    s.locator = locator_for(dir / "file.log", "logs");
    s.refresh_from_database(db.value());
    EXPECT_EQ(s.content,
              "[2026-03-03 10:15:00] ℹ️ INFO/kestrin_core::gui::app: Database logger connected "
              "(src/gui/app:31)\n"
              "[2026-03-03 10:15:01]  NOTICE/kestrin_core::gui::app: odd level");
    EXPECT_TRUE(s.use_database);

    // A connection whose holder failed reports itself unusable: notice, then the file.
    try {
        // The exception is swallowed here. The point is only that the connection's holder has
        // failed, so the next read from the database reports it as unusable.
        db->run_locked_for_tests([] { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
    s.refresh_from_database(db.value());
    EXPECT_FALSE(s.use_database);
    EXPECT_EQ(s.content, "from the file");
}

// Files that exist but do not read like a log file.
TEST(LogViewerStateTest, OddFilesNeitherHangNorCrash) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder.log");
    std::filesystem::create_directories(dir / "pointer" / "latest.log");
    // The pipe must exist for its case to mean anything, so a failed mkfifo stops the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.log");
    std::filesystem::create_directories(dir / "to-zero");
    testing::write_file(dir / "to-zero" / "latest.log", "Latest log: /dev/zero\n");
    std::filesystem::create_directories(dir / "zero-pointer");
    std::filesystem::create_symlink("/dev/zero", dir / "zero-pointer" / "latest.log");
    struct Case {
        std::filesystem::path path;
        std::string content;  // after the refresh
    };
    const Case cases[] = {
        {dir / "folder.log", "old text"},                   // cannot be read: the text stays
        {dir / "pointer" / "latest.log", "old text"},       // a pointer that is a folder
        {dir / "pipe.log", "old text"},                     // not a file: never opened for a wait
        {dir / "zero.log", "old text"},                     // a device: never read without end
        {dir / "zero-pointer" / "latest.log", "old text"},  // a pointer that is a device
        // A pointer naming a device is not followed: its own line is shown.
        {dir / "to-zero" / "latest.log", "Latest log: /dev/zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        LogViewerState s;
        s.locator = locator_for(std::nullopt, "logs");
        s.content = "old text";
        s.log_path = c.path;
        s.refresh_from_files();
        EXPECT_EQ(s.content, c.content);
        EXPECT_EQ(s.log_path, c.path);
    }
}

// Only a first line that starts with "Latest log:" exactly, in that case, is followed. Spaces
// around the path are trimmed, and later lines are ignored. An empty path is not followed, and
// neither is a line that is not valid text; in both cases the pointer file's own readable lines
// are shown.
TEST(LogViewerStateTest, PointerFileForms) {
    TempDir dir;
    const auto real = dir / "tamberlyn-1.log";
    testing::write_file(real, "[ INFO] real\n");
    struct Case {
        std::string pointer;
        std::string content;
    };
    const Case cases[] = {
        {"Latest log:   " + real.string() + "  \r\nsecond line\n", "[ INFO] real"},
        {"Latest log: " + real.string(), "[ INFO] real"},
        // Not followed: the pointer file's own lines are shown.
        {"latest log: " + real.string() + "\n", "latest log: " + real.string()},
        {"Latest log: \n", "Latest log: "},
        // Not text: not followed, and its only line is skipped.
        {"Latest log: " + real.string() + "\xff\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        testing::write_file(dir / "latest.log", c.pointer);
        auto s = LogViewerState::create(locator_for(dir / "latest.log", "logs"));
        EXPECT_EQ(s.content, c.content);
    }
}

// With 30 rows and max_lines 12, only the newest twelve are kept. Rows 18 to 29 are shown oldest
// first, which leaves 11 newlines.
TEST(LogViewerStateTest, DatabaseReadKeepsTheNewestRowsUpToTheLimit) {
    TempDir dir;
    auto db = database::Database::open_at(dir / "localization.db");
    ASSERT_TRUE(db.ok()) << db.error().display();
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(
            db->create_log(log_row(i, "INFO", fmt::format("row {}", i), std::nullopt)).ok());
    }
    LogViewerState s;
    s.locator = locator_for(std::nullopt, "logs");
    s.max_lines = 12;
    s.refresh_from_database(db.value());
    const auto first_newline = s.content.find('\n');
    EXPECT_THAT(s.content.substr(0, first_newline), ::testing::EndsWith(": row 18"));
    EXPECT_THAT(s.content, ::testing::EndsWith(": row 29"));
    EXPECT_EQ(std::count(s.content.begin(), s.content.end(), '\n'), 11);
}

// The viewer starts on the logs table with a 1000-row limit and auto refresh off. Its table list
// has seven entries, the last keyed "osm".
TEST(DatabaseViewerRecord, StartValues) {
    views::database_viewer::DbViewerState v;
    EXPECT_EQ(v.selected_table, "logs");
    EXPECT_EQ(v.row_limit, 1000);
    EXPECT_FALSE(v.auto_refresh);
    EXPECT_EQ(views::database_viewer::kTables.size(), 7u);
    EXPECT_EQ(views::database_viewer::kTables[6].key, "osm");
}

}  // namespace
}  // namespace kestrin_core::gui
