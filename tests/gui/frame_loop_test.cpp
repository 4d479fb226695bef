// The frame loop driven headlessly: real App, real fonts, scripted input and pointer, an
// injected clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <imgui_internal.h>

#include "core/storage.hpp"
#include "gui/app.hpp"
#include "gui/fonts.hpp"
#include "gui/osm_downloader.hpp"
#include "gui/shell_panels.hpp"
#include "gui/test_app.hpp"
#include "gui/theme.hpp"
#include "gui/version.hpp"
#include "gui/widgets/settings_panel.hpp"
#include "gui/workers.hpp"
#include "support/headless_ui.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::app {
namespace {

using namespace std::chrono_literals;
using frame_input::FrameInput;
using frame_input::Key;
using state::Clock;
using testing::HeadlessUi;

class FrameLoopTest : public ::testing::Test {
  protected:
    // The app is built from make_app, which reads dir and captures this for the clock; that works
    // because dir, now and ui are declared above app and so are constructed before it.
    FrameLoopTest() : app(make_app()) {}

    App make_app() {
        // An empty maps folder: a run succeeds without a pose.
        state::AppState s = testing::state_with_empty_maps(dir.path());
        // The clock returns the member now on every call, so a test moves time only by adding to
        // now; capturing this rather than a copy of the value is what makes those later changes
        // visible to the app.
        s.clock = [this] { return now; };
        return testing::app_with(std::move(s));
    }

    // One headless frame with App::update as its body; the default input carries no pressed keys.
    void frame(const FrameInput& input = {}) {
        ui.frame([&] { app.update(input); });
    }
    // The headless UI presses the item with this label, using an input-free App::update as the
    // frame body; tests assert on the returned bool before they check the state it should have
    // changed.
    bool click(std::string_view label) {
        return ui.click(label, [&] { app.update({}); });
    }
    // Builds an input holding a single pressed key, with its second part left default.
    static FrameInput key(Key k) {
        FrameInput in;
        in.keys_pressed.push_back({k, {}});
        return in;
    }

    testing::TempDir dir;
    // Read from the real clock once at construction; after that it changes only when a test adds
    // to it.
    Clock::time_point now = Clock::now();
    HeadlessUi ui;
    App app;
};

// Clicking About while the window is already open keeps show_about true; only Close clears it, and
// on the next frame no Close item is drawn.
TEST_F(FrameLoopTest, AboutButtonOnlyOpensAndCloseCloses) {
    frame();
    ASSERT_TRUE(click("❓ About"));
    EXPECT_TRUE(app.state.show_about);
    // The window is drawn only on the frame after the click, so its items can be probed only after
    // this frame.
    frame();
    ASSERT_NE(ui.find("Close"), nullptr);
    EXPECT_TRUE(ui.has_text("Desktop UI for multimodal localization experiments."));
    EXPECT_TRUE(ui.has_text("v0.1.0 • 2c825a4"));
    ASSERT_TRUE(click("❓ About"));
    EXPECT_TRUE(app.state.show_about);
    ASSERT_TRUE(click("Close"));
    EXPECT_FALSE(app.state.show_about);
    frame();
    EXPECT_EQ(ui.find("Close"), nullptr);
}

// The Shortcuts window shows its key combination and description text, and its Close button clears
// show_shortcuts.
TEST_F(FrameLoopTest, ShortcutsWindowListsTheCombinationsAndCloses) {
    frame();
    ASSERT_TRUE(click("⌨️ Shortcuts"));
    frame();
    EXPECT_TRUE(ui.has_text("⌨️ Alt + ?"));
    EXPECT_TRUE(ui.has_text("Show this dialog"));
    ASSERT_TRUE(click("Close"));
    EXPECT_FALSE(app.state.show_shortcuts);
}

class SettingsButtonTest : public FrameLoopTest, public ::testing::WithParamInterface<bool> {};

// Runs once per colour mode; the expected highlight fill and the palette outline colour both
// depend on the mode.
TEST_P(SettingsButtonTest, TogglesAndIsHighlightedOnlyWhileSet) {
    const bool dark = GetParam();
    app.state.dark_mode = dark;
    const ImU32 fill = dark ? IM_COL32(40, 80, 140, 60) : IM_COL32(200, 230, 255, 100);
    const ImU32 outline = theme::ThemePalette::for_mode(dark)[7].u32();
    frame();
    // The gear's box is taken from the unpressed frame and reused after each click, which relies
    // on the button keeping its position.
    const ui::ProbedItem* gear = ui.find("⚙️");
    ASSERT_NE(gear, nullptr);
    const ImVec2 lo = gear->min;
    const ImVec2 hi = gear->max;
    // Neither highlight colour occurs among the vertices inside the gear's box while show_settings
    // is false.
    EXPECT_FALSE(ui.has_vertex_colour(fill, lo, hi));
    EXPECT_FALSE(ui.has_vertex_colour(outline, lo, hi));

    ASSERT_TRUE(click("⚙️"));
    EXPECT_TRUE(app.state.show_settings);
    frame();
    // After the click and a redraw, both the fill and the outline colour occur inside the box.
    EXPECT_TRUE(ui.has_vertex_colour(fill, lo, hi));
    EXPECT_TRUE(ui.has_vertex_colour(outline, lo, hi));

    ASSERT_TRUE(click("⚙️"));
    EXPECT_FALSE(app.state.show_settings);
    frame();
    // After the second click only the fill is checked for absence.
    EXPECT_FALSE(ui.has_vertex_colour(fill, lo, hi));
}

// Test names end in Dark or Light depending on the parameter.
INSTANTIATE_TEST_SUITE_P(Modes, SettingsButtonTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// Each menu button sets its flag to true; a second press of Database leaves show_database_viewer
// true.
TEST_F(FrameLoopTest, MenuButtonsSetTheirFlags) {
    frame();
    ASSERT_TRUE(click("🗄️ Database"));
    ASSERT_TRUE(click("📋 Logs"));
    EXPECT_TRUE(app.state.show_database_viewer);
    EXPECT_TRUE(app.state.show_logs);
    // Pressing again sets, it does not toggle.
    ASSERT_TRUE(click("🗄️ Database"));
    EXPECT_TRUE(app.state.show_database_viewer);
}

// All six windows are opened, and one frame draws them before the Escape key arrives.
TEST_F(FrameLoopTest, EscapeClosesTheFiveWindowsButNotSettings) {
    app.state.show_about = app.state.show_shortcuts = app.state.show_logs = true;
    app.state.show_database_viewer = app.state.show_image_detail = app.state.show_settings = true;
    frame();
    // A single Escape clears all five of these flags in one frame, while show_settings stays set.
    frame(key(Key::Escape));
    EXPECT_FALSE(app.state.show_about);
    EXPECT_FALSE(app.state.show_shortcuts);
    EXPECT_FALSE(app.state.show_logs);
    EXPECT_FALSE(app.state.show_database_viewer);
    EXPECT_FALSE(app.state.show_image_detail);
    EXPECT_TRUE(app.state.show_settings);
    frame();
    // With About and Shortcuts closed, no Close item remains on the next frame.
    EXPECT_EQ(ui.find("Close"), nullptr);
}

// The toggle's label names the current mode: clicking Light sets dark_mode, and from the next
// frame the label reads Dark and the panels use the dark palette.
TEST_F(FrameLoopTest, ThemeToggleFlipsTheModeFromTheNextFrame) {
    frame();
    EXPECT_EQ(ui.window_background(shell_panels::kTopPanel),
              theme::ThemePalette::for_mode(false)[1].u32());
    ASSERT_TRUE(click("☀︎ Light"));
    EXPECT_TRUE(app.state.dark_mode);
    frame();
    EXPECT_NE(ui.find("☾ Dark"), nullptr);
    EXPECT_EQ(ui.window_background(shell_panels::kTopPanel),
              theme::ThemePalette::for_mode(true)[1].u32());
    // In dark mode the central panel's background is a fixed colour rather than a palette entry.
    EXPECT_EQ(ui.window_background(shell_panels::kCentralPanel), theme::rgb(30, 40, 55).u32());
}

TEST_F(FrameLoopTest, StatusBarShowsReadyAndTheLastRunTime) {
    frame();
    EXPECT_TRUE(ui.has_text("Ready"));
    EXPECT_TRUE(ui.texts_containing("⏱ Last run:").empty());

    // A run with an empty maps folder succeeds without a pose and still sets the time.
    app.state.run_requested = true;
    frame();
    ASSERT_TRUE(app.state.last_run_ms.has_value());
    frame();
    EXPECT_TRUE(ui.has_text(fmt::format("⏱ Last run: {} ms", *app.state.last_run_ms)));
    EXPECT_TRUE(ui.has_text("Ready"));
    EXPECT_FALSE(ui.has_text("Processing"));
}

// Toast lifetime: the toast is drawn at 2999 ms elapsed, and at exactly 3000 ms it is neither
// drawn nor kept in toasts.
TEST_F(FrameLoopTest, ToastIsDrawnUntilItsLifetimeEnds) {
    app.state.push_toast("✅ Image loaded: a.png");
    now += 2999ms;
    frame();
    EXPECT_TRUE(ui.has_text("✅ Image loaded: a.png"));
    now += 1ms;
    frame();
    EXPECT_FALSE(ui.has_text("✅ Image loaded: a.png"));
    EXPECT_TRUE(app.state.toasts.empty());
}

TEST_F(FrameLoopTest, WithoutPrefetchServiceThePollResetsItsTimeAndNeverFillsStatus) {
    {
        // The poll record is shared and guarded by its own mutex; setting last to now here makes
        // the intervals count from the start of the test.
        const auto& poll = workers::last_status_poll(now);
        std::lock_guard lock(poll->mutex);
        poll->last = now;
    }
    const auto start = now;
    const uint64_t threads = workers::started_thread_count();
    // Worked example: 12 frames of 500 ms give 6 s. Polls happen at 2, 4 and 6 s, so the last poll
    // equals start + 6s, which means a poll fires once 2 s have fully elapsed and not only after
    // more than 2 s.
    for (int i = 0; i < 12; ++i) {
        now += 500ms;
        frame();
    }
    const auto& poll = workers::last_status_poll();
    std::lock_guard lock(poll->mutex);
    // Polls at 2 s, 4 s and 6 s after the start.
    EXPECT_EQ(poll->last, start + 6s);
    EXPECT_FALSE(app.state.prefetch_status.has_value());
    // The poll starts no worker thread when there is no prefetch service, so the started-thread
    // count is unchanged.
    EXPECT_EQ(workers::started_thread_count(), threads);
}

// A real download against a closed local port: three progress messages and the failure, all
// queued before the first frame, are handled one per frame in order.
TEST_F(FrameLoopTest, QueuedDownloadMessagesAreHandledOnePerFrameInOrder) {
    osm_downloader::OsmDownloadSettings settings;
    settings.overpass_url = "http://127.0.0.1:9/api/interpreter";
    // A 1 ms step wait keeps the pauses between download steps short.
    settings.step_wait = 1ms;
    const auto cache = dir / "cache";
    // Storage is rooted in the test's temp dir, with separate data and cache folders under cache.
    settings.storage = [cache] {
        return core::storage::StorageResult<core::storage::StorageManager>(
            core::storage::StorageManager::from_parts(
                core::user_dirs::ProjectDirs{cache / "data", cache / "cache"}, std::nullopt));
    };
    app.state.osm_download_task.emplace(settings);
    app.state.osm_download_task->start_download((dir / "maps").string(), 37.7749, -122.4194, 1.0);
    // The wait uses the real steady clock, not the injected one, and gives up after 20 s; the 5 ms
    // sleep keeps the loop from spinning while the download thread fills the channel.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (app.state.osm_download_task->receiver().pending() < 4 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // All four messages must be waiting before the first frame, so each frame's effect can be
    // matched to exactly one message.
    ASSERT_EQ(app.state.osm_download_task->receiver().pending(), 4u);

    // Each frame takes one message; the first three only replace the progress text, and the task
    // is still in progress after the third.
    frame();
    EXPECT_EQ(app.state.osm_download_state.progress, "Initializing OSM download...");
    frame();
    EXPECT_EQ(app.state.osm_download_state.progress, "Connecting to OpenStreetMap API...");
    frame();
    EXPECT_EQ(app.state.osm_download_state.progress, "Querying map data (buildings, landmarks)...");
    EXPECT_TRUE(app.state.osm_download_task->in_progress());
    // The fourth message, the failure, ends the task, clears the progress text, sets the error and
    // pushes one toast.
    frame();
    EXPECT_FALSE(app.state.osm_download_task->in_progress());
    EXPECT_TRUE(app.state.osm_download_state.progress.empty());
    ASSERT_TRUE(app.state.osm_download_state.error.has_value());
    // rfind with position 0 matches only at the start, so this checks that the error text begins
    // with the prefix.
    EXPECT_EQ(app.state.osm_download_state.error->rfind("Download failed: ", 0), 0u);
    ASSERT_FALSE(app.state.toasts.empty());
    // The failure text begins with the toast's prefix, which is said once.
    EXPECT_EQ(app.state.toasts.back().message, "❌ " + *app.state.osm_download_state.error);
    // With the channel empty, this frame adds no toast, so the count stays at one.
    frame();  // an empty channel does nothing
    EXPECT_EQ(app.state.toasts.size(), 1u);
}

// Without a database the viewer shows only the warning block and the Refresh button; none of the
// four table selectors is drawn.
TEST_F(FrameLoopTest, DatabaseViewerWithoutDatabaseShowsOnlyTheNotAvailableBlock) {
    app.state.show_database_viewer = true;
    frame();
    frame();
    EXPECT_TRUE(ui.has_text("🗄️ Database Viewer"));
    EXPECT_TRUE(ui.has_text("⚠️ Database not available"));
    EXPECT_TRUE(ui.has_text("Database could not be initialized"));
    EXPECT_NE(ui.find("🔄 Refresh"), nullptr);
    for (const char* selector : {"🗺️ Maps", "🖼️ Images", "🎯 Runs", "🌍 OSM"}) {
        EXPECT_EQ(ui.find(selector), nullptr) << selector;
    }
}

// The top bar's right-hand group stays whole inside the window at every width from the
// minimum up; in a narrow bar the subtitle, then the version text, give way to it.
class TopBarWidth : public FrameLoopTest, public ::testing::WithParamInterface<float> {};

TEST_P(TopBarWidth, ButtonsStayInsideAndTheTextsGiveWay) {
    const float width = GetParam();
    // The headless context must be current before its IO is touched, and the display width is set
    // before any frame is drawn.
    ImGui::SetCurrentContext(ui.context());
    ImGui::GetIO().DisplaySize = ImVec2(width, 1000.0f);
    const std::string version = version::full_version_info();
    const char* subtitle = "Load maps and inputs, then run localization";
    // Both modes are checked because the theme button's label differs between them.
    for (const bool dark : {false, true}) {
        app.state.dark_mode = dark;
        frame();
        frame();
        // Starts at the full width and shrinks to the leftmost button's left edge, which is the
        // boundary the title and texts must stay left of.
        float group_left = width;
        std::vector<const ui::ProbedItem*> buttons;
        for (const char* label : {"⌨️ Shortcuts", "❓ About", "📋 Logs", "🗄️ Database",
                                  "⚙️", dark ? "☾ Dark" : "☀︎ Light"}) {
            const ui::ProbedItem* b = ui.find(label);
            ASSERT_NE(b, nullptr) << label << " at " << width;
            EXPECT_EQ(b->window, shell_panels::kTopPanel);
            EXPECT_GE(b->min.x, 0.0f) << label << " at " << width;
            EXPECT_LE(b->max.x, width) << label << " at " << width;
            group_left = std::min(group_left, b->min.x);
            buttons.push_back(b);
        }
        // After sorting by left edge, each button must end at or before the next one starts, so no
        // two buttons overlap.
        std::sort(buttons.begin(), buttons.end(),
                  [](const auto* a, const auto* b) { return a->min.x < b->min.x; });
        for (std::size_t i = 1; i < buttons.size(); ++i) {
            EXPECT_LE(buttons[i - 1]->max.x, buttons[i]->min.x)
                << buttons[i - 1]->label << " overlaps " << buttons[i]->label;
        }
        const ui::ProbedItem* title = ui.find("📍 Tamberlyn", false);
        ASSERT_NE(title, nullptr);
        EXPECT_LT(title->max.x, group_left);
        const ui::ProbedItem* version_item = ui.find(version, false);
        const ui::ProbedItem* subtitle_item = ui.find(subtitle, false);
        // The version and subtitle may be hidden in a narrow bar; only the ones drawn are checked
        // against the group.
        for (const ui::ProbedItem* text : {version_item, subtitle_item}) {
            if (text != nullptr) {
                EXPECT_LT(text->max.x, group_left) << text->label << " at " << width;
            }
        }
        // The subtitle gives way before the version text; a wide bar shows both.
        if (subtitle_item != nullptr) {
            EXPECT_NE(version_item, nullptr);
        }
        if (width >= 1600.0f) {
            EXPECT_NE(version_item, nullptr);
            EXPECT_NE(subtitle_item, nullptr);
        }
    }
}

// Test names are the width followed by px, for example 900px.
INSTANTIATE_TEST_SUITE_P(Widths, TopBarWidth, ::testing::Values(900.0f, 1000.0f, 1600.0f),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param)) + "px";
                         });

// Pressing the top-bar button of a window that is already open brings it in front of the
// others (and gives it the focus).
struct FocusCase {
    const char* button;
    const char* window;
};

// Lets gtest print a case as its window title.
void PrintTo(const FocusCase& c, std::ostream* os) {
    *os << c.window;
}

class WindowFocus : public FrameLoopTest, public ::testing::WithParamInterface<FocusCase> {
  protected:
    // Position in the toolkit's display order (later is in front); -1 when not shown.
    int depth(const char* name) const {
        // The name must match exactly, and only windows active this frame count, so a window left
        // over from an earlier frame returns -1.
        const ImGuiContext& g = *ui.context();
        for (int i = 0; i < g.Windows.Size; ++i) {
            if (std::strcmp(g.Windows[i]->Name, name) == 0 && g.Windows[i]->Active) {
                return i;
            }
        }
        return -1;
    }
};

TEST_P(WindowFocus, ButtonOfAnOpenWindowBringsItToTheFront) {
    const FocusCase& c = GetParam();
    // All four windows are opened and drawn for two frames before any focus change.
    app.state.show_database_viewer = app.state.show_logs = true;
    app.state.show_about = app.state.show_shortcuts = true;
    frame();
    frame();
    // Another open window in front of it.
    const char* other = std::strcmp(c.window, shell_panels::kAboutTitle) == 0
                            ? shell_panels::kLogsTitle
                            : shell_panels::kAboutTitle;
    // Focus is forced onto the other window after the update inside the same frame, and the
    // following frame shows the new order.
    ui.frame([&] {
        app.update({});
        ImGui::SetWindowFocus(other);
    });
    frame();
    // Precondition: the target is drawn and is behind the other window before its button is
    // pressed.
    ASSERT_LT(depth(c.window), depth(other));
    ASSERT_GE(depth(c.window), 0);

    // Pressing the button of the already open window must put it in front of all three others and
    // make its root window the nav window.
    ASSERT_TRUE(click(c.button));
    frame();
    for (const char* w : {shell_panels::kDatabaseViewerTitle, shell_panels::kLogsTitle,
                          shell_panels::kAboutTitle, shell_panels::kShortcutsTitle}) {
        if (std::strcmp(w, c.window) != 0) {
            EXPECT_GT(depth(c.window), depth(w)) << c.window << " behind " << w;
        }
    }
    ASSERT_NE(ui.context()->NavWindow, nullptr);
    EXPECT_STREQ(ui.context()->NavWindow->RootWindow->Name, c.window);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowFocus,
    ::testing::Values(FocusCase{"🗄️ Database", shell_panels::kDatabaseViewerTitle},
                      FocusCase{"📋 Logs", shell_panels::kLogsTitle},
                      FocusCase{"❓ About", shell_panels::kAboutTitle},
                      FocusCase{"⌨️ Shortcuts", shell_panels::kShortcutsTitle}),
    [](const auto& info) {
        // Test names are built from the window title with its spaces removed, because gtest test
        // names must not contain spaces.
        std::string name = info.param.window;
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        return name;
    });

// ---- the shell's windows in a small main window ----

struct SmallWindowCase {
    const char* name;
    std::string_view title;
    // Pointer to the AppState flag that opens the window; open_and_draw sets it through
    // app.state.*flag.
    bool state::AppState::*flag;
    // Only the Settings case sets this flag.
    bool display_mapped = false;  // the window's name is the title's display form
};

void PrintTo(const SmallWindowCase& c, std::ostream* os) {
    *os << c.name;
}

class SmallMainWindow : public FrameLoopTest,
                        public ::testing::WithParamInterface<SmallWindowCase> {
  protected:
    // Makes the headless context current before its display size is changed, so the next frame
    // lays out at the new size.
    void resize(ImVec2 size) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::GetIO().DisplaySize = size;
    }
    // Sets the case's flag, then draws three frames before the window's position is read.
    void open_and_draw() {
        app.state.*(GetParam().flag) = true;
        frame();
        frame();
        frame();
    }
    // The whole window, so its title bar and the close button at its right end, lies inside
    // the main window.
    ::testing::AssertionResult inside_main_window() const {
        const SmallWindowCase& c = GetParam();
        // For display-mapped titles the window is looked up by its DisplayText form, otherwise by
        // the raw title.
        const std::string name = c.display_mapped ? std::string(fonts::DisplayText(c.title).c_str())
                                                  : std::string(c.title);
        const ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        // A window that is missing or not active this frame fails with the message not drawn.
        if (w == nullptr || !w->Active) {
            return ::testing::AssertionFailure() << "not drawn";
        }
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        const ImRect bar = w->TitleBarRect();
        const ImVec2 end(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y);
        // The whole window rectangle and the right end of its title bar must lie within the
        // display, and the title bar height must be positive.
        if (w->Pos.x < 0.0f || w->Pos.y < 0.0f || end.x > display.x || end.y > display.y ||
            bar.Max.x > display.x || bar.GetHeight() <= 0.0f) {
            return ::testing::AssertionFailure()
                   << "at (" << w->Pos.x << ", " << w->Pos.y << ") size " << w->Size.x << " x "
                   << w->Size.y << " in " << display.x << " x " << display.y;
        }
        return ::testing::AssertionSuccess();
    }
};

// Here the main window is shrunk before the window is opened, so the window first appears at 900 x
// 700.
TEST_P(SmallMainWindow, OpensWithTitleBarAndCloseButtonInside) {
    resize(ImVec2(900, 700));
    frame();
    open_and_draw();
    EXPECT_TRUE(inside_main_window());
}

// Here the window is opened at the default display size, then the display shrinks to 900 x 700,
// and two frames later the window must fit inside.
TEST_P(SmallMainWindow, FollowsTheMainWindowWhenItShrinks) {
    frame();
    open_and_draw();
    ASSERT_TRUE(inside_main_window());
    resize(ImVec2(900, 700));
    frame();
    frame();
    EXPECT_TRUE(inside_main_window());
    // Back to a large main window the window stays where it was put, still inside.
    resize(ImVec2(1600, 1000));
    frame();
    EXPECT_TRUE(inside_main_window());
}

// Settings is the only case whose window is looked up by its display form.
INSTANTIATE_TEST_SUITE_P(
    Windows, SmallMainWindow,
    ::testing::Values(
        SmallWindowCase{"DatabaseViewer", shell_panels::kDatabaseViewerTitle,
                        &state::AppState::show_database_viewer},
        SmallWindowCase{"Logs", shell_panels::kLogsTitle, &state::AppState::show_logs},
        SmallWindowCase{"About", shell_panels::kAboutTitle, &state::AppState::show_about},
        SmallWindowCase{"Shortcuts", shell_panels::kShortcutsTitle,
                        &state::AppState::show_shortcuts},
        SmallWindowCase{"ImageDetail", shell_panels::kImageDetailTitle,
                        &state::AppState::show_image_detail},
        SmallWindowCase{"Settings", widgets::settings_panel::kWindowTitle,
                        &state::AppState::show_settings, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrin_core::gui::app
