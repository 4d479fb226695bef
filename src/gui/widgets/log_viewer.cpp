#include "gui/widgets/log_viewer.hpp"

#include "core/utf8.hpp"

#include <ctime>
#include <deque>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gui/logger.hpp"

namespace kestrin_core::gui::widgets::log_viewer {

namespace {

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

std::string trim(std::string_view s) {
    const auto* ws = " \t\r\n\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

std::string utc_text(database::UtcTime t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const std::time_t tt = static_cast<std::time_t>(secs.time_since_epoch().count());
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

}  // namespace

LogLocator default_log_locator() {
    return LogLocator{[] { return logger::get_latest_log_file(); },
                      [] { return logger::get_log_directory_string(); }};
}

LogViewerState LogViewerState::create(LogLocator locator) {
    LogViewerState s;
    s.locator = std::move(locator);
    s.log_path = s.locator.latest_log_file ? s.locator.latest_log_file() : std::nullopt;
    s.refresh_from_files();
    return s;
}

void LogViewerState::refresh_from_files() {
    auto latest = [this]() -> std::optional<std::filesystem::path> {
        return locator.latest_log_file ? locator.latest_log_file() : std::nullopt;
    };
    // 1. Find the file again when it is missing or gone.
    if (!log_path) {
        log_path = latest();
    } else if (!path_exists(*log_path)) {
        if (auto p = latest()) {
            log_path = std::move(p);
        }
    }
    // 2. No log directory at all.
    if (!log_path) {
        content =
            "No log directory configured.\n\nLogging will appear here once the application "
            "starts writing logs.";
        return;
    }
    // 3. The pointer file names the real file.
    std::filesystem::path file = *log_path;
    if (file.filename() == "latest.log") {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            constexpr std::string_view kPrefix = "Latest log: ";
            if (text.rfind(kPrefix, 0) == 0) {
                std::string_view rest(text);
                rest.remove_prefix(kPrefix.size());
                const auto nl = rest.find('\n');
                const std::string target = trim(rest.substr(0, nl));
                if (!target.empty() && path_exists(target)) {
                    file = target;
                }
            }
        }
    }
    // 4. Nothing to read yet.
    if (!path_exists(file)) {
        content = fmt::format(
            "No log file found yet.\nLog directory: {}\n\nLogging will appear here once the "
            "application starts writing logs.",
            locator.log_directory_string ? locator.log_directory_string() : std::string("logs"));
        return;
    }
    // 5. The last max_lines lines that read as text.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;
    }
    std::deque<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!core::utf8::is_valid(line)) {
            continue;  // not text
        }
        lines.push_back(std::move(line));
        if (lines.size() > max_lines) {
            lines.pop_front();
        }
    }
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
    const auto limit = static_cast<int32_t>(std::min<size_t>(max_lines, INT32_MAX));
    auto rows = db.list_logs(limit);
    if (!rows) {
        content = fmt::format(
            "Failed to load logs from database: {}\n\nFalling back to file-based logging.",
            rows.error().display());
        use_database = false;
        refresh_from_files();
        return;
    }
    std::string joined;
    const auto& list = rows.value();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (it != list.rbegin()) {
            joined += '\n';
        }
        joined += format_log_row(*it);
    }
    content = std::move(joined);
}

std::string format_log_row(const database::ApplicationLogRecord& row) {
    std::string line = fmt::format("[{}] {} {}/{}: {}", utc_text(row.timestamp),
                                   level_emoji(row.level), row.level, row.target, row.message);
    if (row.location) {
        line += fmt::format(" ({})", *row.location);
    }
    return line;
}

LineClass classify_line(std::string_view line) {
    auto has = [line](std::string_view needle) { return line.find(needle) != line.npos; };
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

std::string_view level_emoji(std::string_view level) {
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

}  // namespace kestrin_core::gui::widgets::log_viewer
