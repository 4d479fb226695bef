/*
 * Feeds the log window from one of two sources and draws it. LogViewerState keeps the text in
 * `content`. refresh_from_files finds the run's file through the locator, follows the "latest.log"
 * pointer and streams the file line by line, keeping the tail of valid UTF-8 lines.
 * refresh_from_database formats the table rows and falls back to the file when the query fails.
 * Drawing reads only `content`: shown_lines splits and classifies it once per distinct text into
 * the cache in `state.shown`, and show_lines draws just the rows inside the scrolled view.
 * open_folder hands the log folder to an external opener found on PATH.
 */
#include "gui/widgets/log_viewer.hpp"

#include "core/utf8.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "gui/logger.hpp"
#include "gui/theme.hpp"
#include "gui/ui.hpp"

namespace kestrin_core::gui::widgets::log_viewer {

namespace {

// Size of the stack buffer for each read; a line longer than this simply grows `line` over several
// reads.
constexpr std::size_t kReadBufferBytes = 8192;

// The error_code overload turns a permission or I/O failure into false instead of an exception, so
// an unreadable path reads as missing.
bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

// Calls `on_line` for every line of the file ("\n" removed, also "\r\n"), read through an
// 8192-byte buffer. False when the file cannot be opened or a read fails: a directory, a pipe
// without a writer or an I/O error end the reading instead of retrying forever.
template <class OnLine>
bool for_each_line(const std::filesystem::path& path, OnLine on_line) {
    // Only a regular file, opened without blocking: a named pipe cannot stall the frame and a
    // link to a device cannot feed it forever.
    auto opened = core::file_io::open_input(path, core::file_io::kUnbounded);
    if (!opened) {
        return false;
    }
    std::string line;
    char buf[kReadBufferBytes];
    // Strips one trailing "\r", so "a\r\n" yields "a"; the moved-from string is cleared so it can
    // be reused for the next line.
    auto emit = [&] {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        on_line(std::move(line));
        line.clear();
    };
    for (;;) {
        const auto n = opened->read_some(buf, sizeof buf);
        // A failed read ends with false even after some lines were already passed on;
        // refresh_from_files then drops what it collected.
        if (!n) {
            return false;
        }
        // Zero bytes read means end of file.
        if (n.value() == 0) {
            break;
        }
        std::string_view chunk(buf, n.value());
        // Each newline in the chunk completes the pending line; the bytes after the last newline
        // stay in `line` and are joined with the start of the next read. Example: reads "ab\nc"
        // then "d\n" emit "ab" and "cd".
        for (auto nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n')) {
            line.append(chunk.substr(0, nl));
            emit();
            chunk.remove_prefix(nl + 1);
        }
        line.append(chunk);
    }
    // A last line without a final "\n" is still emitted; a file ending in "\n" adds no empty line.
    if (!line.empty()) {
        emit();
    }
    return true;
}

// The first executable regular file of that name in the PATH folders. Empty entries (the
// working directory) are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* env = std::getenv("PATH");
    if (env == nullptr) {
        return std::nullopt;
    }
    // substr(0, npos) takes the last entry whole. Example: PATH "/usr/bin::/bin" tries "/usr/bin",
    // skips the empty middle entry, then tries "/bin".
    std::string_view rest(env);
    for (;;) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat st {};
            // stat follows symlinks, so a link to an executable regular file also counts; access
            // tests execute permission.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

// Each lambda asks the logger anew on every call, so a log file created later is still found.
LogLocator default_log_locator() {
    return LogLocator{[] { return logger::get_latest_log_file(); },
                      [] { return logger::get_log_directory_string(); }};
}

LogViewerState LogViewerState::create(LogLocator locator) {
    LogViewerState s;
    s.locator = std::move(locator);
    // An empty locator function gives no path; refresh_from_files then shows the "No log
    // directory" text.
    s.log_path = s.locator.latest_log_file ? s.locator.latest_log_file() : std::nullopt;
    s.refresh_from_files();
    return s;
}

void LogViewerState::refresh_from_files() {
    auto latest = [this]() -> std::optional<std::filesystem::path> {
        return locator.latest_log_file ? locator.latest_log_file() : std::nullopt;
    };
    // Find the file again when it is missing or gone.
    if (!log_path) {
        log_path = latest();
    } else if (!path_exists(*log_path)) {
        // When the file is gone and no newer one is known, the old path is kept and the "No log
        // file found yet" text follows below.
        if (auto p = latest()) {
            log_path = std::move(p);
        }
    }
    if (!log_path) {
        content =
            "No log directory configured.\n\nLogging will appear here once the application "
            "starts writing logs.";
        return;
    }
    // The pointer file names the real file.
    std::filesystem::path file = *log_path;
    // Only the exact file name "latest.log" is taken as a pointer; if the pointer cannot be read,
    // the pointer file itself is read as the log.
    if (file.filename() == "latest.log") {
        if (auto target = logger::read_log_pointer(file)) {
            file = std::move(*target);
        }
    }
    if (!path_exists(file)) {
        content = fmt::format(
            "No log file found yet.\nLog directory: {}\n\nLogging will appear here once the "
            "application starts writing logs.",
            locator.log_directory_string ? locator.log_directory_string() : std::string("logs"));
        return;
    }
    // The last max_lines lines that read as text.
    std::deque<std::string> lines;
    // Invalid UTF-8 lines are dropped before counting, so they never push a text line out. With
    // max_lines 1000 the 1001st valid line evicts the first; with 0 every line is evicted at once
    // and the view becomes empty.
    const bool ok = for_each_line(file, [&](std::string line) {
        if (!core::utf8::is_valid(line)) {
            return;  // not text
        }
        lines.push_back(std::move(line));
        if (lines.size() > max_lines) {
            lines.pop_front();
        }
    });
    // Lines already collected are discarded, so a half-read file never replaces the previous text.
    if (!ok) {
        return;
    }
    // A "\n" goes only between lines, so the text has no trailing newline.
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            joined += '\n';
        }
        joined += lines[i];
    }
    content = std::move(joined);
}

void LogViewerState::refresh_from_database(const database::Database& db) {
    // Clamped before narrowing so a max_lines beyond the int32 range cannot wrap to a negative
    // limit; the default 1000 passes unchanged.
    const auto limit = static_cast<int32_t>(std::min<size_t>(max_lines, INT32_MAX));
    // A click must not wait out another program's lock: a busy database is a failed read.
    std::vector<database::OddRow> odd;
    // Rows the reader cannot decode go to `odd` instead of failing the whole list; for_each_row
    // below hands each kind to its own formatter.
    auto rows = db.waiting_at_most(kRefreshWait).list_logs(limit, &odd);
    // use_database is switched off so later Refresh clicks read the file until the Database box is
    // ticked again. refresh_from_files replaces this failure text unless its own file read fails,
    // in which case the failure text remains.
    if (!rows) {
        content = fmt::format(
            "Failed to load logs from database: {}\n\nFalling back to file-based logging.",
            rows.error().display());
        use_database = false;
        refresh_from_files();
        return;
    }
    std::vector<std::string> lines;
    database::for_each_row(
        rows.value(), odd,
        [&lines](const database::ApplicationLogRecord& row) {
            lines.push_back(format_log_row(row));
        },
        [&lines](const database::OddRow& row) { lines.push_back(format_odd_log_row(row)); });
    std::string joined;
    // Lines are joined from the last listed to the first, so the row the query lists first ends up
    // at the bottom of the view.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it != lines.rbegin()) {
            joined += '\n';
        }
        joined += *it;
    }
    content = std::move(joined);
}

std::string format_odd_log_row(const database::OddRow& row) {
    // Columns by position: timestamp 1, level 2, target 3, message 4, location 7.
    std::string line = fmt::format("[{}] {} {}/{}: {}", row.text(1), level_emoji(row.text(2)),
                                   row.text(2), row.text(3), row.text(4));
    // The size check covers rows with fewer than eight columns, and the null check covers a
    // missing location; either way no " (...)" is added.
    if (row.columns.size() > 7 && row.columns[7]) {
        line += fmt::format(" ({})", *row.columns[7]);
    }
    return line;
}

// Builds "[time] emoji LEVEL/target: message (location)". Example: level "INFO", target "db",
// message "ready" and no location give "[<time>] ℹ️ INFO/db: ready".
std::string format_log_row(const database::ApplicationLogRecord& row) {
    std::string line = fmt::format("[{}] {} {}/{}: {}", database::display_utc(row.timestamp),
                                   level_emoji(row.level), row.level, row.target, row.message);
    if (row.location) {
        line += fmt::format(" ({})", *row.location);
    }
    return line;
}

LineClass classify_line(std::string_view line) {
    auto has = [line](std::string_view needle) { return line.find(needle) != line.npos; };
    // The checks run in this order, so a line holding both "WARN" and "error" is an error line.
    // Matching is case-sensitive: "Error" alone matches nothing, while "information" counts as
    // info.
    if (has("ERROR") || has("error")) {
        return {"❌", Rgb{255, 100, 100}};
    }
    if (has("WARN") || has("warning")) {
        return {"⚠️", Rgb{255, 200, 100}};
    }
    if (has("INFO") || has("info")) {
        return {"ℹ️", Rgb{100, 200, 255}};
    }
    if (has("DEBUG") || has("debug")) {
        return {"🔍", Rgb{150, 150, 150}};
    }
    return {"", std::nullopt};
}

Rgb line_colour(const LineClass& cls, Rgb plain, Rgb background) {
    if (!cls.colour) {
        return plain;
    }
    // The level's hue, in a shade that reads on the window (the pale ones on the light panel).
    const theme::Rgba shade =
        theme::readable_on(theme::rgb(cls.colour->r, cls.colour->g, cls.colour->b),
                           theme::rgb(background.r, background.g, background.b));
    return Rgb{shade.r, shade.g, shade.b};
}

std::string_view level_emoji(std::string_view level) {
    // The comparison is exact and case-sensitive: "warn" or "Warning" get no emoji.
    if (level == "ERROR") {
        return "❌";
    }
    if (level == "WARN") {
        return "⚠️";
    }
    if (level == "INFO") {
        return "ℹ️";
    }
    if (level == "DEBUG") {
        return "🔍";
    }
    if (level == "TRACE") {
        return "🔬";
    }
    return "";
}

std::optional<pid_t> open_folder(const std::filesystem::path& folder) {
    std::optional<std::filesystem::path> opener = find_on_path("open");
    // "xdg-open" is looked up only when no executable "open" is on PATH.
    if (!opener) {
        opener = find_on_path("xdg-open");
    }
    if (!opener) {
        KLOG_DEBUG("No folder opener (open, xdg-open) found on PATH");
        return std::nullopt;
    }
    std::filesystem::path target = folder;
    if (!target.is_absolute()) {
        std::error_code ec;
        auto absolute = std::filesystem::absolute(target, ec);
        // If absolute() fails, "./" is prefixed instead, which also keeps a name such as "-x" from
        // being taken as an option.
        target = ec ? std::filesystem::path(".") / target : std::move(absolute);
    }
    std::string program = opener->string();
    std::string argument = target.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the full path found above is needed; the child inherits
    // this process's environment.
    if (const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        rc != 0) {
        KLOG_DEBUG("Failed to start {:?} for {:?}: {}", program, argument, std::strerror(rc));
        return std::nullopt;
    }
    try {
        std::thread([pid] {
            int status = 0;
            // Waiting collects the child's exit status so it does not stay a zombie; the wait is
            // repeated only when a signal interrupted it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        // Without a reaper the child stays a zombie until the program ends; nothing else breaks.
        KLOG_DEBUG("Failed to start the reaper for the folder opener: {}", e.what());
    }
    return pid;
}

// ---- drawing ----

namespace {

// A checkbox is its square (the frame height), the inner gap and the label.
float checkbox_width(std::string_view label) {
    return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ui::text_width(label);
}

void show_toolbar(const theme::ThemePalette& palette, const std::optional<database::Database>& db,
                  LogViewerState& state) {
    const ui::TextStyle heading = ui::strong({14, palette[5]});
    fonts::ScopedFont font(fonts::kDefaultSize);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frame_h = ImGui::GetFrameHeight();
    const float heading_h = ui::line_height(heading.size, heading.family);
    // The row is as tall as the taller of heading and buttons, and each is centred in it. Example:
    // frame height 20 and heading height 17 put the heading 1.5 points below the row top and the
    // buttons at the top.
    const float row_h = std::max(frame_h, heading_h);
    const float row_y = ImGui::GetCursorPosY();

    ImGui::SetCursorPosY(row_y + (row_h - heading_h) * 0.5f);
    ui::label("📋 Application Logs", heading);

    // Read from the left: Open Folder, Refresh, Auto-scroll, Database; the last one at the edge.
    float width = ui::button_width("📂 Open Folder") + style.ItemSpacing.x +
                  ui::button_width("🔄 Refresh") + style.ItemSpacing.x +
                  checkbox_width("Auto-scroll");
    if (db) {
        width += style.ItemSpacing.x + checkbox_width("Database");
    }
    ImGui::SameLine();
    // The right-hand group starts here so that it ends at the content edge. The max keeps it right
    // of the heading in a narrow window, where the group then runs past the edge.
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), x));
    ImGui::SetCursorPosY(row_y + (row_h - frame_h) * 0.5f);

    // Needs a known path with a folder part: a bare "latest.log" has an empty parent, and the
    // click opens nothing.
    if (ui::button("📂 Open Folder") && state.log_path) {
        if (const auto folder = state.log_path->parent_path(); !folder.empty()) {
            (void)open_folder(folder);  // whether it started is not shown
        }
    }
    ImGui::SameLine();
    if (ui::button("🔄 Refresh")) {
        // The database is read only when one exists and the Database box is ticked; otherwise the
        // file is read again.
        if (db && state.use_database) {
            state.refresh_from_database(*db);
        } else {
            state.refresh_from_files();
        }
    }
    ImGui::SameLine();
    ui::checkbox("Auto-scroll", state.auto_scroll);
    if (db) {
        ImGui::SameLine();
        ui::checkbox("Database", state.use_database);
    }
}

std::string source_text(const std::optional<database::Database>& db, const LogViewerState& state) {
    if (state.use_database && db) {
        return "📊 Database";
    }
    if (state.log_path) {
        return fmt::format("📄 {}", state.log_path->string());
    }
    return "No log source";
}

const ui::TextStyle kEmojiStyle{};
// Log text uses an 11-point monospace face with no fixed colour; show_lines gives each row its
// own.
const ui::TextStyle kLineStyle{11, std::nullopt, fonts::Family::Monospace};

// The lines of the text, split at "\n" (no empty row after a final "\n"), a trailing "\r"
// dropped, classified and measured; split anew only when the text differs from the one kept.
const std::vector<LogViewerState::ShownLine>& shown_lines(LogViewerState::ShownLines& shown,
                                                          std::string_view content) {
    // An equal text reuses the cached rows. The stored offsets point into `shown.text`, which
    // changes only here, so they stay valid between frames.
    if (shown.text == content) {
        return shown.lines;
    }
    shown.text.assign(content);
    shown.lines.clear();
    shown.widest = 0.0f;
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    std::string_view rest = shown.text;
    // Example: "a\r\nb\n" gives rows "a" (offset 0, length 1) and "b" (offset 3, length 1); the
    // loop ends when nothing is left, so no third row appears.
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        const auto offset = static_cast<std::size_t>(line.data() - shown.text.data());
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const LineClass cls = classify_line(line);
        const float emoji_w =
            cls.emoji.empty() ? 0.0f : ui::text_width(cls.emoji, kEmojiStyle) + gap;
        // The row width counts the emoji and its gap, matching how show_lines puts the emoji on
        // the same line before the text.
        shown.widest = std::max(shown.widest, emoji_w + ui::text_width(line, kLineStyle));
        shown.lines.push_back({offset, line.size(), cls});
    }
    return shown.lines;
}

void show_lines(LogViewerState& state, bool dark) {
    const std::vector<LogViewerState::ShownLine>& rows = shown_lines(state.shown, state.content);
    const std::string_view text = state.shown.text;
    const float emoji_h = ui::line_height(kEmojiStyle.size, kEmojiStyle.family);
    const float text_h = ui::line_height(kLineStyle.size, kLineStyle.family);
    const float spacing = ImGui::GetStyle().ItemSpacing.y;

    // Rows with an emoji are as high as the emoji label; only the rows in view are drawn.
    std::vector<float> tops(rows.size() + 1, 0.0f);
    // tops[i] is the top of row i relative to the list start, and tops[i + 1] is its bottom plus
    // spacing; tops.back() is the total height.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float h = rows[i].cls.emoji.empty() ? text_h : std::max(text_h, emoji_h);
        tops[i + 1] = tops[i] + h + spacing;
    }
    const float start_y = ImGui::GetCursorPosY();
    const float view_min = ImGui::GetScrollY() - start_y;
    const float view_max = view_min + ImGui::GetWindowHeight();
    // Finds the first row whose bottom edge lies below the scroll position. Example: with every
    // row 19 points high including spacing, tops are 0, 19, 38, …; view_min 30 finds 38 at
    // tops[2], so first is 1, the row from 19 to 38, which is half in view.
    const auto first = static_cast<std::size_t>(
        std::upper_bound(tops.begin() + 1, tops.end(), view_min) - (tops.begin() + 1));
    const theme::Rgba plain = theme::strong_text(dark);
    const theme::Rgba window = ui::window_fill();
    const Rgb background{window.r, window.g, window.b};
    // Drawing stops at the first row whose top lies at or below the view's bottom.
    for (std::size_t i = first; i < rows.size() && tops[i] < view_max; ++i) {
        ImGui::SetCursorPosY(start_y + tops[i]);
        const LogViewerState::ShownLine& row = rows[i];
        if (!row.cls.emoji.empty()) {
            ui::label(row.cls.emoji, kEmojiStyle);
            ImGui::SameLine();
        }
        const Rgb shade = line_colour(row.cls, Rgb{plain.r, plain.g, plain.b}, background);
        const theme::Rgba colour = theme::rgb(shade.r, shade.g, shade.b);
        ui::label(text.substr(row.offset, row.length),
                  {kLineStyle.size, colour, kLineStyle.family});
    }
    // The whole text's height and its widest line, so that the scroll ranges cover every line
    // also while only the rows in view are drawn.
    ImGui::SetCursorPosY(start_y + std::max(0.0f, tops.back() - spacing));
    // A zero-height item as wide as the widest line sets the horizontal scroll range without
    // adding height.
    ImGui::Dummy(ImVec2(state.shown.widest, 0.0f));
    if (state.auto_scroll) {
        // With auto-scroll on, every frame pins the view to the bottom, so scrolling up by hand is
        // undone on the next frame.
        ImGui::SetScrollHereY(1.0f);
    }
}

}  // namespace

void show_log_viewer(const theme::ThemePalette& palette,
                     const std::optional<database::Database>& db, LogViewerState& state,
                     bool dark) {
    show_toolbar(palette, db, state);
    ui::vgap(8);
    ui::label(source_text(db, state), {10, theme::muted_text(dark), fonts::Family::Monospace});
    if (state.store_notice) {
        ui::vgap(4);
        ui::wrapped_label(*state.store_notice, {fonts::kDefaultSize, ui::warning_text()});
    }
    ui::vgap(4);
    ui::separator(6);
    ui::vgap(8);
    // A horizontal scroll bar reaches the end of lines wider than the window.
    if (ImGui::BeginChild("##log_lines", ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_HorizontalScrollbar)) {
        show_lines(state, dark);
    }
    // EndChild is called whether or not BeginChild returned true, as Dear ImGui requires.
    ImGui::EndChild();
}

}  // namespace kestrin_core::gui::widgets::log_viewer
