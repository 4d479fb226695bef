// One researcher's session through the real window with real X input: a synthetic map in the
// default maps directory, three images and an RF scan picked through the app's own file dialog
// code (a stub zenity answers), the magnetic vector typed in, EKF fusion, a run, a run with the
// particle filter (its pose among its candidates), the gallery and the image detail window, the
// shell's windows, and the window manager's close request. The EKF run's pose must be the one
// localize_bench computes from the same inputs. Each step leaves a screenshot in
// xvfb-artefacts/session/ of the build folder.
// ctest runs this binary inside xvfb-run; TAMBERLYN_BINARY names the program.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "gui/session_support.hpp"
#include "support/synthetic_map.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::testing {
namespace {

using namespace session;

// The magnetic vector typed into Bx, By, Bz (µT), as typed and as numbers.
constexpr const char* kBx = "21.5";
constexpr const char* kBy = "3.25";
constexpr const char* kBz = "-44";
constexpr double kMagnetic[3] = {21.5, 3.25, -44.0};

// 58 bytes: more than the detail window's side panel and the gallery show of a name.
constexpr const char* kLongImageName = "street-1-north-entrance-of-the-old-market-hall-at-dusk.png";

// Tall enough for the whole Setup tab with every section open (the Xvfb screen is 3800 high).
constexpr int kTallWindow = 3700;

// A 96 x 64 picture: a brightness ramp with a bright disc, different per seed.
Image scene(int seed) {
    Image img;
    img.width = 96;
    img.height = 64;
    img.rgba.resize(96 * 64 * 4);
    const double cx = 20.0 + 25.0 * seed;
    for (uint32_t y = 0; y < img.height; ++y) {
        for (uint32_t x = 0; x < img.width; ++x) {
            const double d = std::hypot(x - cx, y - 32.0);
            const double v = 40.0 + 1.2 * x + 0.6 * y + (d < 14.0 ? 90.0 : 0.0);
            uint8_t* p = &img.rgba[(y * img.width + x) * 4];
            p[0] = static_cast<uint8_t>(std::clamp(v + 20.0 * seed, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(v - 15.0 * seed, 0.0, 255.0));
            p[3] = 255;
        }
    }
    return img;
}

bool contains(const std::vector<std::string>& rows, const std::string& text) {
    return std::find(rows.begin(), rows.end(), text) != rows.end();
}

bool any_starts_with(const std::vector<std::string>& rows, const std::string& prefix) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
}

class SessionTest : public XvfbTest {
  protected:
    SessionTest() : XvfbTest("session") {}
    void SetUp() override {
        XvfbTest::SetUp();
        if (!IsSkipped() && !synthetic_map_available()) {
            GTEST_SKIP() << "needs make_synthetic_map";
        }
    }

    // Waits until a frame holds a visible item with that label.
    ::testing::AssertionResult shows(AppWindow& app, std::string_view label,
                                     std::string_view window = {},
                                     std::chrono::milliseconds limit = 20s) {
        if (app.wait_for_item(label, window, limit, false)) {
            return ::testing::AssertionSuccess();
        }
        auto f = app.frame();
        // The whole frame, for reading what was drawn instead.
        std::error_code ec;
        fs::copy_file(tmp_.path() / "ui-probe.txt",
                      app.artefact("probe-without-" + std::to_string(++misses_) + ".txt"),
                      fs::copy_options::overwrite_existing, ec);
        std::string texts;
        for (const auto& item : f.items) {
            if (f.visible(item)) {
                texts += " [" + item.label + "]";
            }
        }
        return ::testing::AssertionFailure()
               << "no \"" << label << "\" in the window; shown:" << texts;
    }

    ::testing::AssertionResult gone(AppWindow& app, std::string_view label,
                                    std::chrono::milliseconds limit = 20s) {
        if (app.wait_until([&](const ProbeFrame& f) { return f.find(label) == nullptr; }, limit)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "\"" << label << "\" is still drawn";
    }

    // Ctrl+click turns a drag field into a text field; the text replaces the value and Return
    // applies it. The field sits right under its label.
    void type_into_field_below(AppWindow& app, std::string_view label, const std::string& text) {
        auto item = app.scroll_into_view(label, {}, false, 40.0f);
        ASSERT_TRUE(item.has_value()) << label;
        app.click_at(Pointer{item->x0 + 30.0f, item->y1 + 17.0f}, XK_Control_L);
        app.key(XK_a, XK_Control_L);
        app.type_text(text);
        app.key(XK_Return);
    }

    int misses_ = 0;
};

TEST_F(SessionTest, ResearcherSessionThroughTheRealWindow) {
    Account account(tmp_.path());
    ASSERT_FALSE(account.maps_dir.empty());
    const fs::path scan = tmp_.path() / "inputs" / "scan.json";
    fs::create_directories(scan.parent_path());
    ASSERT_TRUE(make_synthetic_map(account.maps_dir, 64, 6, scan));
    std::vector<fs::path> images;
    // The first name is long: the gallery and the detail window cut it.
    for (int i = 0; i < 3; ++i) {
        images.push_back(
            tmp_.path() / "inputs" /
            (i == 0 ? std::string(kLongImageName) : fmt::format("street-{}.png", i + 1)));
        ASSERT_TRUE(write_png(images.back(), scene(i)));
    }

    AppWindow app(account, binary_, artefacts_, "session");
    ASSERT_EQ(app.wait_ready(), std::nullopt);

    // 1. The Setup tab: the maps directory, the default modules and the run step are done.
    {
        SCOPED_TRACE("start");
        ASSERT_TRUE(shows(app, "Setup Status", {}, 60s));
        for (const char* done : {"2 ✓", "3 ✓", "5 ✓"}) {
            EXPECT_TRUE(shows(app, done)) << done;
        }
        for (const char* open : {"1 ○", "4 ○"}) {
            EXPECT_TRUE(shows(app, open)) << open;
        }
        EXPECT_TRUE(shows(app, "60%"));
        app.screenshot("01-start");
    }

    // 1b. The narrow layout: a quick click on a checklist row brings its section into view with
    // no further input (the window draws the frames that settle the click by itself).
    {
        SCOPED_TRACE("narrow checklist");
        app.resize(900, 700);
        auto row = app.scroll_into_view("Sensor data", {}, false, 20.0f);
        ASSERT_TRUE(row.has_value());
        const auto section_shown = [](const ProbeFrame& f) {
            const ProbeItem* title = f.find("Sensor Data");
            return title != nullptr && f.visible(*title);
        };
        ASSERT_FALSE(section_shown(app.frame())) << "the section is in view before the click";
        ASSERT_TRUE(app.tap_at(Pointer{row->cx(), row->cy()}));
        EXPECT_TRUE(app.wait_until(section_shown, 3s, false).has_value())
            << "the click scrolled nothing until the next input";
        app.screenshot("01-narrow-checklist");
        app.resize(1600, 1000);
        ASSERT_TRUE(app.scroll_into_view("Setup Configuration").has_value());
    }

    // 2. Open Image three times; the last image is the one the run uses.
    {
        SCOPED_TRACE("images");
        for (const auto& image : images) {
            account.answer_dialog(image);
            ASSERT_TRUE(app.click("📷 Open Image", {}, true));
            EXPECT_TRUE(shows(app, "✓ Loaded"));
        }
        EXPECT_TRUE(shows(app, "1 ✓"));
        const auto calls = account.dialog_calls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_NE(calls[0].find("--file-selection"), std::string::npos) << calls[0];
        EXPECT_NE(calls[0].find("Images"), std::string::npos) << calls[0];
        EXPECT_NE(calls[0].find("*.png"), std::string::npos) << calls[0];
        app.screenshot("02-images");
    }

    // 3. Load RF Data, then the magnetic vector typed into Bx, By and Bz.
    {
        SCOPED_TRACE("sensor data");
        account.answer_dialog(scan);
        ASSERT_TRUE(app.click("📶 Load RF Data", {}, true));
        EXPECT_TRUE(shows(app, "6 networks"));
        EXPECT_NE(account.dialog_calls().back().find("JSON"), std::string::npos);
        type_into_field_below(app, "Bx", kBx);
        type_into_field_below(app, "By", kBy);
        type_into_field_below(app, "Bz", kBz);
        EXPECT_TRUE(shows(app, "4 ✓"));
        app.screenshot("03-sensor-data");
    }

    // 3b. Checklist clicks in the wide layout with the scan in step 4, whose list draws only the
    // entries in view: a quick click brings its section's header to the top of the inputs
    // column by itself, and with no further input the header stays there.
    {
        SCOPED_TRACE("wide checklist");
        struct Row {
            const char* checklist;
            const char* section;
        };
        const Row modules{"Module enabled", "Localization Modules"};
        const Row sensors{"Sensor data", "Sensor Data"};
        const Row run{"Ready to run", "Run Localization"};
        // The section's title sits under its card's top margin at the column's top.
        const auto header_at_top = [](const ProbeFrame& f, std::string_view title) {
            for (const ProbeItem* item : f.find_all(title)) {
                const ProbeWindow* column = f.window(item->window);
                if (column != nullptr &&
                    item->window.find("setup_inputs_column") != std::string::npos) {
                    return item->y0 >= column->clip_y0 + 16.0f &&
                           item->y0 <= column->clip_y0 + 40.0f;
                }
            }
            return false;
        };
        for (int round = 1; round <= 3; ++round) {
            for (const Row& first : {modules, sensors}) {
                for (const Row& row : {first, run}) {
                    SCOPED_TRACE(
                        fmt::format("round {}: {} then {}", round, first.checklist, run.checklist));
                    const ProbeFrame before = app.frame();
                    const ProbeItem* item = before.find(row.checklist, true);
                    ASSERT_NE(item, nullptr) << row.checklist;
                    ASSERT_TRUE(app.tap_at(Pointer{item->cx(), item->cy()}));
                    EXPECT_TRUE(
                        app.wait_until(
                               [&](const ProbeFrame& f) { return header_at_top(f, row.section); },
                               3s, false)
                            .has_value())
                        << row.section << " did not reach the column's top by itself";
                    // Once the window has gone idle the header is still there.
                    std::this_thread::sleep_for(400ms);
                    const ProbeFrame settled = app.frame();
                    EXPECT_TRUE(header_at_top(settled, row.section))
                        << row.section << " moved away again (frame " << settled.number << ")";
                }
            }
        }
        app.screenshot("03-wide-checklist");
    }

    // 4. EKF in the Advanced Configuration section.
    {
        SCOPED_TRACE("fusion");
        ASSERT_TRUE(app.click("Advanced Configuration"));
        ASSERT_TRUE(app.click("EKF"));
        // Open for the pictures of the whole Setup tab.
        EXPECT_TRUE(app.click("Advanced Fusion Settings"));
        EXPECT_TRUE(app.click("Advanced Prefetch Settings"));
        app.screenshot("04-fusion");
    }

    // 5. Run Localization while a second program holds the database locked for several
    // seconds; the Results tab comes up with the pose and three module scores, the window keeps
    // drawing over the lock, and the run's records reach the table once it ends (step 7).
    {
        SCOPED_TRACE("run");
        Database holder(account.db_file, false);
        ASSERT_TRUE(holder.open());
        ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
        const auto locked_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(app.click("🚀 Run Localization", {}, true));
        EXPECT_TRUE(shows(app, "📊 Results", {}, 60s));
        EXPECT_TRUE(shows(app, "📍 Position"));
        EXPECT_TRUE(shows(app, "High"));
        app.screenshot("05-results");
        // The Database Viewer redraws every frame: frames must keep coming while the lock holds.
        ASSERT_TRUE(app.click("🗄️ Database", {}, true));
        EXPECT_TRUE(shows(app, "🗄️ Database Viewer"));
        const uint64_t first = app.frame().number;
        std::this_thread::sleep_for(2s);
        const uint64_t last = app.frame().number;
        EXPECT_GE(last - first, 10u) << "the window stopped drawing under the lock";
        // Longer than the 5 s busy timeout, so the sink's writer has met the lock.
        std::this_thread::sleep_until(locked_at + 7s);
        EXPECT_GE(app.frame().number, last + 10u) << "the window stopped drawing under the lock";
        app.screenshot("05-database-locked");
        ASSERT_TRUE(holder.exec("COMMIT"));
        app.key(XK_Escape);
        EXPECT_TRUE(gone(app, "🗄️ Database Viewer"));
    }

    // 5b. The same inputs with the particle filter, then EKF again for the pictures below.
    {
        SCOPED_TRACE("particle filter run");
        for (const char* mode : {"Particle Filter", "EKF"}) {
            ASSERT_TRUE(app.click("Setup", {}, true));
            // The Setup column settles its scroll over the frames after the tab switch: the
            // radio button is clicked once it stays put.
            for (int settle = 0; settle < 20; ++settle) {
                const ProbeFrame before = app.frame();
                const ProbeFrame after = app.next_frames(2);
                const ProbeItem* a = before.find(mode);
                const ProbeItem* b = after.find(mode);
                if (a != nullptr && b != nullptr && a->y0 == b->y0 && a->x0 == b->x0) {
                    break;
                }
            }
            ASSERT_TRUE(app.click(mode)) << mode;
            // Only the particle filter shows its particle count.
            if (std::string_view(mode) == "Particle Filter") {
                ASSERT_TRUE(shows(app, "Particle Count:")) << "the particle filter was not chosen";
            } else {
                ASSERT_TRUE(gone(app, "Particle Count:")) << "EKF was not chosen";
            }
            ASSERT_TRUE(app.click("🚀 Run Localization", {}, true)) << mode;
            EXPECT_TRUE(shows(app, "📍 Position", {}, 60s)) << mode;
        }
    }

    // 6. The gallery: click the first thumbnail, step with the arrow, close with Escape.
    {
        SCOPED_TRACE("gallery");
        ASSERT_TRUE(app.click("Gallery", {}, true));
        for (const char* thumb : {"thumbnail_1", "thumbnail_2", "thumbnail_3"}) {
            EXPECT_TRUE(shows(app, thumb)) << thumb;
        }
        app.screenshot("06-gallery");
        ASSERT_TRUE(app.click("thumbnail_1", {}, true));
        EXPECT_TRUE(shows(app, "1 / 3"));
        // The side panel shows the cut name; the whole one is on hover.
        EXPECT_TRUE(shows(app, std::string(kLongImageName).substr(0, 37)));
        app.screenshot("06-image-detail-long-name");
        ASSERT_TRUE(app.click("→", {}, true));
        EXPECT_TRUE(shows(app, "2 / 3"));
        EXPECT_TRUE(shows(app, "street-2.png"));
        app.screenshot("06-image-detail");
        app.key(XK_Escape);
        EXPECT_TRUE(gone(app, "2 / 3"));
    }

    // 7. Settings, Logs (Refresh from the database), Database Viewer, About, Shortcuts.
    {
        SCOPED_TRACE("windows");
        ASSERT_TRUE(app.click("⚙️", {}, true));
        EXPECT_TRUE(shows(app, "⚙️ Application Settings"));
        app.screenshot("07-settings");
        ASSERT_TRUE(app.click("Cancel", {}, true));
        EXPECT_TRUE(gone(app, "⚙️ Application Settings"));

        ASSERT_TRUE(app.click("📋 Logs", {}, true));
        EXPECT_TRUE(shows(app, "📋 Application Logs"));
        EXPECT_TRUE(shows(app, "Database"));
        EXPECT_TRUE(shows(app, "📊 Database")) << "the Database box is not ticked";
        ASSERT_TRUE(app.click("🔄 Refresh", {}, true));
        auto refreshed = app.wait_until([](const ProbeFrame& f) {
            return !f.texts_containing("Pose result - Position:").empty();
        });
        EXPECT_TRUE(refreshed.has_value()) << "Refresh did not show the run's records";
        app.screenshot("07-logs");
        app.key(XK_Escape);
        EXPECT_TRUE(gone(app, "📋 Application Logs"));

        ASSERT_TRUE(app.click("🗄️ Database", {}, true));
        EXPECT_TRUE(shows(app, "🗄️ Database Viewer"));
        EXPECT_TRUE(shows(app, "Application Logs"));
        app.screenshot("07-database-viewer");
        app.key(XK_Escape);
        EXPECT_TRUE(gone(app, "🗄️ Database Viewer"));

        ASSERT_TRUE(app.click("❓ About", {}, true));
        EXPECT_TRUE(shows(app, "Features:"));
        app.screenshot("07-about");
        ASSERT_TRUE(app.click("Close", {}, true));
        EXPECT_TRUE(gone(app, "Features:"));

        ASSERT_TRUE(app.click("⌨️ Shortcuts", {}, true));
        EXPECT_TRUE(shows(app, "⌨️ Alt + ?"));
        app.screenshot("07-shortcuts");
        ASSERT_TRUE(app.click("Close", {}, true));
        EXPECT_TRUE(gone(app, "⌨️ Alt + ?"));
    }

    // The pictures of the README and docs/ (copied from the artefacts): the Results tab and the
    // gallery once the toasts have gone, the Setup tab from its top and whole (a window as tall
    // as its content, every section open) in both themes, and the top bar at the smallest width.
    {
        SCOPED_TRACE("pictures");
        ASSERT_TRUE(app.click("Results", {}, true));
        EXPECT_TRUE(gone(app, "✅ Localization complete"));
        app.screenshot("08-results");
        ASSERT_TRUE(app.click("Gallery", {}, true));
        app.screenshot("08-gallery");
        ASSERT_TRUE(app.click("Setup", {}, true));
        ASSERT_TRUE(app.scroll_into_view("Setup Configuration").has_value());
        for (const char* theme : {"light", "dark"}) {
            app.screenshot(std::string("08-setup-") + theme);
            app.resize(1600, kTallWindow);
            app.screenshot(std::string("08-setup-whole-") + theme);
            app.resize(1600, 1000);
            ASSERT_TRUE(
                app.click(std::string(theme) == "light" ? "☀︎ Light" : "☾ Dark", {}, true));
        }
        EXPECT_TRUE(shows(app, "☀︎ Light"));
        app.resize(900, 1000);
        EXPECT_TRUE(shows(app, "⚙️"));
        app.screenshot("08-top-bar-900");
    }

    // 8. The window manager's close request ends the program normally.
    auto status = app.close();
    ASSERT_TRUE(status.has_value()) << "the window did not close on WM_DELETE_WINDOW";
    EXPECT_TRUE(WIFEXITED(*status)) << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    // The same inputs and fusion through the benchmark tool.
    const auto bench =
        run_command({TAMBERLYN_LOCALIZE_BENCH, "--maps", account.maps_dir.string(), "--image",
                     images.back().string(), "--rf", scan.string(), "--magnetic",
                     fmt::format("{},{},{}", kMagnetic[0], kMagnetic[1], kMagnetic[2]), "--fusion",
                     "ekf", "--runs", "1"},
                    tmp_.path());
    ASSERT_EQ(bench.exit_code, 0) << bench.out;
    const auto pose_at = bench.out.find("pose=");
    ASSERT_NE(pose_at, std::string::npos) << bench.out;
    double x = 0, y = 0, z = 0;
    char quality[32] = {};
    ASSERT_EQ(std::sscanf(bench.out.c_str() + pose_at, "pose=%lf,%lf,%lf quality=%31s", &x, &y, &z,
                          quality),
              4)
        << bench.out;
    EXPECT_STREQ(quality, "High");
    const std::string pose_line =
        fmt::format("Pose result - Position: ({:.6f}, {:.6f}, {:.6f})", x, y, z);
    const std::string fused_line =
        fmt::format("Fusion SUCCESS (EKF): final pose=({:.3f}, {:.3f}, {:.3f})m", x, y, z);
    const std::string magnetic_line =
        fmt::format("Sensor bundle contains magnetic field: B=({:.3f}, {:.3f}, {:.3f}) µT",
                    kMagnetic[0], kMagnetic[1], kMagnetic[2]);

    // The run's records in the database and in the log file.
    Database db(account.db_file, false);
    ASSERT_TRUE(db.open());
    EXPECT_EQ(db.scalar("PRAGMA integrity_check"), "ok");
    const auto messages = db.column("SELECT message FROM application_logs ORDER BY id");
    EXPECT_TRUE(contains(messages, "User triggered localization run"));
    // Every run rebuilds the localizer, so the flag of earlier scores reads false.
    EXPECT_TRUE(contains(messages,
                         "Configuration: enabled_modules=[visual, rf, magnetic], fusion_type=EKF, "
                         "maps_loaded=false"));
    EXPECT_TRUE(any_starts_with(messages, "All maps loaded successfully from: "));
    EXPECT_TRUE(contains(messages, pose_line)) << pose_line;
    EXPECT_TRUE(contains(messages, fused_line)) << fused_line;
    EXPECT_TRUE(any_starts_with(messages, magnetic_line)) << magnetic_line;
    EXPECT_TRUE(any_starts_with(messages, "Pose: position=")) << "no run result record";

    // The particle-filter run's pose lies among its three candidates (within the 5 m the
    // particles are first spread), not at the origin.
    {
        const auto pf = std::find(messages.begin(), messages.end(),
                                  "Configuration: enabled_modules=[visual, rf, magnetic], "
                                  "fusion_type=ParticleFilter, maps_loaded=false");
        ASSERT_NE(pf, messages.end()) << "no particle-filter run";
        double lo[3] = {1e300, 1e300, 1e300};
        double hi[3] = {-1e300, -1e300, -1e300};
        int candidates = 0;
        std::optional<std::array<double, 3>> fused;
        for (auto it = pf; it != messages.end() && !fused; ++it) {
            double p[3] = {};
            double score = 0.0;
            char name[64] = {};
            if (std::sscanf(it->c_str(),
                            "Module %63s (%*[a-z]) SUCCESS: score=%lf, pose=(%lf, %lf, %lf)m", name,
                            &score, &p[0], &p[1], &p[2]) == 5) {
                ++candidates;
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
            } else if (std::sscanf(it->c_str(),
                                   "Fusion SUCCESS (ParticleFilter): final pose=(%lf, %lf, %lf)m",
                                   &p[0], &p[1], &p[2]) == 3) {
                fused = std::array<double, 3>{p[0], p[1], p[2]};
            }
        }
        EXPECT_EQ(candidates, 3);
        ASSERT_TRUE(fused.has_value()) << "no fused particle-filter pose";
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE((*fused)[a], lo[a] - 5.0) << "axis " << a;
            EXPECT_LE((*fused)[a], hi[a] + 5.0) << "axis " << a;
        }
        EXPECT_GT(std::hypot((*fused)[0], (*fused)[1]), 1.0) << "the origin";
    }

    const auto logs = account.log_files();
    ASSERT_EQ(logs.size(), 1u);
    const std::string log_text = read_file(logs[0]);
    for (const std::string& line : {pose_line, fused_line, magnetic_line}) {
        EXPECT_NE(log_text.find(line), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace kestrin_core::testing
