// Process-wide logging: one combined logger that hands every record to the terminal (standard
// error), this run's log file and the database log sink; per-run log files with the pointer file
// "latest.log", rotation, and the lookups the log viewer uses.
//
// Line layout of the terminal and the file, one line per record:
//   Error/Warn/Info   "[ERROR] message", "[ WARN] message", "[ INFO] message"
//   Debug/Trace       "10:15:31 [DEBUG] (1) kestrin_core::core::logging: [src/x.cpp:41] message"
// (UTC time, the facade's thread number, the target, the source location). On a colour terminal
// only the bracketed level is coloured.
#pragma once

#include <compare>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"

namespace kestrin_core::gui::logger {

// Targets for the HTTP client's own trace (libcurl's debug callback, when enabled): its HTTP
// protocol layer, the client itself and its TLS layer. The terminal and file sinks drop every
// target that begins with one of these; the database sink keeps them.
inline constexpr std::string_view kHttpProtocolTarget = "libcurl::http";
inline constexpr std::string_view kHttpClientTarget = "libcurl::client";
inline constexpr std::string_view kHttpTlsTarget = "libcurl::tls";

// The sink format, one configuration copied into each sink.
struct SinkFormat {
    // Records at this level or less severe also show time, thread, target and location.
    core::log::Level details_from = core::log::Level::Debug;
    std::vector<std::string> ignored_target_prefixes;

    bool ignores(std::string_view target) const;
    bool operator==(const SinkFormat&) const = default;
};

// The format with the three HTTP client prefixes.
SinkFormat default_sink_format();

// One line as the terminal and the file write it, and the byte range of its level part.
struct FormattedLine {
    std::string text;
    std::size_t colour_begin = 0;
    std::size_t colour_end = 0;
};
FormattedLine format_line(const core::log::Record& record, const SinkFormat& format);

// KESTRIN_LOG: unset (nullptr) or anything unrecognised means info; "error", "warn", "info",
// "debug", "trace" and "off" in any case select that level.
core::log::LevelFilter level_from_env_value(const char* value);
core::log::LevelFilter level_from_env();

enum class ColourMode { Automatic, Always, Never };

// A terminal sink over `target` (standard error in the program). Automatic colours only when the
// target is a colour terminal.
std::shared_ptr<core::log::Sink> make_terminal_sink(core::log::LevelFilter level, SinkFormat format,
                                                    std::FILE* target, ColourMode mode);
// A file sink appending to `path` (created when missing); every line reaches the file before
// the call returns.
Result<std::shared_ptr<core::log::Sink>, std::string> make_file_sink(
    core::log::LevelFilter level, SinkFormat format, const std::filesystem::path& path);

// Hands each record to every sink that accepts it, in the order given. A failing sink loses its
// line and never disturbs the caller or the other sinks.
class CombinedLogger : public core::log::Sink {
  public:
    CombinedLogger(core::log::LevelFilter level,
                   std::vector<std::shared_ptr<core::log::Sink>> sinks);
    bool enabled(core::log::Level level, std::string_view target) const override;
    void log(const core::log::Record& record) override;
    void flush() override;

  private:
    core::log::LevelFilter level_;
    std::vector<std::shared_ptr<core::log::Sink>> sinks_;
};

// "{name}-{%Y%m%d-%H%M%S}.log" from the name lower-cased with blanks as "-" and the local time.
std::string log_file_name(std::string_view app_name, std::time_t local_time);

// Starts logging once per process: log directory, this run's file, the pointer file, the
// combined logger at the KESTRIN_LOG level, the metrics. Returns the log directory.
Result<std::filesystem::path, std::string> init_logging(std::string_view app_name);
// Deletes every log file after the `keep` newest.
Result<void, std::string> rotate_logs(std::size_t keep);
// Regular files "*.log" (not "latest.log") in the log directory, newest first; empty when the
// directory does not exist.
Result<std::vector<std::filesystem::path>, std::string> get_log_files();
Result<std::filesystem::path, std::string> get_log_directory();
// The log directory's display text, "logs" when it cannot be determined.
std::string get_log_directory_string();
// The file the pointer names when it exists, else the newest log file, else the pointer file.
std::optional<std::filesystem::path> get_latest_log_file();
// The log file a pointer file "Latest log: {path}\n" names, when the pointer is a regular file
// of at most 4 KiB and the path names a regular file. Never blocks (a pipe there is refused, not
// opened for a wait) and never reads a device.
std::optional<std::filesystem::path> read_log_pointer(const std::filesystem::path& pointer);
// Points `pointer` at `log_path` by replacing the pointer's own directory entry with a new file:
// a link there is replaced, never followed, so the file it named keeps its contents.
Result<void, std::string> write_log_pointer(const std::filesystem::path& pointer,
                                            const std::filesystem::path& log_path);
// Later modification time first; an unreadable time counts as the Unix epoch.
std::strong_ordering compare_log_files_by_mtime(const std::filesystem::path& a,
                                                const std::filesystem::path& b);

}  // namespace kestrin_core::gui::logger
