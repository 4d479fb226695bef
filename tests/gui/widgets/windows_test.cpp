// The settings window and the Application Logs window drawn through the real frame loop:
// headless toolkit with the real fonts, a real SQLite file, real log files in a temporary folder
// and a stub folder opener on a temporary PATH.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app.hpp"
#include "gui/database.hpp"
#include "gui/fonts.hpp"
#include "gui/test_app.hpp"
#include "gui/theme.hpp"
#include "gui/widgets/log_viewer.hpp"
#include "gui/widgets/settings_panel.hpp"
#include "support/capture_sink.hpp"
#include "support/headless_ui.hpp"
#include "support/log_sources.hpp"
#include "support/raw_sql.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui {
namespace {

using namespace std::chrono_literals;
using frame_input::FrameInput;
using frame_input::Key;
using testing::centre;
using ::testing::ElementsAre;
using testing::HeadlessUi;
using testing::locator_for;
using testing::log_row;
using testing::TempDir;
using widgets::log_viewer::LogViewerState;

const std::string kSettingsWindow = fonts::to_display(widgets::settings_panel::kWindowTitle);
constexpr std::string_view kLogsWindow = "Application Logs";

std::string numbered_lines(int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) {
        text += fmt::format("line {}\n", i);
    }
    return text;
}

// A whole App driven frame by frame, with its log viewer reading from the test's folder.
class WindowsTest : public ::testing::Test {
  protected:
    // app is declared last, so dir, now and ui are already built when make_app runs here; members
    // initialise in declaration order, not in the order of this list.
    WindowsTest() : app(make_app()) {}

    // Builds the App on paths under the temporary folder: storage data in "data", maps in "maps"
    // (created before it is handed over), a clock that reads the fixture's now, and a log viewer
    // whose locator finds no latest log. testing::app_with turns the finished state into the App.
    app::App make_app() {
        state::AppState s;
        // Captures this, so every call reads the fixture's current now rather than a value copied
        // here; a test can move now and the app sees it.
        s.clock = [this] { return now; };
        auto storage = core::storage::StorageManager::from_parts(std::nullopt, dir / "data");
        storage.set_maps_override(dir / "maps");
        std::filesystem::create_directories(dir / "maps");
        s.service_state.core.storage = storage;
        s.service_state.core.selected_maps_dir = dir / "maps";
        // A viewer with no log file; the logs tests replace it through read_from.
        s.log_viewer = LogViewerState::create(locator_for(std::nullopt));
        return testing::app_with(std::move(s));
    }

    // One full headless frame in which App::update draws everything with the given input; the
    // default input is empty.
    void frame(const FrameInput& input = {}) {
        ui.frame([&] { app.update(input); });
    }

    // The first item with that label drawn in the window (or one of its child areas).
    const ui::ProbedItem* find_in(std::string_view window, std::string_view label) const {
        // Scans the probed items in draw order, so the first match wins when a label is drawn
        // twice. starts_with lets items inside child windows, whose names begin with the parent's,
        // count as inside the window.
        for (const auto& item : ui.items()) {
            if (item.label == label && item.window.starts_with(window)) {
                return &item;
            }
        }
        // Absent items give nullptr; callers either assert on it or go through has_in.
        return nullptr;
    }
    bool has_in(std::string_view window, std::string_view label) const {
        return find_in(window, label) != nullptr;
    }

    // Hover, press, release at a point, then park the pointer and draw one more frame.
    void click_at(ImVec2 p) {
        // The click's own frames run update with empty input; the extra frame afterwards redraws
        // with whatever the click changed, so the probed items read next are current.
        ui.click_at(p, [&] { app.update({}); });
        frame();
    }
    void click_in(std::string_view window, std::string_view label) {
        const ui::ProbedItem* item = find_in(window, label);
        // The failure message names the label that was not found.
        ASSERT_NE(item, nullptr) << label;
        click_at(centre(*item));
    }

    // A first frame puts the gear button into the probed items so ui.click can find it; the frame
    // after the click draws the opened window.
    void open_settings() {
        frame();
        ASSERT_TRUE(ui.click("⚙️", [&] { app.update({}); }));
        frame();
        // Every settings test starts from this: the gear click must have set show_settings.
        ASSERT_TRUE(app.state.show_settings);
    }

    // True only when the item was drawn and some vertex inside its box has exactly this colour; a
    // missing item gives false.
    bool has_colour_on(std::string_view window, std::string_view label, ImU32 colour) const {
        const ui::ProbedItem* item = find_in(window, label);
        return item != nullptr && ui.has_vertex_colour(colour, item->min, item->max);
    }

    // Every path the fixture and its subclasses use lives under dir; as the first member it is
    // destroyed last, after app and ui.
    TempDir dir;
    // Starting time returned by the clock installed in make_app.
    state::Clock::time_point now = state::Clock::now();
    // Declared before app so it exists when the App is built and is destroyed after it.
    HeadlessUi ui;
    app::App app;
};

// ---- settings window ----

class SettingsModes : public WindowsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SettingsModes, OpensOnApplicationSettingsAndTheNavigationMovesTheHighlight) {
    // The parameter is true for dark mode and false for light mode.
    const bool dark = GetParam();
    app.state.dark_mode = dark;
    // The selected section's translucent fill, one per mode; has_colour_on compares exact vertex
    // colours, so these values must match what the panel draws.
    const ImU32 fill = dark ? IM_COL32(40, 80, 140, 40) : IM_COL32(200, 230, 255, 80);
    // Palette entry 7 is the outline colour of the selected navigation button.
    const ImU32 accent = theme::ThemePalette::for_mode(dark)[7].u32();
    open_settings();

    // Values when the window opens for the first time: section key "app", auto-save on every 60
    // seconds, 10000 log entries kept and level "Info".
    const auto& s = app.state.settings_state;
    EXPECT_EQ(app.state.settings_section, "app");
    EXPECT_TRUE(s.auto_save);
    EXPECT_EQ(s.auto_save_interval, 60u);
    EXPECT_EQ(s.max_log_entries, 10000u);
    EXPECT_EQ(s.log_level, "Info");
    // Labels starting with ## are widget ids with no visible text; the probe still records them,
    // so a field is found by its id.
    EXPECT_TRUE(has_in(kSettingsWindow, "Application Settings"));
    EXPECT_TRUE(has_in(kSettingsWindow, "##auto_save_interval"));
    EXPECT_TRUE(has_in(kSettingsWindow, "##max_log_entries"));
    EXPECT_TRUE(has_in(kSettingsWindow, "##log_level"));

    // Only the selected section's button is filled and outlined.
    EXPECT_TRUE(has_colour_on(kSettingsWindow, "⚙️ Application Settings", fill));
    // The selected button is also outlined in the accent colour.
    EXPECT_TRUE(has_colour_on(kSettingsWindow, "⚙️ Application Settings", accent));
    EXPECT_FALSE(has_colour_on(kSettingsWindow, "👤 User Management", fill));

    // Clicking a navigation button switches the section key, moves the fill to that button and
    // swaps the content. The heading "Application Settings" is a different label from the button
    // "⚙️ Application Settings", since find_in compares whole labels, so its absence shows the old
    // content is gone.
    click_in(kSettingsWindow, "👤 User Management");
    EXPECT_EQ(app.state.settings_section, "user");
    EXPECT_TRUE(has_colour_on(kSettingsWindow, "👤 User Management", fill));
    EXPECT_FALSE(has_colour_on(kSettingsWindow, "⚙️ Application Settings", fill));
    EXPECT_TRUE(has_in(kSettingsWindow, "User Management"));
    EXPECT_TRUE(has_in(kSettingsWindow, "No user logged in"));
    EXPECT_FALSE(has_in(kSettingsWindow, "Application Settings"));
}

// For each section, every listed text field must be drawn with palette entry 0 as its background,
// and the selected button's label must use the readable shade of entry 7 computed the same way
// below.
TEST_P(SettingsModes, TextFieldsUseTheExtremeBackgroundAndTheSelectedLabelReads) {
    const bool dark = GetParam();
    app.state.dark_mode = dark;
    const theme::ThemePalette palette = theme::ThemePalette::for_mode(dark);
    open_settings();
    // One navigation button label and the ids of the text fields its section draws.
    struct Case {
        const char* section;
        std::vector<const char*> fields;
    };
    const Case cases[] = {
        {"👤 User Management", {"##email"}},
        {"📁 Project Management", {"##project_name", "##project_description"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        click_in(kSettingsWindow, c.section);
        for (const char* field : c.fields) {
            EXPECT_TRUE(has_colour_on(kSettingsWindow, field, palette[0].u32())) << field;
        }
        // The selected section's label: a shade of c7 that reads on its fill over the window.
        const theme::Rgba window = theme::from_vec4(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
        // theme::over composites the translucent fill onto the opaque window colour, giving the
        // colour the label actually sits on.
        const theme::Rgba fill = theme::over(
            dark ? theme::rgba(40, 80, 140, 40) : theme::rgba(200, 230, 255, 80), window);
        // readable_on returns a shade of entry 7 whose contrast against that composite reaches
        // kTextContrast.
        const theme::Rgba label = theme::readable_on(palette[7], fill);
        EXPECT_GE(theme::contrast_ratio(label, fill), theme::kTextContrast);
        EXPECT_TRUE(has_colour_on(kSettingsWindow, c.section, label.u32()));
    }
    // The light fields stand out from the window (the stock widget fill c2 does not).
    if (!dark) {
        // Only in light mode: the field background, entry 0, contrasts more with the window than
        // entry 2 does.
        const theme::Rgba window = theme::from_vec4(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
        EXPECT_GT(theme::contrast_ratio(palette[0], window),
                  theme::contrast_ratio(palette[2], window));
    }
}

// Each parameterised suite runs once per mode, named Dark or Light after the parameter.
INSTANTIATE_TEST_SUITE_P(Modes, SettingsModes, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// Turning auto-save off removes the whole interval row (its field, its label and its unit);
// turning it back on restores the field.
TEST_F(WindowsTest, TurningAutoSaveOffHidesTheInterval) {
    open_settings();
    // The unit text is checked first, so its later absence shows the row was removed rather than
    // never drawn.
    ASSERT_TRUE(has_in(kSettingsWindow, "seconds"));
    click_in(kSettingsWindow, "Enable auto-save");
    EXPECT_FALSE(app.state.settings_state.auto_save);
    EXPECT_FALSE(has_in(kSettingsWindow, "##auto_save_interval"));
    EXPECT_FALSE(has_in(kSettingsWindow, "Interval:"));
    EXPECT_FALSE(has_in(kSettingsWindow, "seconds"));
    click_in(kSettingsWindow, "Enable auto-save");
    EXPECT_TRUE(has_in(kSettingsWindow, "##auto_save_interval"));
}

// The defaults start as visual, rf, magnetic. Unticking keeps the order of the rest; ticking
// appends at the end, so the list follows tick order: rf comes back after magnetic and sky goes
// after rf.
TEST_F(WindowsTest, ClearingAndTickingAModuleRemovesAndAppendsIt) {
    open_settings();
    click_in(kSettingsWindow, "📍 Localization");
    // Unticking RF takes visual, rf, magnetic to visual, magnetic.
    click_in(kSettingsWindow, "RF");
    EXPECT_THAT(app.state.settings_state.default_modules, ElementsAre("visual", "magnetic"));
    click_in(kSettingsWindow, "RF");
    EXPECT_THAT(app.state.settings_state.default_modules, ElementsAre("visual", "magnetic", "rf"));
    click_in(kSettingsWindow, "Sky");
    EXPECT_THAT(app.state.settings_state.default_modules,
                ElementsAre("visual", "magnetic", "rf", "sky"));
}

// One run configuration: the fusion type, the five enable flags in the order given below, and the
// line the window must show for them.
struct ConfigurationCase {
    fusion::FusionType fusion;
    std::array<bool, 5> modules;  // visual, rf, magnetic, barometric, sky
    std::string line;
};

// The line is built each frame from fusion_type and the enable_* flags of the running state, with
// the modules named in a fixed order and "None" when no flag is set. For example, visual and sky
// only give "Modules: Visual, Sky".
TEST_F(WindowsTest, TheConfigurationLineShowsTheLiveRunSettings) {
    const ConfigurationCase cases[] = {
        {fusion::FusionType::WeightedAverage, {}, "Fusion: WeightedAverage, Modules: None"},
        {fusion::FusionType::EKF,
         {true, false, false, false, true},
         "Fusion: EKF, Modules: Visual, Sky"},
        {fusion::FusionType::ParticleFilter,
         {true, true, true, true, true},
         "Fusion: ParticleFilter, Modules: Visual, RF, Magnetic, Barometric, Sky"},
    };
    // Set before open_settings, so the window opens on this section rather than on "app".
    app.state.settings_section = "localization";
    open_settings();
    for (const auto& c : cases) {
        app.state.service_state.core.fusion_type = c.fusion;
        app.state.enable_visual = c.modules[0];
        app.state.enable_rf = c.modules[1];
        app.state.enable_magnetic = c.modules[2];
        app.state.enable_barometric = c.modules[3];
        app.state.enable_sky = c.modules[4];
        // A single frame redraws the line after the state changes.
        frame();
        EXPECT_TRUE(has_in(kSettingsWindow, c.line)) << c.line;
    }
    // The defaults in the window are not the run settings.
    EXPECT_THAT(app.state.settings_state.default_modules, ElementsAre("visual", "rf", "magnetic"));
}

// How the window is closed, and whether that toasts.
struct CloseCase {
    // The instance name shown after the suite name.
    const char* name;
    bool title_bar;  // the title bar's close control instead of a button
    // The label of the button to click; empty for the title-bar case.
    const char* button;
    // Whether closing this way must add the "Settings saved" toast.
    bool toasts;
};

class SettingsClose : public WindowsTest, public ::testing::WithParamInterface<CloseCase> {
  protected:
    // Aims at the close control: a square whose side is the title bar height less both vertical
    // frame paddings, at the bar's right end, clicked at its middle. For a 30-point bar with
    // 3-point padding that is 24 points wide, clicked 12 points in from the right.
    void click_title_bar_close() {
        // ImGui's internal lookups use the current context, so the headless UI's context is made
        // current first.
        ImGui::SetCurrentContext(ui.context());
        ImGuiWindow* w = ImGui::FindWindowByName(kSettingsWindow.c_str());
        ASSERT_NE(w, nullptr);
        const ImRect bar = w->TitleBarRect();
        const float button = bar.GetHeight() - 2.0f * ImGui::GetStyle().FramePadding.y;
        click_at(ImVec2(bar.Max.x - button * 0.5f, bar.GetCenter().y));
    }
};

// Turns auto-save off and compact mode on, then closes one of three ways. Every way keeps the
// edits in settings_state and reopens on the same section; only Save toasts.
TEST_P(SettingsClose, ClosesAndKeepsTheEdits) {
    const CloseCase& c = GetParam();
    open_settings();
    click_in(kSettingsWindow, "Enable auto-save");
    click_in(kSettingsWindow, "🎨 UI Settings");
    click_in(kSettingsWindow, "Compact mode");
    ASSERT_TRUE(app.state.settings_state.compact_mode);

    if (c.title_bar) {
        click_title_bar_close();
    } else {
        click_in(kSettingsWindow, c.button);
    }
    EXPECT_FALSE(app.state.show_settings);
    // One more frame, so the closed window's items drop out of the probed items.
    frame();
    EXPECT_FALSE(has_in(kSettingsWindow, "UI Settings"));
    // Only the newest toast is checked, so toasts from before the close do not count.
    const bool toasted =
        !app.state.toasts.empty() && app.state.toasts.back().message == "✅ Settings saved";
    EXPECT_EQ(toasted, c.toasts);
    if (c.toasts) {
        EXPECT_TRUE(ui.has_text("✅ Settings saved"));
    }

    // Reopened: the same section and the edited values.
    ASSERT_TRUE(ui.click("⚙️", [&] { app.update({}); }));
    frame();
    EXPECT_TRUE(app.state.show_settings);
    EXPECT_TRUE(has_in(kSettingsWindow, "UI Settings"));
    EXPECT_TRUE(app.state.settings_state.compact_mode);
    EXPECT_FALSE(app.state.settings_state.auto_save);
}

// Save toasts, while Cancel and the title bar close silently; the name field names each instance.
INSTANTIATE_TEST_SUITE_P(Ways, SettingsClose,
                         ::testing::Values(CloseCase{"Save", false, "Save", true},
                                           CloseCase{"Cancel", false, "Cancel", false},
                                           CloseCase{"TitleBar", true, "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The button row stays inside the window whatever the section's height: the section area
// scrolls instead, at the default and the minimum window size.
TEST_F(WindowsTest, TheButtonRowStaysInsideTheWindow) {
    app.state.settings_state.telemetry_export = true;  // the tallest section
    // Three sections and three sizes per section. "network" draws only the hint (see
    // AnUnknownSectionKeyShowsOnlyTheHint), so a short content is covered as well as the tallest.
    for (const char* section : {"telemetry", "user", "network"}) {
        // 100 x 100 is below the window's minimum, so for it the checks expect the 600 x 400
        // clamp.
        for (const ImVec2 size : {ImVec2(800, 600), ImVec2(600, 400), ImVec2(100, 100)}) {
            SCOPED_TRACE(fmt::format("{} at {}x{}", section, size.x, size.y));
            app.state.settings_section = section;
            // Shown directly rather than through the gear; the first frame creates the window so
            // SetWindowSize has one to resize.
            app.state.show_settings = true;
            frame();
            ImGui::SetCurrentContext(ui.context());
            ImGui::SetWindowSize(kSettingsWindow.c_str(), size);
            // Two frames after resizing, so the new size has been applied and laid out before
            // anything is measured.
            frame();
            frame();
            ImGuiWindow* w = ImGui::FindWindowByName(kSettingsWindow.c_str());
            ASSERT_NE(w, nullptr);
            EXPECT_GE(w->Size.x, size.x < 600 ? 600.0f : size.x);  // never below 600 x 400
            EXPECT_GE(w->Size.y, size.y < 400 ? 400.0f : size.y);
            const ui::ProbedItem* save = find_in(kSettingsWindow, "Save");
            const ui::ProbedItem* cancel = find_in(kSettingsWindow, "Cancel");
            ASSERT_TRUE(save != nullptr && cancel != nullptr);
            // The outer window never scrolls; only the section area may.
            EXPECT_FALSE(w->ScrollbarY);
            EXPECT_LE(cancel->max.y, w->Pos.y + w->Size.y);
            EXPECT_LE(save->max.y, w->Pos.y + w->Size.y);
            // Cancel at the right edge, 8 points after Save; Save at least 80 x 32.
            EXPECT_FLOAT_EQ(cancel->max.x, w->Pos.x + w->Size.x - w->WindowPadding.x);
            EXPECT_FLOAT_EQ(cancel->min.x, save->max.x + 8.0f);
            EXPECT_GE(save->max.x - save->min.x, 80.0f);
            EXPECT_GE(save->max.y - save->min.y, 32.0f);
            // The navigation buttons are 180 x 32.
            const ui::ProbedItem* nav = find_in(kSettingsWindow, "📊 Telemetry");
            ASSERT_NE(nav, nullptr);
            EXPECT_FLOAT_EQ(nav->max.x - nav->min.x, 180.0f);
            EXPECT_FLOAT_EQ(nav->max.y - nav->min.y, 32.0f);
        }
    }
}

// The section area is as tall as the section the navigation opened, up to the room left above
// the button row: a scroll bar only when the section does not fit, and then no room is left
// empty below the buttons.
TEST_F(WindowsTest, TheSectionAreaScrollsOnlyWhenItsSectionDoesNotFit) {
    app.state.settings_state.telemetry_export = true;  // the tallest section
    open_settings();
    // Width stays 800 while the height takes a mid, a tall and the minimum value.
    for (const float height : {600.0f, 1000.0f, 400.0f}) {
        ImGui::SetCurrentContext(ui.context());
        ImGui::SetWindowSize(kSettingsWindow.c_str(), ImVec2(800, height));
        frame();
        // Each section in kSections, opened through its own navigation button.
        for (const auto& section : widgets::settings_panel::kSections) {
            SCOPED_TRACE(fmt::format("{} at height {}", section.key, height));
            click_in(kSettingsWindow, section.label);
            frame();
            ImGui::SetCurrentContext(ui.context());
            ImGuiWindow* w = ImGui::FindWindowByName(kSettingsWindow.c_str());
            ASSERT_NE(w, nullptr);
            // Finds the section area among all windows: a child is named "parent/id…", so the
            // area's name starts with the prefix and has no further '/', while a text field's own
            // child adds one more segment and is skipped.
            ImGuiWindow* area = nullptr;
            const std::string prefix = kSettingsWindow + "/##settings_sections";
            for (ImGuiWindow* c : ui.context()->Windows) {
                const std::string_view name = c->Name;  // not a text field's own child area
                if (name.starts_with(prefix) && name.find('/', prefix.size()) == name.npos) {
                    area = c;
                }
            }
            ASSERT_NE(area, nullptr);
            const ui::ProbedItem* save = find_in(kSettingsWindow, "Save");
            ASSERT_NE(save, nullptr);
            // What the separator and the buttons take under the area, and the room that leaves.
            const float bottom = w->Pos.y + w->Size.y - w->WindowPadding.y;
            // Height from the area's bottom to the bottom of Save, which is the separator plus the
            // button row.
            const float below = save->max.y - (area->Pos.y + area->Size.y);
            // The height the area could take while still leaving "below" above the bottom. For
            // example, a bottom at 392, an area starting at 60 and 50 below give a room of 282.
            const float room = bottom - area->Pos.y - below;
            const float content = area->ContentSize.y;
            EXPECT_LE(below, 80.0f);
            // The area is as tall as its content or its room, whichever is smaller, within a
            // point: a short section leaves no empty space and a tall one fills the room.
            EXPECT_NEAR(area->Size.y, std::min(content, room), 1.0f)
                << "content " << content << ", room " << room;
            // A scroll bar appears exactly when the content is more than a point taller than the
            // room.
            EXPECT_EQ(area->ScrollbarY, content > room + 1.0f)
                << "content " << content << ", room " << room;
            EXPECT_FALSE(w->ScrollbarY);
            EXPECT_LE(save->max.y, bottom + 0.5f);
        }
    }
}

TEST_F(WindowsTest, AnUnknownSectionKeyShowsOnlyTheHint) {
    // With this key every navigation button is drawn, none is filled, the hint shows, and no
    // section content (such as the project section's "Save Project") is drawn.
    app.state.settings_section = "network";
    open_settings();
    EXPECT_TRUE(has_in(kSettingsWindow, "Select a settings section"));
    const ImU32 fill = IM_COL32(200, 230, 255, 80);
    for (const auto& section : widgets::settings_panel::kSections) {
        EXPECT_TRUE(has_in(kSettingsWindow, section.label));
        EXPECT_FALSE(has_colour_on(kSettingsWindow, section.label, fill)) << section.label;
    }
    EXPECT_FALSE(has_in(kSettingsWindow, "Save Project"));
}

// Ctrl+click opens a drag field for typing. An out-of-range value is committed with Enter and must
// be stored clamped: auto_save_interval to 10..3600 and max_log_entries to 1000..100000. For
// example, 5 becomes 10 and 123456 becomes 100000.
TEST_F(WindowsTest, TypedValuesAreClampedIntoTheFieldRange) {
    using widgets::settings_panel::SettingsState;
    struct Case {
        const char* section_button;
        const char* field;
        const char* typed;
        // A pointer to member, so one loop can read either stored field.
        uint64_t SettingsState::*value;
        uint64_t expected;
    };
    const Case cases[] = {
        {"⚙️ Application Settings", "##auto_save_interval", "5",
         &SettingsState::auto_save_interval, 10},
        {"⚙️ Application Settings", "##auto_save_interval", "99999",
         &SettingsState::auto_save_interval, 3600},
        {"⚙️ Application Settings", "##max_log_entries", "12", &SettingsState::max_log_entries,
         1000},
        {"⚙️ Application Settings", "##max_log_entries", "123456",
         &SettingsState::max_log_entries, 100000},
    };
    open_settings();
    ImGuiIO& io = ImGui::GetIO();
    // Maps the Enter slot of the legacy key map to itself, so setting KeysDown[ImGuiKey_Enter]
    // below is read as Enter.
    io.KeyMap[ImGuiKey_Enter] = ImGuiKey_Enter;
    for (const auto& c : cases) {
        click_in(kSettingsWindow, c.section_button);
        const ui::ProbedItem* field = find_in(kSettingsWindow, c.field);
        ASSERT_NE(field, nullptr) << c.field;
        // Ctrl+click turns the drag field into a text field with its text selected.
        io.KeyCtrl = true;
        click_at(centre(*field));
        // Ctrl is held only during the click's frames, so it does not modify the typed characters.
        io.KeyCtrl = false;
        // Queues each byte as an input character; the next frame applies them, replacing the
        // selected text.
        for (const char* p = c.typed; *p != '\0'; ++p) {
            io.AddInputCharacter(static_cast<unsigned char>(*p));
        }
        frame();
        // Enter is held for one frame and released the next, which commits the text; the last
        // frame lets the app read the committed value.
        io.KeysDown[ImGuiKey_Enter] = true;
        frame();
        io.KeysDown[ImGuiKey_Enter] = false;
        frame();
        EXPECT_EQ(app.state.settings_state.*c.value, c.expected) << c.field << " " << c.typed;
    }
}

// Escape closes the logs window only: the settings window stays open and its content is still
// drawn.
TEST_F(WindowsTest, EscapeClosesTheLogsWindowButNotTheSettings) {
    app.state.show_logs = true;
    open_settings();
    FrameInput escape;
    // Escape with its second member left default.
    escape.keys_pressed.push_back({Key::Escape, {}});
    frame(escape);
    // A second frame, so the probed items reflect the closed logs window.
    frame();
    EXPECT_FALSE(app.state.show_logs);
    EXPECT_TRUE(app.state.show_settings);
    EXPECT_TRUE(has_in(kSettingsWindow, "Application Settings"));
}

// Whether any glyph quad inside the box samples the atlas at the glyph's corner.
bool draws_glyph(const ImFontGlyph* glyph, ImVec2 min, ImVec2 max) {
    // Reads the draw data of the last rendered frame, so it only means anything after a frame. A
    // glyph quad's top-left vertex samples the atlas at (U0, V0), so a vertex in the box with
    // exactly that UV shows the glyph drawn there.
    const ImDrawData* dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        for (const ImDrawVert& v : dd->CmdLists[l]->VtxBuffer) {
            if (v.pos.x >= min.x && v.pos.x <= max.x && v.pos.y >= min.y && v.pos.y <= max.y &&
                v.uv.x == glyph->U0 && v.uv.y == glyph->V0) {
                return true;
            }
        }
    }
    return false;
}

// While export is off the telemetry section shows a notice instead of the key field. After
// enabling it, the key is typed in character by character and must reach the state. The field must
// then draw only '*' glyphs, never its letters, while the endpoint field shows its text plainly,
// and nothing logged through Save may contain the key.
TEST_F(WindowsTest, TheApiKeyIsMaskedAndNeverLogged) {
    // Capture starts before anything runs, so every message of the test is checked, not just those
    // from Save.
    testing::ScopedCapture capture;
    const std::string key = "zqxj-secret";
    app.state.settings_section = "telemetry";
    open_settings();
    EXPECT_TRUE(
        has_in(kSettingsWindow, "Telemetry export is disabled. Enable it above to configure."));
    EXPECT_FALSE(has_in(kSettingsWindow, "##api_key"));
    click_in(kSettingsWindow, "Enable telemetry export");
    ASSERT_TRUE(app.state.settings_state.telemetry_export);

    // Typed into the field like a user would.
    click_in(kSettingsWindow, "##api_key");
    for (char ch : key) {
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(ch));
    }
    frame();
    EXPECT_EQ(app.state.settings_state.api_key, key);

    // The current font is read inside a frame, where ImGui has one pushed.
    ImFont* font = nullptr;
    ui.frame([&] {
        app.update({});
        font = ImGui::GetFont();
    });
    const ui::ProbedItem* field = find_in(kSettingsWindow, "##api_key");
    ASSERT_NE(field, nullptr);
    const ImFontGlyph* star = font->FindGlyph('*');
    const ImFontGlyph* letter = font->FindGlyph('z');
    // Two distinct glyphs, so a single drawn glyph cannot satisfy both checks.
    ASSERT_NE(star, letter);
    EXPECT_TRUE(draws_glyph(star, field->min, field->max));
    EXPECT_FALSE(draws_glyph(letter, field->min, field->max));
    // The endpoint field beside it shows what is typed.
    app.state.settings_state.telemetry_endpoint = "zz";
    frame();
    const ui::ProbedItem* endpoint = find_in(kSettingsWindow, "##telemetry_endpoint");
    ASSERT_NE(endpoint, nullptr);
    EXPECT_TRUE(draws_glyph(letter, endpoint->min, endpoint->max));

    click_in(kSettingsWindow, "Save");
    for (const auto& m : capture.sink().messages()) {
        EXPECT_EQ(m.find(key), std::string::npos) << m;
    }
}

// ---- Application Logs window ----

class LogsWindowTest : public WindowsTest {
  protected:
    // Every logs test starts with the window shown.
    LogsWindowTest() { app.state.show_logs = true; }

    // The viewer reads this file (or the pointer file) as the latest log.
    void read_from(const std::filesystem::path& latest) {
        // A new viewer that reads this path, replacing the one made in make_app.
        app.state.log_viewer = LogViewerState::create(locator_for(latest));
    }
    void connect_database() {
        // The database file lives under dir/db; on failure the assertion shows the error's display
        // text.
        auto db = database::Database::open_at(dir / "db" / "localization.db");
        ASSERT_TRUE(db.ok()) << db.error().display();
        app.state.db = db.value();
    }
    // Runs SQL on the database file through a second connection.
    void run_sql(const char* sql) { testing::exec_sql(dir / "db" / "localization.db", sql); }
    // The line area back at its top (its scroll position outlives a new text).
    void scroll_lines_to_top() {
        // Every window whose name starts with the line area's prefix is scrolled back to the top.
        ImGui::SetCurrentContext(ui.context());
        for (ImGuiWindow* w : ui.context()->Windows) {
            if (std::string_view(w->Name).starts_with("Application Logs/##log_lines")) {
                ImGui::SetScrollY(w, 0.0f);
            }
        }
    }
    // Finds the first item drawn directly in the logs window (compared by equality, so child areas
    // are excluded) that names the source: a file as "📄 path", the database, or none. It returns
    // an empty string when none is drawn.
    std::string source_line() const {
        for (const auto& item : ui.items()) {
            if (item.window == kLogsWindow &&
                (item.label.starts_with("📄 ") || item.label == "📊 Database" ||
                 item.label == "No log source")) {
                return item.label;
            }
        }
        return {};
    }
    // The label drawn just before the line's text in its row (the class emoji), if any.
    std::string emoji_before(std::string_view line) const {
        const auto& items = ui.items();
        for (std::size_t i = 1; i < items.size(); ++i) {
            if (items[i].label == line && items[i - 1].max.y > items[i].min.y &&
                items[i - 1].min.y < items[i].max.y && items[i - 1].max.x <= items[i].min.x) {
                return items[i - 1].label;
            }
        }
        return {};
    }
};

// At most the last 1000 lines are kept. 2500 lines keep 1501 onwards (2500 − 1000 + 1), 1001 lines
// keep 2 onwards, and 10 or 1000 lines keep them all.
TEST_F(LogsWindowTest, ShowsTheLastThousandLinesOfTheFile) {
    struct Case {
        int lines;
        int first_kept;
    };
    for (const Case c : {Case{2500, 1501}, Case{10, 1}, Case{1000, 1}, Case{1001, 2}}) {
        SCOPED_TRACE(c.lines);
        const auto file = dir / fmt::format("run-{}.log", c.lines);
        testing::write_file(file, numbered_lines(c.lines));
        read_from(file);
        // With auto-scroll off and the area at the top, the first kept line is in view; two frames
        // let the read and then the layout complete.
        app.state.log_viewer.auto_scroll = false;
        scroll_lines_to_top();
        frame();
        frame();
        EXPECT_TRUE(has_in(kLogsWindow, fmt::format("line {}", c.first_kept)));
        EXPECT_FALSE(has_in(kLogsWindow, fmt::format("line {}", c.first_kept - 1)));
        // Auto-scroll brings the last line into view.
        app.state.log_viewer.auto_scroll = true;
        frame();
        frame();
        EXPECT_TRUE(has_in(kLogsWindow, fmt::format("line {}", c.lines)));
        // Ten lines fit whole, so every one of them is drawn.
        if (c.lines == 10) {
            for (int i = 1; i <= 10; ++i) {
                EXPECT_TRUE(has_in(kLogsWindow, fmt::format("line {}", i))) << i;
            }
        }
    }
}

class LogLineColours : public LogsWindowTest, public ::testing::WithParamInterface<bool> {};

// Each sample line's class decides its colour and emoji. The drawn colour is that class colour
// shaded by line_colour against the window, and it must stay unchanged exactly when the raw class
// colour already reaches kTextContrast.
TEST_P(LogLineColours, EachLineTakesTheColourAndEmojiOfItsFirstClass) {
    using widgets::log_viewer::Rgb;
    const bool dark = GetParam();
    app.state.dark_mode = dark;
    struct Case {
        std::string line;
        std::string emoji;
        std::optional<Rgb> colour;  // the class's colour, before shading for the window
    };
    // The first line carries a WARN tag yet expects the red ❌ class, and the TRACE line expects no
    // class at all, so no emoji and no class colour.
    const Case cases[] = {
        {"[ WARN] Unable to open error log", "❌", Rgb{255, 100, 100}},
        {"[ WARN] Slow map load", "⚠️", Rgb{255, 200, 100}},
        {"[ INFO] Application starting...", "ℹ️", Rgb{100, 200, 255}},
        {"10:15:31 [DEBUG] (1) kestrin_core::core::logging: [a.cpp:4] Loading", "🔍",
         Rgb{150, 150, 150}},
        {"10:15:31 [TRACE] (2) kestrin_core::maps::osm: [b.cpp:9] Parsed 12 nodes", "",
         std::nullopt},
    };
    std::string text;
    for (const auto& c : cases) {
        text += c.line + "\n";
    }
    testing::write_file(dir / "run.log", text);
    read_from(dir / "run.log");
    frame();
    // The shading is computed against the window colour alone, so the window must be opaque for
    // the expected colour to be what is drawn.
    const theme::Rgba window = theme::from_vec4(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    ASSERT_EQ(window.a, 255);
    const theme::Rgba strong = theme::strong_text(dark);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto cls = widgets::log_viewer::classify_line(c.line);
        EXPECT_EQ(cls.colour, c.colour);
        // The expected colour comes from the viewer's own line_colour, given this mode's strong
        // text colour and the window colour.
        const Rgb shade = widgets::log_viewer::line_colour(cls, Rgb{strong.r, strong.g, strong.b},
                                                           Rgb{window.r, window.g, window.b});
        const theme::Rgba drawn = theme::rgb(shade.r, shade.g, shade.b);
        EXPECT_TRUE(has_colour_on(kLogsWindow, c.line, drawn.u32()));
        // Every line reads on the window: the pale INFO blue and WARN orange of light mode
        // are darker shades of their hue.
        EXPECT_GE(theme::contrast_ratio(drawn, window), theme::kTextContrast);
        if (c.colour) {
            // Kept means the drawn colour equals the raw class colour; that must happen exactly
            // when the raw colour already meets the threshold.
            const bool kept = drawn == theme::rgb(c.colour->r, c.colour->g, c.colour->b);
            EXPECT_EQ(kept, theme::contrast_ratio(theme::rgb(c.colour->r, c.colour->g, c.colour->b),
                                                  window) >= theme::kTextContrast);
        }
        // A line with no class has no emoji drawn before it.
        EXPECT_EQ(emoji_before(c.line), c.emoji);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LogLineColours, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

TEST_F(LogsWindowTest, AnUndecodableLineIsSkippedAndTheOthersShown) {
    // A CRLF line, an undecodable middle line and a normal line. The content keeps the two
    // readable lines without the carriage return, joined by "\n" with no trailing newline.
    testing::write_file(dir / "run.log", "[ INFO] before\r\n\xff\xfe broken\n[ INFO] after\n");
    read_from(dir / "run.log");
    frame();
    EXPECT_TRUE(has_in(kLogsWindow, "[ INFO] before"));
    EXPECT_TRUE(has_in(kLogsWindow, "[ INFO] after"));
    EXPECT_EQ(app.state.log_viewer.content, "[ INFO] before\n[ INFO] after");
}

// Connecting a database switches the source line to the database, but the text stays the file's
// until Refresh. Refresh then formats the rows as "[time] emoji LEVEL/target: message", adding
// "(location)" only when one is given, ordered oldest first. log_row's first argument orders the
// rows in time, so the ERROR row with 0 comes first.
TEST_F(LogsWindowTest, DatabaseRowsShowTheirLevelEmojiTwiceOldestFirst) {
    testing::write_file(dir / "run.log", "[ INFO] from the file\n");
    read_from(dir / "run.log");
    connect_database();
    ASSERT_TRUE(
        app.state.db->create_log(log_row(1, "INFO", "Database logger connected", "src/gui/app:31"))
            .ok());
    ASSERT_TRUE(app.state.db->create_log(log_row(2, "TRACE", "Frame drawn")).ok());
    ASSERT_TRUE(app.state.db->create_log(log_row(0, "ERROR", "Failed to load maps")).ok());
    frame();
    // The text still comes from the file; the source line names what Refresh reads.
    EXPECT_TRUE(has_in(kLogsWindow, "[ INFO] from the file"));
    EXPECT_EQ(source_line(), "📊 Database");
    // The "Database" checkbox is drawn once a database is connected.
    ASSERT_TRUE(has_in(kLogsWindow, "Database"));

    click_in(kLogsWindow, "🔄 Refresh");
    const std::string info =
        "[2026-03-03 10:15:01] ℹ️ INFO/kestrin_core::gui::app: Database logger connected "
        "(src/gui/app:31)";
    const std::string error =
        "[2026-03-03 10:15:00] ❌ ERROR/kestrin_core::gui::app: Failed to load maps";
    // The trace row has no class of its own: its emoji appears only inside the text.
    const std::string trace = "[2026-03-03 10:15:02] 🔬 TRACE/kestrin_core::gui::app: Frame drawn";
    EXPECT_EQ(app.state.log_viewer.content, error + "\n" + info + "\n" + trace);
    EXPECT_EQ(emoji_before(info), "ℹ️");
    EXPECT_EQ(emoji_before(error), "❌");
    EXPECT_EQ(emoji_before(trace), "");
}

// A line wider than the window is read whole through the horizontal scroll bar, wherever it
// sits: first (out of view while auto-scroll keeps the end in view) or last.
TEST_F(LogsWindowTest, ALongLineCanBeScrolledToItsEnd) {
    // One "[ INFO]" line of 60 words plus a final "END", wider than the window.
    const std::string long_line = [] {
        std::string line = "[ INFO] start";
        for (int i = 0; i < 60; ++i) {
            line += fmt::format(" word{}", i);
        }
        return line + " END";
    }();
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first line" : "last line");
        // First: the long line comes before 60 numbered lines, so auto-scroll at the end leaves it
        // out of view. Last: it follows three lines.
        std::string text = numbered_lines(first ? 60 : 3);
        text = first ? long_line + "\n" + text : text + long_line + "\n";
        const auto file = dir / (first ? "first.log" : "last.log");
        testing::write_file(file, text);
        read_from(file);
        frame();
        frame();
        ImGui::SetCurrentContext(ui.context());
        ImGuiWindow* lines = nullptr;
        for (ImGuiWindow* w : ui.context()->Windows) {
            if (std::string_view(w->Name).starts_with("Application Logs/##log_lines")) {
                lines = w;
            }
        }
        ASSERT_NE(lines, nullptr);
        // The range is there while the long line is out of view.
        EXPECT_TRUE(lines->ScrollbarX);
        EXPECT_GT(lines->ScrollMax.x, 0.0f);

        // Auto-scroll is turned off so the scroll positions set below are not pulled back to the
        // end.
        app.state.log_viewer.auto_scroll = false;
        scroll_lines_to_top();
        for (const bool at_end : {false, true}) {
            // Scrolled fully left or fully right; in the last-line case also to the bottom, so the
            // long line is in view.
            ImGui::SetScrollX(lines, at_end ? lines->ScrollMax.x : 0.0f);
            if (!first) {
                ImGui::SetScrollY(lines, lines->ScrollMax.y);
            }
            frame();
            frame();
            const ui::ProbedItem* item = find_in(kLogsWindow, long_line);
            ASSERT_NE(item, nullptr) << at_end;
            // InnerClipRect is the visible part of the line area.
            const ImRect view = lines->InnerClipRect;
            // Scrolled to the end, the line's right end is inside the view and its start is cut
            // off; at the start, the reverse holds.
            if (at_end) {
                EXPECT_LE(item->max.x, view.Max.x + 0.5f) << "the end stays cut off";
                EXPECT_LT(item->min.x, view.Min.x);
            } else {
                EXPECT_GE(item->min.x, view.Min.x - 0.5f);
                EXPECT_GT(item->max.x, view.Max.x);
            }
            // The class emoji stays beside the line at every scroll position.
            EXPECT_EQ(emoji_before(long_line), "ℹ️");
        }
    }
}

// use_database stays true, but with no database connected the checkbox is not drawn, the source
// line names the file and Refresh rereads it.
TEST_F(LogsWindowTest, WithoutADatabaseRefreshReadsTheFile) {
    testing::write_file(dir / "run.log", "[ INFO] first\n");
    read_from(dir / "run.log");
    frame();
    EXPECT_FALSE(has_in(kLogsWindow, "Database"));
    EXPECT_TRUE(has_in(kLogsWindow, "Auto-scroll"));
    EXPECT_EQ(source_line(), "📄 " + (dir / "run.log").string());
    testing::write_file(dir / "run.log", "[ INFO] first\n[ WARN] second\n");
    EXPECT_TRUE(app.state.log_viewer.use_database);
    click_in(kLogsWindow, "🔄 Refresh");
    EXPECT_TRUE(has_in(kLogsWindow, "[ WARN] second"));
}

// Unticking "Database" clears use_database and switches the source line to the file, so Refresh
// reads the file's new text instead of the table.
TEST_F(LogsWindowTest, UntickingDatabaseMakesRefreshReadTheFile) {
    testing::write_file(dir / "run.log", "[ INFO] old\n");
    read_from(dir / "run.log");
    connect_database();
    ASSERT_TRUE(app.state.db->create_log(log_row(0, "INFO", "from the table")).ok());
    frame();
    click_in(kLogsWindow, "Database");
    EXPECT_FALSE(app.state.log_viewer.use_database);
    EXPECT_EQ(source_line(), "📄 " + (dir / "run.log").string());
    testing::write_file(dir / "run.log", "[ INFO] new\n");
    click_in(kLogsWindow, "🔄 Refresh");
    EXPECT_EQ(app.state.log_viewer.content, "[ INFO] new");
}

TEST_F(LogsWindowTest, ARowWithAnUnreadableTimeIsShownWithItsStoredText) {
    testing::write_file(dir / "run.log", "[ INFO] from the file\n");
    read_from(dir / "run.log");
    connect_database();
    // One readable row through the app and one raw row whose time is not a timestamp; the raw row
    // is shown with its stored text in the brackets.
    ASSERT_TRUE(app.state.db->create_log(log_row(0, "INFO", "readable")).ok());
    run_sql(
        "INSERT INTO application_logs (timestamp, level, target, message) "
        "VALUES ('yesterday', 'WARN', 't', 'odd')");
    frame();
    click_in(kLogsWindow, "🔄 Refresh");
    EXPECT_TRUE(app.state.log_viewer.use_database);
    // Newest first by the stored text: 'yesterday' sorts after the digits, so it is read first
    // and shown last.
    EXPECT_EQ(app.state.log_viewer.content,
              "[2026-03-03 10:15:00] ℹ️ INFO/kestrin_core::gui::app: readable\n"
              "[yesterday] ⚠️ WARN/t: odd");
}

// A missing table or a renamed column makes Refresh fail on the database. The viewer then clears
// use_database, shows the file's text and names the file as its source.
TEST_F(LogsWindowTest, ABrokenLogTableFallsBackToTheFile) {
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"dropped", "DROP TABLE application_logs"},
        {"renamed columns", "ALTER TABLE application_logs RENAME COLUMN timestamp TO at"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database for each case, since the previous case broke its table; the reset at
        // the end lets connect_database open a new one.
        std::filesystem::remove_all(dir / "db");
        testing::write_file(dir / "run.log", "[ INFO] from the file\n");
        read_from(dir / "run.log");
        connect_database();
        run_sql(c.sql);
        frame();
        click_in(kLogsWindow, "🔄 Refresh");
        EXPECT_FALSE(app.state.log_viewer.use_database);
        EXPECT_EQ(app.state.log_viewer.content, "[ INFO] from the file");
        EXPECT_EQ(source_line(), "📄 " + (dir / "run.log").string());
        app.state.db.reset();
    }
}

TEST_F(LogsWindowTest, APointerToADeletedFileWithNoOtherLogsShowsThePointerItself) {
    // The file logger's own lookups, in a log folder under a temporary HOME.
    testing::ScopedEnv home("HOME", dir.path().c_str());
    const auto logs = dir / "Library" / "Logs" / "Tamberlyn";
    std::filesystem::create_directories(logs);
    const auto gone = logs / "tamberlyn-20260303-101500.log";
    testing::write_file(logs / "latest.log", "Latest log: " + gone.string() + "\n");
    // No locator given, so the viewer's default lookups apply.
    app.state.log_viewer = LogViewerState::create();
    frame();
    EXPECT_EQ(app.state.log_viewer.content, "Latest log: " + gone.string());
    EXPECT_TRUE(has_in(kLogsWindow, "Latest log: " + gone.string()));
    EXPECT_EQ(source_line(), "📄 " + (logs / "latest.log").string());

    // A newer log file appears: Refresh follows the lookups to it.
    testing::write_file(logs / "tamberlyn-20260303-101600.log", "[ INFO] next run\n");
    testing::write_file(logs / "latest.log",
                        "Latest log: " + (logs / "tamberlyn-20260303-101600.log").string() + "\n");
    click_in(kLogsWindow, "🔄 Refresh");
    EXPECT_EQ(app.state.log_viewer.content, "[ INFO] next run");
}

TEST_F(LogsWindowTest, WithoutALogDirectoryTheNoticeAndTheSourceLine) {
    // In both passes the notice is the content; only the source line depends on whether a database
    // is connected.
    const std::string notice =
        "No log directory configured.\n\nLogging will appear here once the application starts "
        "writing logs.";
    for (const bool with_db : {false, true}) {
        SCOPED_TRACE(with_db);
        // Reset first, so the pass without a database starts with none and the second pass
        // connects a new one.
        app.state.db.reset();
        if (with_db) {
            connect_database();
        }
        app.state.log_viewer = LogViewerState::create(locator_for(std::nullopt));
        frame();
        EXPECT_EQ(app.state.log_viewer.content, notice);
        EXPECT_TRUE(has_in(kLogsWindow, "No log directory configured."));
        EXPECT_EQ(source_line(), with_db ? "📊 Database" : "No log source");
    }
}

// ---- Open Folder ----

// Stub openers in a folder of their own, which becomes the whole PATH.
class OpenFolderTest : public LogsWindowTest {
  protected:
    // Writes an executable script named after the opener. When run, it writes its own name, its
    // argument count, each argument on its own line and then END into the record file; the doubled
    // braces are fmt escapes for the shell group's { and }. For example, a call with "<dir>/my
    // logs" records "xdg-open", "1", that path and "END".
    void add_stub(const std::string& name) {
        const auto script = bin / name;
        testing::write_file(script,
                            fmt::format("#!/bin/sh\n"
                                        "{{ printf '%s\\n' '{}' \"$#\"\n"
                                        "  for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                                        "  printf 'END\\n'; }} > '{}'\n",
                                        name, record.string()));
        // owner_all gives the owner execute permission, so the script can be started from PATH.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    // What the stub wrote, once it has finished.
    std::string wait_for_record() {
        // Polls up to 1000 times at 10 ms, because the opener runs as a separate process. Waiting
        // for END avoids returning a half-written record, and the fallback text never matches an
        // expected record.
        for (int i = 0; i < 1000; ++i) {
            if (std::filesystem::exists(record)) {
                std::string text = testing::read_file(record);
                if (text.ends_with("END\n")) {
                    return text;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return "(nothing recorded)";
    }

    // Built in the member initialiser, after the base fixture's dir exists, so the folder is there
    // before the PATH below points at it.
    std::filesystem::path bin = [this] {
        std::filesystem::create_directories(dir / "bin");
        return dir / "bin";
    }();
    std::filesystem::path record = dir / "opened.txt";
    // PATH holds only the stub folder, so no opener outside it can be found.
    testing::ScopedEnv path_env{"PATH", (dir / "bin").c_str()};
};

TEST_F(OpenFolderTest, StartsTheOpenerOnPathWithTheFolderAsItsOnlyArgument) {
    struct Case {
        std::vector<std::string> stubs;
        std::string expected;
    };
    // Only "open", only "xdg-open", and both, where "open" must be the one started.
    const Case cases[] = {
        {{"open"}, "open"},
        {{"xdg-open"}, "xdg-open"},
        {{"open", "xdg-open"}, "open"},
    };
    // A blank in the folder name must stay inside a single argument, which is why the expected
    // count is 1.
    const auto logs = dir / "my logs";  // a blank in the folder stays inside one argument
    std::filesystem::create_directories(logs);
    testing::write_file(logs / "run.log", "[ INFO] x\n");
    read_from(logs / "run.log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // The stub folder and the record are reset for each case, so an earlier case's stubs or
        // output cannot satisfy a later one.
        std::filesystem::remove_all(bin);
        std::filesystem::create_directories(bin);
        std::filesystem::remove(record);
        for (const auto& s : c.stubs) {
            add_stub(s);
        }
        frame();
        click_in(kLogsWindow, "📂 Open Folder");
        // The expected record: the opener's name, one argument, the folder path and END.
        EXPECT_EQ(wait_for_record(), c.expected + "\n1\n" + logs.string() + "\nEND\n");
    }
}

TEST_F(OpenFolderTest, TheOpenerIsReapedAndAMissingOneIsOnlyLogged) {
    add_stub("xdg-open");
    // open_folder returns the child's pid when an opener was started.
    const auto pid = widgets::log_viewer::open_folder(dir.path());
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(wait_for_record(), "xdg-open\n1\n" + dir.path().string() + "\nEND\n");
    // A reaped child is gone; a zombie would still answer.
    bool gone = false;
    // kill with signal 0 only checks whether the process exists. A zombie still exists, so ESRCH
    // proves the child was reaped; it is polled up to 1000 times at 5 ms.
    for (int i = 0; i < 1000 && !gone; ++i) {
        gone = ::kill(*pid, 0) != 0 && errno == ESRCH;
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);

    // With the stub removed there is no opener: open_folder returns nothing and logs its last
    // record at Debug level.
    std::filesystem::remove(bin / "xdg-open");
    testing::ScopedCapture capture;
    EXPECT_FALSE(widgets::log_viewer::open_folder(dir.path()).has_value());
    const auto records = capture.sink().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, core::log::Level::Debug);

    // The button with no opener: nothing happens, nothing breaks.
    read_from(dir / "missing.log");
    app.state.log_viewer.log_path = dir / "run.log";
    frame();
    click_in(kLogsWindow, "📂 Open Folder");
    EXPECT_TRUE(app.state.show_logs);
}

}  // namespace
}  // namespace kestrin_core::gui
