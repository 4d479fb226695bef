// State of the "Application Logs" window: the text shown, where it came from and how it is
// refreshed (from the run's log file or the application-log table); and the window's body. The
// header holds no toolkit types.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "gui/database.hpp"

namespace kestrin_core::gui::theme {
struct ThemePalette;
}

namespace kestrin_core::gui::widgets::log_viewer {

inline constexpr std::string_view kLogTarget = "kestrin_core::gui::widgets::log_viewer";

inline constexpr size_t kMaxLines = 1000;

// Where the log files are; the running program asks the file logger, tests their own folder.
struct LogLocator {
    std::function<std::optional<std::filesystem::path>()> latest_log_file;
    std::function<std::string()> log_directory_string;
};

// The file logger's lookups.
LogLocator default_log_locator();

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
// The colour a line of that class is drawn in on `background`: `plain` for an unclassified
// line, else the class's hue in a shade that keeps 4.5:1 on the background.
Rgb line_colour(const LineClass& cls, Rgb plain, Rgb background);

// The longest wait of Refresh for the database connection or another program's lock.
inline constexpr std::chrono::milliseconds kRefreshWait{500};

struct LogViewerState {
    std::string content;                            // lines separated by "\n"
    std::optional<std::filesystem::path> log_path;  // may be the pointer file "latest.log"
    size_t max_lines = kMaxLines;
    bool auto_scroll = true;
    bool use_database = true;
    // What the database log sink cannot store, while that lasts (shown under the source line).
    std::optional<std::string> store_notice;
    LogLocator locator;

    // The lines of `content` as split and classified for the view, kept with the text they
    // came from: an unchanged text is not split and matched again every frame.
    struct ShownLine {
        size_t offset = 0;  // bytes into `text`
        size_t length = 0;  // bytes, without the "\n" and a trailing "\r"
        LineClass cls;
    };
    struct ShownLines {
        std::string text;
        std::vector<ShownLine> lines;
        float widest = 0.0f;  // points: the widest row (emoji and text), the scrolled width
    };
    ShownLines shown;

    // The start state: the latest log file's last lines.
    static LogViewerState create(LogLocator locator = default_log_locator());

    // Reads the file again (through the pointer file when log_path names it). A file that
    // cannot be opened or read leaves the text as it was.
    void refresh_from_files();
    // The newest max_lines rows, oldest first; a failure becomes a notice, switches
    // use_database off and falls back to the file.
    void refresh_from_database(const database::Database& db);
};

// "❌", "⚠️", "ℹ️", "🔍", "🔬" for the stored level texts, empty for any other.
std::string_view level_emoji(std::string_view level);

// One table row as a line of the view.
std::string format_log_row(const database::ApplicationLogRecord& row);
// The same for a row that could not be read, with its stored texts (the time as stored).
std::string format_odd_log_row(const database::OddRow& row);

// Shows the folder in the file manager: starts "open" when it is on PATH, else "xdg-open", with
// the folder as the only argument (made absolute, so it never reads as an option), without a
// shell and without waiting; a detached thread reaps the child. The child's pid, or none when
// no opener could be started (logged at debug).
std::optional<pid_t> open_folder(const std::filesystem::path& folder);

// ---- drawing ----

// The window body: heading and toolbar ("📂 Open Folder", "🔄 Refresh", "Auto-scroll" and,
// with a database, "Database"), the source line and the coloured lines of `content`.
void show_log_viewer(const theme::ThemePalette& palette,
                     const std::optional<database::Database>& db, LogViewerState& state, bool dark);

}  // namespace kestrin_core::gui::widgets::log_viewer
