/*
 * Builds the process-wide logger: a CombinedLogger hands each facade record to a terminal sink, a
 * file sink and the database sink. The terminal and file sinks are SpdlogSink wrappers: they turn
 * a Record into a spdlog log_msg, and their LineFormatter turns it back into a Record so that
 * format_line alone decides the text. init_logging wires these up in a fixed order: directory,
 * this run's file, the "latest.log" pointer, the sinks, installation, the maximum level, then the
 * deferred warnings. The rest lists, rotates and locates log files, reading the directory with
 * readdir and ordering files by modification time.
 */
#include "gui/logger.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/basic_file_sink.h>

#include "core/file_io.hpp"
#include "core/logging.hpp"
#include "core/storage.hpp"
#include "gui/db_logger.hpp"

namespace kestrin_core::gui::logger {

constexpr std::string_view kLogTarget = "kestrin_core::gui::logger";

namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::log::LevelFilter;

// The database sink prunes at the same count that db_logger uses as its default maximum.
constexpr std::size_t kPruneThreshold = db_logger::kDefaultMaxEntries;

// More verbose levels have larger enumerator values, the same order format_line uses, so a record
// passes when its value does not exceed the filter's. For example, a Debug record fails an Info
// filter.
bool passes(Level level, LevelFilter filter) {
    return static_cast<int>(level) <= static_cast<int>(filter);
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    // This return is reached only for a value outside the enumerators.
    return spdlog::level::info;
}

// critical folds into Error; info, off and any other spdlog level become Info.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::err:
        case spdlog::level::critical:
            return Level::Error;
        case spdlog::level::warn:
            return Level::Warn;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::trace:
            return Level::Trace;
        default:
            return Level::Info;
    }
}

// Lays out spdlog messages built by SpdlogSink (below): the logger name is the record's target,
// the thread id the facade's thread number, a zero line means "no line" and a null file name
// means "no file".
class LineFormatter : public spdlog::formatter {
  public:
    explicit LineFormatter(SinkFormat format) : format_(std::move(format)) {}

    // Rebuilds the facade Record from the spdlog message that SpdlogSink::log built. A source line
    // of 0 becomes "no line", which format_line prints as "<unknown>". The colour range handed
    // back lets the ansicolor sink colour only the bracketed level.
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        std::optional<uint32_t> line;
        if (msg.source.line > 0) {
            line = static_cast<uint32_t>(msg.source.line);
        }
        core::log::Record record{from_spdlog(msg.level),
                                 std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string_view(msg.payload.data(), msg.payload.size()),
                                 msg.source.filename,
                                 line,
                                 msg.thread_id,
                                 std::nullopt,
                                 msg.time};
        FormattedLine formatted = format_line(record, format_);
        msg.color_range_start = formatted.colour_begin;
        msg.color_range_end = formatted.colour_end;
        dest.append(formatted.text.data(), formatted.text.data() + formatted.text.size());
    }

    // The copy carries the same SinkFormat, so a cloned formatter lays lines out identically.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>(format_);
    }

  private:
    SinkFormat format_;
};

// A facade sink over one spdlog sink, with the level, the ignored targets and the line layout.
class SpdlogSink : public core::log::Sink {
  public:
    // format_ is copied in the initialiser list before the body moves the parameter into the
    // formatter; moving it first would leave format_ without the ignored prefixes.
    SpdlogSink(LevelFilter level, SinkFormat format, spdlog::sink_ptr sink, bool flush_each)
        : level_(level), format_(format), sink_(std::move(sink)), flush_each_(flush_each) {
        sink_->set_formatter(std::make_unique<LineFormatter>(std::move(format)));
    }

    // CombinedLogger already asks this, but log checks it again, so a caller that uses this sink
    // directly is filtered the same way.
    bool enabled(Level level, std::string_view target) const override {
        return passes(level, level_) && !format_.ignores(target);
    }

    void log(const core::log::Record& record) override {
        if (!enabled(record.level, record.target)) {
            return;
        }
        // 0 stands for a missing line, and LineFormatter maps it back to no line; no function name
        // is passed on.
        spdlog::source_loc source{record.file, record.line ? static_cast<int>(*record.line) : 0,
                                  nullptr};
        spdlog::details::log_msg msg(
            std::chrono::time_point_cast<spdlog::log_clock::duration>(record.time), source,
            spdlog::string_view_t(record.target.data(), record.target.size()),
            to_spdlog(record.level),
            spdlog::string_view_t(record.message.data(), record.message.size()));
        // Replaces the thread id filled in by the log_msg constructor with the facade's thread
        // number, which format_line prints.
        msg.thread_id = static_cast<std::size_t>(record.thread_id);
        try {
            sink_->log(msg);
            if (flush_each_) {
                sink_->flush();
            }
        } catch (...) {
            // A line that cannot be written is lost; the caller never hears of it.
        }
    }

    void flush() override {
        try {
            sink_->flush();
        } catch (...) {
        }
    }

  private:
    LevelFilter level_;
    SinkFormat format_;
    spdlog::sink_ptr sink_;
    bool flush_each_;
};

std::string os_error_text(int error_number) {
    return std::system_category().message(error_number);
}

// Changes only the bytes A–Z and leaves every other byte as it is, whatever the locale.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// An unreadable time becomes the Unix epoch converted to the file clock, so such files sort after
// all dated ones in newest-first order.
fs::file_time_type mtime_or_epoch(const fs::path& path) {
    std::error_code ec;
    auto time = fs::last_write_time(path, ec);
    if (ec) {
        return fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point{});
    }
    return time;
}

// All-blank or empty text gives an empty string. For example, "  a b \t" gives begin 2 and end 4,
// and so "a b".
std::string trim(std::string_view text) {
    constexpr std::string_view kBlank = " \t\n\r\f\v";
    auto begin = text.find_first_not_of(kBlank);
    if (begin == std::string_view::npos) {
        return std::string();
    }
    auto end = text.find_last_not_of(kBlank);
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Format

bool SinkFormat::ignores(std::string_view target) const {
    // Prefix match: the prefix "libcurl::http" also drops a target such as "libcurl::http::h2". An
    // empty prefix list drops nothing.
    return std::any_of(ignored_target_prefixes.begin(), ignored_target_prefixes.end(),
                       [&](const std::string& prefix) { return target.starts_with(prefix); });
}

SinkFormat default_sink_format() {
    SinkFormat format;
    format.ignored_target_prefixes = {std::string(kHttpProtocolTarget),
                                      std::string(kHttpClientTarget), std::string(kHttpTlsTarget)};
    return format;
}

FormattedLine format_line(const core::log::Record& record, const SinkFormat& format) {
    FormattedLine out;
    // With the default details_from of Debug, only Debug and Trace records get the time, thread,
    // target and location.
    const bool details = static_cast<int>(record.level) >= static_cast<int>(format.details_from);
    if (details) {
        // The time of day comes from flooring to whole seconds and subtracting the floored days
        // since the clock's epoch, which gives UTC time. For example, 10:15:31.8 becomes "10:15:31
        // ".
        auto seconds = std::chrono::floor<std::chrono::seconds>(record.time);
        auto since_midnight = seconds - std::chrono::floor<std::chrono::days>(seconds);
        std::chrono::hh_mm_ss<std::chrono::seconds> hms{since_midnight};
        out.text = fmt::format("{:02}:{:02}:{:02} ", hms.hours().count(), hms.minutes().count(),
                               hms.seconds().count());
    }
    // The colour range covers only the bracket. For Info without details it is bytes 0 to 7 of "[
    // INFO]"; with details, the 9-byte time prefix moves it to 9 to 16.
    out.colour_begin = out.text.size();
    // {:>5} right-aligns shorter names, so the Warn name is padded to "[ WARN]".
    out.text += fmt::format("[{:>5}]", core::log::level_name(record.level));
    out.colour_end = out.text.size();
    out.text += ' ';
    if (details) {
        out.text += fmt::format("({}) ", record.thread_id);
        out.text += fmt::format("{}: ", record.target);
        // A null file pointer prints as "<unknown>" rather than being passed to fmt.
        const char* file = record.file != nullptr ? record.file : "<unknown>";
        if (record.line) {
            out.text += fmt::format("[{}:{}] ", file, *record.line);
        } else {
            out.text += fmt::format("[{}:<unknown>] ", file);
        }
    }
    out.text.append(record.message);
    out.text += '\n';
    return out;
}

// Lower-cases the value and matches the five level names exactly. Any other text goes to
// parse_level_filter, and whatever that rejects falls back to Info. For example, "DEBUG" becomes
// "debug", which gives Debug.
LevelFilter level_from_env_value(const char* value) {
    if (value == nullptr) {
        return LevelFilter::Info;
    }
    std::string lower = lower_ascii(value);
    if (lower == "error") {
        return LevelFilter::Error;
    }
    if (lower == "warn") {
        return LevelFilter::Warn;
    }
    if (lower == "info") {
        return LevelFilter::Info;
    }
    if (lower == "debug") {
        return LevelFilter::Debug;
    }
    if (lower == "trace") {
        return LevelFilter::Trace;
    }
    return core::log::parse_level_filter(lower).value_or(LevelFilter::Info);
}

LevelFilter level_from_env() {
    // The environment is read on each call, not cached.
    return level_from_env_value(std::getenv("KESTRIN_LOG"));
}

// -------------------------------------------------------------------------------------------------
// Sinks

std::shared_ptr<core::log::Sink> make_terminal_sink(LevelFilter level, SinkFormat format,
                                                    std::FILE* target, ColourMode mode) {
    // Maps the three modes one to one; Automatic lets spdlog decide from the target stream.
    spdlog::color_mode colour = mode == ColourMode::Always  ? spdlog::color_mode::always
                                : mode == ColourMode::Never ? spdlog::color_mode::never
                                                            : spdlog::color_mode::automatic;
    using Terminal = spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>;
    // console_mutex serialises writes to the shared console stream; each level then gets its own
    // colour.
    auto sink = std::make_shared<Terminal>(target, colour);
    sink->set_color(spdlog::level::err, sink->red);
    sink->set_color(spdlog::level::warn, sink->yellow);
    sink->set_color(spdlog::level::info, sink->blue);
    sink->set_color(spdlog::level::debug, sink->cyan);
    sink->set_color(spdlog::level::trace, sink->white);
    // The terminal sink flushes every line itself.
    return std::make_shared<SpdlogSink>(level, std::move(format), std::move(sink), false);
}

// The descriptor is opened only to capture errno's text when the path cannot be opened, then
// closed at once. O_CLOEXEC keeps it out of child processes. spdlog then reopens the file with
// truncation off, so it appends, and flush_each makes every line reach the file before log
// returns.
Result<std::shared_ptr<core::log::Sink>, std::string> make_file_sink(LevelFilter level,
                                                                     SinkFormat format,
                                                                     const fs::path& path) {
    // Opened here first for the operating system's own error text.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return err(os_error_text(errno));
    }
    ::close(fd);
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string(), false);
        return std::shared_ptr<core::log::Sink>(
            std::make_shared<SpdlogSink>(level, std::move(format), std::move(sink), true));
    } catch (const std::exception& e) {
        // Any exception from spdlog's open becomes the error text.
        return err(std::string(e.what()));
    }
}

CombinedLogger::CombinedLogger(LevelFilter level,
                               std::vector<std::shared_ptr<core::log::Sink>> sinks)
    : level_(level), sinks_(std::move(sinks)) {}

bool CombinedLogger::enabled(Level level, std::string_view) const {
    return passes(level, level_);
}

// The combined level is checked once, then each sink's own level and ignored targets. A throwing
// sink loses that line while the loop goes on to the next sink.
void CombinedLogger::log(const core::log::Record& record) {
    if (!passes(record.level, level_)) {
        return;
    }
    for (const auto& sink : sinks_) {
        try {
            if (sink->enabled(record.level, record.target)) {
                sink->log(record);
            }
        } catch (...) {
            // one sink's failure loses its line only
        }
    }
}

// Each sink is flushed even when an earlier one throws.
void CombinedLogger::flush() {
    for (const auto& sink : sinks_) {
        try {
            sink->flush();
        } catch (...) {
        }
    }
}

// -------------------------------------------------------------------------------------------------
// Start-up and files

std::string log_file_name(std::string_view app_name, std::time_t local_time) {
    // Only spaces become "-", so other blanks stay as they are. localtime_r does not share a
    // static buffer with other threads. For example, "Kestrin Core" gives
    // "kestrin-core-YYYYMMDD-HHMMSS.log".
    std::string name = lower_ascii(app_name);
    std::replace(name.begin(), name.end(), ' ', '-');
    std::tm tm{};
    localtime_r(&local_time, &tm);
    char stamp[32] = {};
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm);
    return fmt::format("{}-{}.log", name, stamp);
}

// Only resolves the path through the storage manager; the directory may not exist yet, and
// init_logging creates it.
Result<fs::path, std::string> get_log_directory() {
    auto storage = core::storage::StorageManager::create();
    if (!storage) {
        return err("Failed to initialize storage: " + storage.error().display());
    }
    auto dir = storage->log_dir();
    if (!dir) {
        return err("Failed to get log directory: " + dir.error().display());
    }
    return std::move(dir).value();
}

// The pointer is written only after the file sink opened. Its failure is logged only after
// set_logger succeeds, so the warning reaches every sink. Any early error return leaves no logger
// installed.
Result<fs::path, std::string> init_logging(std::string_view app_name) {
    // 1.-2. The log directory.
    auto dir = get_log_directory();
    if (!dir) {
        return err(std::move(dir).error());
    }
    const fs::path log_dir = dir.value();
    // 3. Created with all parents.
    std::error_code ec;
    // An existing directory is not an error for create_directories.
    fs::create_directories(log_dir, ec);
    if (ec) {
        return err(fmt::format("Failed to create log directory: {:?}: {}", log_dir.string(),
                               ec.message()));
    }
    // 4. This run's file and the pointer file.
    const fs::path log_path = log_dir / log_file_name(app_name, std::time(nullptr));
    const fs::path pointer_path = log_dir / "latest.log";
    // 5.-6. Format and level.
    const SinkFormat format = default_sink_format();
    const LevelFilter level = level_from_env();
    // 7. The log file, appending.
    auto file_sink = make_file_sink(level, format, log_path);
    if (!file_sink) {
        return err(
            fmt::format("Failed to open log file: {:?}: {}", log_path.string(), file_sink.error()));
    }
    // 8. The pointer, replaced whole (a link there is replaced, never followed); a failure is
    //    reported once the logger runs and costs only the pointer.
    const auto pointed = write_log_pointer(pointer_path, log_path);
    // 9. Terminal, file, database, in this order.
    std::vector<std::shared_ptr<core::log::Sink>> sinks;
    sinks.push_back(make_terminal_sink(level, format, stderr, ColourMode::Automatic));
    sinks.push_back(std::move(file_sink).value());
    sinks.push_back(std::make_shared<db_logger::DbLogger>(level, format, kPruneThreshold));
    // 10. Installed once per process.
    auto installed =
        core::log::set_logger(std::make_shared<CombinedLogger>(level, std::move(sinks)));
    // On this error the log file may already exist and the pointer may already name it, but
    // nothing logs to them.
    if (!installed) {
        return err("Failed to initialize logger: " + installed.error());
    }
    // The facade's maximum level is raised only once a logger exists to receive records.
    core::log::set_max_level(level);
    if (!pointed) {
        KLOG_WARN("Failed to update the log pointer {:?}: {}", pointer_path.string(),
                  pointed.error());
    }
    // 11. Metrics.
    if (auto metrics = core::logging::init_metrics(); !metrics) {
        KLOG_WARN("Failed to initialize OpenTelemetry metrics: {}", metrics.error());
    } else {
        KLOG_INFO("OpenTelemetry metrics initialized");
    }
    // 12. What was set up.
    KLOG_INFO("Logging initialized - log file: {}", log_path.string());
    KLOG_INFO("Log directory: {}", log_dir.string());
    KLOG_INFO("Log level: {}", core::log::level_filter_name(level));
    // 13.
    return log_dir;
}

// The arguments are compared in reverse, so the newer file orders first. For example, if a is
// newer, mtime(b) < mtime(a) gives less, and a comes first.
std::strong_ordering compare_log_files_by_mtime(const fs::path& a, const fs::path& b) {
    return mtime_or_epoch(b) <=> mtime_or_epoch(a);
}

Result<std::vector<fs::path>, std::string> get_log_files() {
    auto dir = get_log_directory();
    if (!dir) {
        return err(std::move(dir).error());
    }
    std::error_code ec;
    (void)fs::status(dir.value(), ec);
    if (ec) {
        return std::vector<fs::path>{};
    }
    // The directory stream is read directly: the standard iterator ends at the first entry it
    // cannot read, while an unreadable entry is skipped here and the listing goes on.
    DIR* stream = ::opendir(dir.value().c_str());
    if (stream == nullptr) {
        return err("Failed to read log directory: " +
                   std::error_code(errno, std::system_category()).message());
    }
    struct Entry {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Entry> entries;
    for (;;) {
        // The position before readdir shows afterwards whether a failed read moved the stream at
        // all.
        const long before = ::telldir(stream);
        // errno is reset because readdir returns null both at the end and on failure; only a
        // changed errno marks a failure.
        errno = 0;
        const dirent* entry = ::readdir(stream);
        if (entry == nullptr) {
            // The end, or an entry that cannot be read: skipped unless the stream cannot move
            // past it (nothing further is readable then).
            if (errno == 0 || ::telldir(stream) == before) {
                break;
            }
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const fs::path path = dir.value() / name;
        std::error_code status_ec;
        // status follows links, so a link to a regular file is listed; an entry whose status fails
        // is skipped.
        if (!fs::is_regular_file(fs::status(path, status_ec)) || status_ec) {
            continue;
        }
        // The extension match is case-sensitive, and the pointer file is left out even though it
        // ends in ".log".
        if (path.extension() != ".log" || path.filename() == "latest.log") {
            continue;
        }
        // Each time is read once here, so sorting does not touch the file system again.
        entries.push_back({path, mtime_or_epoch(path)});
    }
    ::closedir(stream);
    // Stable: files with equal times keep the directory's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& e : entries) {
        out.push_back(std::move(e.path));
    }
    return out;
}

// Files come newest first, so indexes from keep onward are the oldest. For example, keep = 5 with
// 8 files deletes indexes 5 to 7, and keep = 0 deletes them all.
Result<void, std::string> rotate_logs(std::size_t keep) {
    auto files = get_log_files();
    if (!files) {
        return err(std::move(files).error());
    }
    for (std::size_t i = keep; i < files->size(); ++i) {
        const fs::path& path = (*files)[i];
        std::error_code ec;
        // A file already gone returns false without an error code and is not reported. A real
        // failure is printed straight to standard error, not through the logger, and the loop goes
        // on; the result is success either way.
        if (!fs::remove(path, ec) && ec) {
            std::fputs(
                fmt::format("Failed to remove old log file {}: {}\n", path.string(), ec.message())
                    .c_str(),
                stderr);
        }
    }
    return {};
}

std::string get_log_directory_string() {
    auto dir = get_log_directory();
    if (!dir) {
        // The fallback is display text only and is never created as a directory.
        return "logs";
    }
    return dir->string();
}

// Reads at most kMaxPointerFileBytes, takes the first line after the prefix, drops a trailing CR
// and the surrounding blanks, then requires a regular file there. For example, "Latest log:
// /x/a.log\r\n" gives "/x/a.log".
std::optional<fs::path> read_log_pointer(const fs::path& pointer) {
    auto text = core::file_io::read_file(pointer, core::file_io::kMaxPointerFileBytes);
    if (!text) {
        return std::nullopt;
    }
    constexpr std::string_view kPrefix = "Latest log: ";
    if (!text->starts_with(kPrefix)) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(*text).substr(kPrefix.size());
    std::string_view first_line = rest.substr(0, rest.find('\n'));
    if (!first_line.empty() && first_line.back() == '\r') {
        first_line.remove_suffix(1);
    }
    fs::path named = trim(first_line);
    std::error_code ec;
    if (named.empty() || !fs::is_regular_file(named, ec)) {
        return std::nullopt;
    }
    return named;
}

Result<void, std::string> write_log_pointer(const fs::path& pointer, const fs::path& log_path) {
    // The text must keep the "Latest log: " prefix and the newline that read_log_pointer expects.
    return core::file_io::replace_file(pointer, "Latest log: " + log_path.string() + "\n");
}

// Falls back from the pointer's target to the newest log file, then to the pointer path itself,
// which may not exist. It returns nullopt only when the log directory cannot be determined.
std::optional<fs::path> get_latest_log_file() {
    auto dir = get_log_directory();
    if (!dir) {
        return std::nullopt;
    }
    const fs::path pointer = dir.value() / "latest.log";
    if (auto named = read_log_pointer(pointer)) {
        return named;
    }
    auto files = get_log_files();
    if (files && !files->empty()) {
        return files->front();
    }
    return pointer;
}

}  // namespace kestrin_core::gui::logger
