// State of the "Application Logs" window: the text shown, where it came from and how it is
// refreshed (from the run's log file or the application-log table). The drawing lives beside
// it; this part holds no toolkit types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/database.hpp"

namespace kestrin_core::gui::widgets::log_viewer {

inline constexpr size_t kMaxLines = 1000;

// Where the log files are; the running program asks the file logger, tests their own folder.
struct LogLocator {
    std::function<std::optional<std::filesystem::path>()> latest_log_file;
    std::function<std::string()> log_directory_string;
};

// The file logger's lookups.
LogLocator default_log_locator();

struct LogViewerState {
    std::string content;                            // lines separated by "\n"
    std::optional<std::filesystem::path> log_path;  // may be the pointer file "latest.log"
    size_t max_lines = kMaxLines;
    bool auto_scroll = true;
    bool use_database = true;
    LogLocator locator;

    // The start state: the latest log file's last lines.
    static LogViewerState create(LogLocator locator = default_log_locator());

    void refresh_from_files();
    // The newest max_lines rows, oldest first; a failure becomes a notice, switches
    // use_database off and falls back to the file.
    void refresh_from_database(const database::Database& db);
};

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// How a line is shown: its emoji (empty for none) and its colour (none: the default text
// colour of the mode). The first matching class wins; tests are case-sensitive substrings.
struct LineClass {
    std::string_view emoji;
    std::optional<Rgb> colour;
    bool operator==(const LineClass&) const = default;
};
LineClass classify_line(std::string_view line);

// "❌", "⚠️", "ℹ️", "🔍", "🔬" for the stored level texts, empty for any other.
std::string_view level_emoji(std::string_view level);

// One table row as a line of the view.
std::string format_log_row(const database::ApplicationLogRecord& row);

}  // namespace kestrin_core::gui::widgets::log_viewer
