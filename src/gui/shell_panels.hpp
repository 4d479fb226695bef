// What the frame loop draws itself: the top bar, the status bar, the central panel and the frames
// of the optional windows around their bodies. The functions take the fields they show, so this
// module does not depend on the application state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "gui/theme.hpp"

namespace kestrin_core::gui::shell_panels {

// Panel window names (toolkit ids), for tests that look at a panel's background.
inline constexpr const char* kTopPanel = "##top_panel";
inline constexpr const char* kStatusPanel = "##status_panel";
inline constexpr const char* kCentralPanel = "##central_panel";

// Titles of the windows that the top bar opens (also their toolkit ids).
inline constexpr const char* kDatabaseViewerTitle = "Database Viewer";
inline constexpr const char* kLogsTitle = "Application Logs";
inline constexpr const char* kAboutTitle = "About";
inline constexpr const char* kShortcutsTitle = "Keyboard Shortcuts";
inline constexpr const char* kImageDetailTitle = "Image Detail";

struct TopBarFlags {
    bool& dark_mode;
    bool& show_settings;
    bool& show_database_viewer;
    bool& show_logs;
    bool& show_about;
    bool& show_shortcuts;
};

// Title, version, subtitle and the menu buttons: "⚙️" toggles show_settings; Database, Logs,
// About and Shortcuts set their flags; the last toggle flips dark_mode.
void show_top_bar(const TopBarFlags& flags, const theme::ThemePalette& palette);

struct StatusBarState {
    bool is_running = false;
    std::string_view status_message;
    std::optional<float> progress;  // 0..1
    std::optional<uint64_t> last_run_ms;
    bool dark = false;
};

// "⏳ Processing..." with spinner, message and percentage while running, else the last run
// time; "Processing" or "Ready" at the right edge.
void show_status_bar(const StatusBarState& state, const theme::ThemePalette& palette);

// The area between the two bars; the body draws into it.
void show_central_panel(const theme::ThemePalette& palette, const std::function<void()>& body);
// A panel over the central area, in front of everything the central panel drew (the running
// overlay); transparent except for what the body paints.
inline constexpr const char* kOverlayPanel = "##overlay_panel";
void show_overlay_panel(const theme::ThemePalette& palette, const std::function<void()>& body);

// The optional windows' frames (title, sizes, close behaviour) around their bodies.
void show_database_viewer_window(bool& open, const std::function<void()>& body);
void show_logs_window(bool& open, const std::function<void()>& body);
void show_about_window(const std::function<void()>& body);
void show_shortcuts_window(const std::function<void()>& body);
// "Image Detail": default 1000 x 700, between 600 x 400 and 1200 x 900, resizable, not
// collapsible, closed only by its body's Close action or Escape.
void show_image_detail_window(const std::function<void()>& body);

}  // namespace kestrin_core::gui::shell_panels
