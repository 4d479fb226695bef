/*
 * Tests the logger module: the line layout for each level, KESTRIN_LOG parsing, the terminal and
 * file sinks, log file naming, and init_logging with HOME pointed at a temporary directory. The
 * init_logging tests also cover the latest.log pointer, rotation and listing. readdir and
 * readdir64 are defined here on top of the C library's versions, so a test can make chosen
 * directory entries unreadable. LoggingStart clears the global logger, the maximum level and the
 * database logger before and after each test, because init_logging installs process-wide state
 * that a second call cannot replace.
 */
#include "gui/logger.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/database.hpp"
#include "gui/db_logger.hpp"
#include "support/temp_dir.hpp"

// Directory entries that cannot be read, at the C library's boundary: while armed, the n-th
// entry (counted from 0, "." and ".." not counted) of every directory stream read is reported as
// unreadable (EOVERFLOW, as for an entry whose values do not fit), after the stream moved past
// it, as the C library does for such an entry.
namespace unreadable_entries {
// Indexes of the entries to fail. When the set is empty, readdir passes every entry through.
std::set<int> g_failing;
// The stream whose entries g_seen counts; when a different stream appears, the count restarts at
// 0.
DIR* g_stream = nullptr;
// Entries of g_stream seen so far, not counting "." and "..".
int g_seen = 0;

// Returns entry unchanged unless it is a counted entry whose index is in g_failing. In that case
// it sets errno to EOVERFLOW and returns null, as readdir does for an unreadable entry. A null
// from the real readdir, at the end of the directory or on its own error, passes through
// untouched.
template <class Entry>
Entry* filter(DIR* stream, Entry* entry) {
    if (g_failing.empty() || entry == nullptr) {
        return entry;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
        return entry;
    }
    // A freed stream's address can be reused by the next opendir, so tests also reset g_stream to
    // nullptr before each listing. Without that reset, the count would carry on from the previous
    // stream.
    if (stream != g_stream) {
        g_stream = stream;
        g_seen = 0;
    }
    // The index is read and then advanced, so with g_failing {0} the first real entry fails and
    // the next one is index 1.
    if (g_failing.count(g_seen++) > 0) {
        errno = EOVERFLOW;
        return nullptr;
    }
    return entry;
}
}  // namespace unreadable_entries

// Because this readdir is defined in the test binary, calls to readdir resolve here. dlsym with
// RTLD_NEXT then finds the next definition, the C library's, on each call.
extern "C" struct dirent* readdir(DIR* stream) {
    using Fn = struct dirent* (*)(DIR*);
    auto* real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "readdir"));
    return unreadable_entries::filter(stream, real(stream));
}

// The 64-bit variant gets the same filter, since directory iteration may call either function.
extern "C" struct dirent64* readdir64(DIR* stream) {
    using Fn = struct dirent64* (*)(DIR*);
    auto* real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "readdir64"));
    return unreadable_entries::filter(stream, real(stream));
}

namespace {

constexpr std::string_view kLogTarget = "kestrin_core::tests::logger";

namespace fs = std::filesystem;
namespace lg = kestrin_core::gui::logger;
namespace db = kestrin_core::gui::database;
namespace dbl = kestrin_core::gui::db_logger;
namespace klog = kestrin_core::core::log;
using kestrin_core::testing::read_file;
using kestrin_core::testing::ScopedEnv;
using kestrin_core::testing::TempDir;
using kestrin_core::testing::write_file;
using klog::Level;
using klog::LevelFilter;
using namespace std::chrono_literals;

// Builds a record at a fixed instant with thread id 7 and the core logging target. The
// milliseconds are set, but the expected lines show only hours, minutes and seconds.
klog::Record record_at(Level level, std::string_view message, const char* file,
                       std::optional<uint32_t> line) {
    // 2026-03-03 10:15:31.250 UTC
    auto time = std::chrono::system_clock::time_point{} + 20515 * 24h + 10h + 15min + 31s + 250ms;
    return klog::Record{level, "kestrin_core::core::logging", message, file, line, 7, std::nullopt,
                        time};
}

// ---------------------------------------------------------------------------------------------
// Line layout

struct LineCase {
    Level level;
    const char* file;
    std::optional<uint32_t> line;
    const char* message;
    // The whole expected line, including its newline.
    const char* text;
};

class LineLayout : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineLayout, MatchesTheLevelsLayout) {
    const auto& c = GetParam();
    auto formatted =
        lg::format_line(record_at(c.level, c.message, c.file, c.line), lg::default_sink_format());
    EXPECT_EQ(formatted.text, c.text);
    // Only the bracketed level is coloured.
    std::string coloured = formatted.text.substr(formatted.colour_begin,
                                                 formatted.colour_end - formatted.colour_begin);
    EXPECT_EQ(coloured, fmt::format("[{:>5}]", klog::level_name(c.level)));
}

// Error, Warn and Info print only the level and the message. Debug and Trace add the time, thread
// id, target and [file:line], writing <unknown> for a missing file or line. A message that already
// ends in a newline still gets one more: "two\n" becomes "two\n\n".
INSTANTIATE_TEST_SUITE_P(
    Cases, LineLayout,
    ::testing::Values(
        LineCase{Level::Error, "src/a.cpp", 1, "broken", "[ERROR] broken\n"},
        LineCase{Level::Warn, "src/a.cpp", 1, "careful", "[ WARN] careful\n"},
        LineCase{Level::Info, "src/a.cpp", 1, "hello", "[ INFO] hello\n"},
        LineCase{Level::Debug, "src/core/logging.cpp", 416, "Loading rf map from: maps/rf",
                 "10:15:31 [DEBUG] (7) kestrin_core::core::logging: [src/core/logging.cpp:416] "
                 "Loading rf map from: maps/rf\n"},
        LineCase{Level::Trace, "src/a.cpp", std::nullopt, "t",
                 "10:15:31 [TRACE] (7) kestrin_core::core::logging: [src/a.cpp:<unknown>] t\n"},
        LineCase{Level::Debug, nullptr, 3, "d",
                 "10:15:31 [DEBUG] (7) kestrin_core::core::logging: [<unknown>:3] d\n"},
        LineCase{Level::Info, "src/a.cpp", 1, "two\n", "[ INFO] two\n\n"}));

// ---------------------------------------------------------------------------------------------
// KESTRIN_LOG

struct EnvCase {
    const char* value;  // nullptr: unset
    LevelFilter level;
};

class EnvLevel : public ::testing::TestWithParam<EnvCase> {};

TEST_P(EnvLevel, SelectsTheLevel) {
    // Checks the parser directly and then through the environment. A nullptr value makes ScopedEnv
    // unset the variable.
    EXPECT_EQ(lg::level_from_env_value(GetParam().value), GetParam().level);
    ScopedEnv env("KESTRIN_LOG", GetParam().value);
    EXPECT_EQ(lg::level_from_env(), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvLevel,
    ::testing::Values(EnvCase{nullptr, LevelFilter::Info}, EnvCase{"", LevelFilter::Info},
                      EnvCase{"warning", LevelFilter::Info},
                      EnvCase{"kestrin_core=debug", LevelFilter::Info},
                      EnvCase{"verbose", LevelFilter::Info}, EnvCase{"TRACE", LevelFilter::Trace},
                      EnvCase{"Debug", LevelFilter::Debug}, EnvCase{"warn", LevelFilter::Warn},
                      EnvCase{"ERROR", LevelFilter::Error}, EnvCase{"off", LevelFilter::Off},
                      EnvCase{"OFF", LevelFilter::Off}));

// ---------------------------------------------------------------------------------------------
// Sinks

std::string read_stream(std::FILE* f) {
    // The sink may buffer its output, so the stream is flushed first and then rewound to read from
    // the start of the temporary file.
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) {
        out.append(buffer, n);
    }
    return out;
}

TEST(TerminalSink, ColoursOnlyTheLevelWhenColourIsOn) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto sink = lg::make_terminal_sink(LevelFilter::Trace, lg::default_sink_format(), out,
                                       lg::ColourMode::Always);
    sink->log(record_at(Level::Info, "hello", "src/a.cpp", 1));
    sink->log(record_at(Level::Error, "bad", "src/a.cpp", 1));
    sink->log(record_at(Level::Warn, "hmm", "src/a.cpp", 1));
    sink->log(record_at(Level::Debug, "dbg", "src/a.cpp", 2));
    // These are standard ANSI codes: 34 blue for Info, 31 red for Error, 33 yellow for Warn and 36
    // cyan for Debug, with ESC[m resetting. Only the bracketed level sits between them.
    EXPECT_EQ(
        read_stream(out),
        "\033[34m[ INFO]\033[m hello\n"
        "\033[31m[ERROR]\033[m bad\n"
        "\033[33m[ WARN]\033[m hmm\n"
        "10:15:31 \033[36m[DEBUG]\033[m (7) kestrin_core::core::logging: [src/a.cpp:2] dbg\n");
    std::fclose(out);
}

TEST(TerminalSink, AutomaticColourStaysOffOnAFile) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto sink = lg::make_terminal_sink(LevelFilter::Info, lg::default_sink_format(), out,
                                       lg::ColourMode::Automatic);
    sink->log(record_at(Level::Info, "plain", "src/a.cpp", 1));
    EXPECT_EQ(read_stream(out), "[ INFO] plain\n");
    std::fclose(out);
}

TEST(TerminalSink, DropsTheHttpClientTargetsAndLessSevereRecords) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto sink = lg::make_terminal_sink(LevelFilter::Warn, lg::default_sink_format(), out,
                                       lg::ColourMode::Never);
    // Every one of these targets is disabled even at Error, including a name longer than the
    // constants, so the match is not exact equality only.
    for (std::string_view target :
         {lg::kHttpProtocolTarget, lg::kHttpClientTarget, lg::kHttpTlsTarget,
          std::string_view("libcurl::tls::handshake")}) {
        auto r = record_at(Level::Error, "dropped", "src/a.cpp", 1);
        r.target = target;
        EXPECT_FALSE(sink->enabled(r.level, r.target)) << target;
        sink->log(r);
    }
    // Info is below the Warn filter and is dropped too; only the Warn record with an unlisted
    // target remains.
    sink->log(record_at(Level::Info, "too chatty", "src/a.cpp", 1));
    auto kept = record_at(Level::Warn, "kept", "src/a.cpp", 1);
    kept.target = "libcurl";  // not one of the prefixes
    sink->log(kept);
    EXPECT_EQ(read_stream(out), "[ WARN] kept\n");
    std::fclose(out);
}

TEST(FileSink, AppendsAndEveryLineIsInTheFileAtOnce) {
    TempDir dir;
    fs::path path = dir / "run.log";
    // The earlier content must stay, because the sink opens the file for appending.
    write_file(path, "earlier line\n");
    auto sink = lg::make_file_sink(LevelFilter::Info, lg::default_sink_format(), path);
    ASSERT_TRUE(sink.ok()) << sink.error();
    sink.value()->log(record_at(Level::Info, "first", "src/a.cpp", 1));
    EXPECT_EQ(read_file(path), "earlier line\n[ INFO] first\n");
}

TEST(FileSink, UnopenableFileReportsTheSystemText) {
    TempDir dir;
    // A regular file stands where a directory is needed, so the open fails and the error is the
    // system's own text for ENOTDIR.
    write_file(dir / "blocker", "x");
    auto sink = lg::make_file_sink(LevelFilter::Info, lg::default_sink_format(),
                                   dir / "blocker" / "run.log");
    ASSERT_FALSE(sink.ok());
    EXPECT_EQ(sink.error(), "Not a directory");
}

TEST(LogFileName, LowerCaseNameWithHyphensAndLocalStartTime) {
    ScopedEnv tz("TZ", "UTC");
    // tzset makes the changed TZ take effect before the name is built from local time.
    tzset();
    std::time_t t = 1772532931;  // 2026-03-03 10:15:31 UTC
    // The name is the app name in lower case with spaces turned into hyphens, then the local date
    // and time as YYYYMMDD-HHMMSS, then ".log".
    EXPECT_EQ(lg::log_file_name("Tamberlyn", t), "tamberlyn-20260303-101531.log");
    EXPECT_EQ(lg::log_file_name("My Big App", t), "my-big-app-20260303-101531.log");
}

// ---------------------------------------------------------------------------------------------
// Start-up, files and rotation (the log directory is $HOME/Library/Logs/Tamberlyn)

class LoggingStart : public ::testing::Test {
  protected:
    // Clears the installed logger, the level and the database logger, so a test never inherits
    // them from an earlier test in the same process.
    void SetUp() override {
        klog::replace_logger_for_tests(nullptr);
        klog::set_max_level(LevelFilter::Off);
        dbl::reset_global_db_for_tests();
    }
    void TearDown() override {
        klog::replace_logger_for_tests(nullptr);
        klog::set_max_level(LevelFilter::Off);
        dbl::reset_global_db_for_tests();
    }

    // Where init_logging is expected to put logs under the redirected HOME.
    fs::path log_dir() const { return home_ / "Library" / "Logs" / "Tamberlyn"; }

    // Runs init_logging with standard error captured; returns the captured text.
    std::string start(const char* level) {
        // KESTRIN_LOG is set to level, or unset for nullptr. A failed start throws, so the test
        // stops there, and the returned path must be log_dir().
        ScopedEnv env("KESTRIN_LOG", level);
        ::testing::internal::CaptureStderr();
        auto started = lg::init_logging("Tamberlyn");
        std::string err = ::testing::internal::GetCapturedStderr();
        if (!started) {
            throw std::runtime_error(started.error());
        }
        EXPECT_EQ(started.value(), log_dir());
        return err;
    }

    fs::path only_log_file() {
        // Throws unless exactly one log file is listed, so callers assume this run's file is the
        // only one.
        auto files = lg::get_log_files();
        if (!files || files->size() != 1) {
            throw std::runtime_error("expected one log file");
        }
        return files->front();
    }

    // home_ is declared before the ScopedEnv members so it is built first, since they read its
    // path while being constructed. They restore HOME and XDG_DATA_HOME when the test ends.
    TempDir home_;
    ScopedEnv home_env_{"HOME", home_.path().c_str()};
    ScopedEnv data_env_{"XDG_DATA_HOME", (home_ / "data").c_str()};
};

TEST_F(LoggingStart, InfoLevelWritesTheStartLinesAndThePointer) {
    std::string err = start(nullptr);
    fs::path file = only_log_file();
    EXPECT_EQ(file.parent_path(), log_dir());
    EXPECT_EQ(file.filename().string().rfind("tamberlyn-", 0), 0u);
    // latest.log holds one line naming this run's file, and get_log_files does not list it.
    EXPECT_EQ(read_file(log_dir() / "latest.log"), "Latest log: " + file.string() + "\n");

    KLOG_DEBUG("not at info");
    KLOG_INFO("at info");
    std::string text = read_file(file);
    EXPECT_NE(text.find("[ INFO] Logging initialized - log file: " + file.string() + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("[ INFO] Log directory: " + log_dir().string() + "\n"), std::string::npos);
    EXPECT_NE(text.find("[ INFO] Log level: Info\n"), std::string::npos);
    // Metrics setup is process-wide, so either its success line or the already-initialized warning
    // is accepted, depending on which tests ran earlier.
    EXPECT_TRUE(text.find("[ INFO] OpenTelemetry metrics initialized\n") != std::string::npos ||
                text.find("[ WARN] Failed to initialize OpenTelemetry metrics: Metrics already "
                          "initialized\n") != std::string::npos)
        << text;
    EXPECT_NE(text.find("[ INFO] at info\n"), std::string::npos);
    EXPECT_EQ(text.find("not at info"), std::string::npos);
    // The terminal got the same start lines.
    EXPECT_NE(err.find("[ INFO] Log level: Info\n"), std::string::npos);
    // A second start in one process cannot install another logger.
    auto again = lg::init_logging("Tamberlyn");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().rfind("Failed to initialize logger: ", 0), 0u) << again.error();
}

TEST_F(LoggingStart, UnrecognisedLevelMeansInfo) {
    // The same fallback to Info that EnvLevel checks, this time end to end.
    start("kestrin_core=debug");
    KLOG_DEBUG("debug dropped");
    KLOG_INFO("info kept");
    std::string text = read_file(only_log_file());
    EXPECT_NE(text.find("[ INFO] Log level: Info\n"), std::string::npos);
    EXPECT_EQ(text.find("debug dropped"), std::string::npos);
    EXPECT_NE(text.find("info kept"), std::string::npos);
}

TEST_F(LoggingStart, TraceShowsDetailsAndIgnoresHttpTargetsInTheFileOnly) {
    start("TRACE");
    TempDir dbdir;
    auto database = db::Database::open_at(dbdir / "localization.db");
    ASSERT_TRUE(database.ok());
    dbl::set_global_db(database.value());
    // Naming the thread makes the stored row carry "main" as its thread.
    klog::set_current_thread_name("main");
    KLOG_TRACE("fine detail");
    // A Debug record under the HTTP TLS target: the file sink drops it, but the database logger
    // keeps it.
    klog::emit(Level::Debug, lg::kHttpTlsTarget, "src/core/http.cpp", 10, "tls handshake");
    std::string text = read_file(only_log_file());
    EXPECT_NE(text.find(fmt::format("[TRACE] ({}) kestrin_core::tests::logger: "
                                    "[tests/gui/logger_test.cpp:",
                                    klog::current_thread_id())),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] fine detail\n"), std::string::npos);
    EXPECT_EQ(text.find("tls handshake"), std::string::npos);
    // The database keeps every target.
    ASSERT_TRUE(dbl::wait_until_stored(std::chrono::seconds(20)));
    auto rows = database->list_logs(std::nullopt).value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].message, "tls handshake");
    EXPECT_EQ(rows[1].message, "fine detail");
    EXPECT_EQ(rows[1].level, "TRACE");
    EXPECT_EQ(rows[1].thread, "main");
}

TEST_F(LoggingStart, OffWritesNothingAnywhere) {
    // With "off", nothing is written anywhere: no start lines, no error line and no database row.
    std::string err = start("off");
    TempDir dbdir;
    auto database = db::Database::open_at(dbdir / "localization.db");
    ASSERT_TRUE(database.ok());
    dbl::set_global_db(database.value());
    ::testing::internal::CaptureStderr();
    KLOG_ERROR("silenced");
    err += ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(only_log_file()), "");
    ASSERT_TRUE(dbl::wait_until_stored(std::chrono::seconds(20)));
    EXPECT_EQ(database->get_log_stats().value().total, 0);
}

TEST_F(LoggingStart, StartRecordsNeverReachTheTable) {
    start(nullptr);
    TempDir dbdir;
    auto database = db::Database::open_at(dbdir / "localization.db");
    ASSERT_TRUE(database.ok());
    // This record is logged before set_global_db, so it is never stored. Only the record after the
    // connection reaches the table, and none of the start lines do.
    KLOG_INFO("Database initialized successfully");
    dbl::set_global_db(database.value());
    KLOG_INFO("Database logger connected");
    ASSERT_TRUE(dbl::wait_until_stored(std::chrono::seconds(20)));
    auto rows = database->list_logs(std::nullopt).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].message, "Database logger connected");
}

// Moves the modification time back by age, since rotation and lookup order files by it.
void set_age(const fs::path& path, std::chrono::hours age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

TEST_F(LoggingStart, RotationKeepsTheTenNewestAndLeavesOtherFilesAlone) {
    fs::create_directories(log_dir());
    // Twelve old logs, with day i aged 30 - i days, so day 1 is the oldest. Adding this run's file
    // gives 13 .log files. Keeping 10 leaves the new file and days 12 down to 4, and deletes days
    // 1 to 3.
    for (int i = 1; i <= 12; ++i) {
        fs::path p = log_dir() / fmt::format("tamberlyn-202601{:02}-000000.log", i);
        write_file(p, "old\n");
        set_age(p, std::chrono::hours(24 * (30 - i)));  // day 12 is the newest
    }
    // Names not ending in lower-case .log, and a directory named archive.log, must survive
    // rotation; latest.log is not counted either.
    for (const char* other : {"notes.txt", "old.LOG"}) {
        write_file(log_dir() / other, "keep");
        set_age(log_dir() / other, 24h * 100);
    }
    fs::create_directories(log_dir() / "archive.log");
    start(nullptr);
    ASSERT_TRUE(lg::rotate_logs(10).ok());

    auto files = lg::get_log_files().value();
    ASSERT_EQ(files.size(), 10u);
    EXPECT_EQ(files.front(), lg::get_latest_log_file());  // the new run's file
    for (int i = 1; i <= 12; ++i) {
        bool kept = fs::exists(log_dir() / fmt::format("tamberlyn-202601{:02}-000000.log", i));
        EXPECT_EQ(kept, i >= 4) << i;
    }
    EXPECT_TRUE(fs::exists(log_dir() / "notes.txt"));
    EXPECT_TRUE(fs::exists(log_dir() / "old.LOG"));
    EXPECT_TRUE(fs::is_directory(log_dir() / "archive.log"));
    EXPECT_TRUE(fs::exists(log_dir() / "latest.log"));
}

TEST_F(LoggingStart, MissingDirectoryListsNothingAndRotationSucceeds) {
    ASSERT_FALSE(fs::exists(log_dir()));
    // Without the directory, listing returns an empty success rather than an error.
    EXPECT_TRUE(lg::get_log_files().value().empty());
    EXPECT_TRUE(lg::rotate_logs(10).ok());
    EXPECT_EQ(lg::get_log_directory_string(), log_dir().string());
    // No log files: the pointer file's own path.
    EXPECT_EQ(lg::get_latest_log_file(), log_dir() / "latest.log");
}

TEST_F(LoggingStart, LatestLogFollowsThePointerOrFallsBackToTheNewest) {
    fs::create_directories(log_dir());
    fs::path older = log_dir() / "a.log";
    fs::path newer = log_dir() / "b.log";
    write_file(older, "");
    write_file(newer, "");
    set_age(older, 48h);
    set_age(newer, 24h);
    // A pointer to a file that exists, with a CR LF ending and blanks around the path.
    write_file(log_dir() / "latest.log", "Latest log:  " + older.string() + " \r\nmore\n");
    EXPECT_EQ(lg::get_latest_log_file(), older);
    // A pointer to a deleted file.
    write_file(log_dir() / "latest.log", "Latest log: " + (log_dir() / "gone.log").string() + "\n");
    // A pointer to a missing file falls back to the newest log by modification time, here b.log.
    EXPECT_EQ(lg::get_latest_log_file(), newer);
    // A pointer without its prefix.
    write_file(log_dir() / "latest.log", older.string() + "\n");
    // A line without the "Latest log:" prefix is ignored, with the same fallback.
    EXPECT_EQ(lg::get_latest_log_file(), newer);
    // Only the pointer is left.
    fs::remove(older);
    fs::remove(newer);
    EXPECT_EQ(lg::get_latest_log_file(), log_dir() / "latest.log");
}

TEST_F(LoggingStart, UnreadableTimesSortAfterEveryDatedFile) {
    fs::create_directories(log_dir());
    fs::path dated = log_dir() / "dated.log";
    write_file(dated, "");
    fs::path missing = log_dir() / "missing.log";
    // A file whose time cannot be read sorts after every dated file, so it comes last in a
    // newest-first listing. A path compared with itself is equal.
    EXPECT_EQ(lg::compare_log_files_by_mtime(dated, missing), std::strong_ordering::less);
    EXPECT_EQ(lg::compare_log_files_by_mtime(missing, dated), std::strong_ordering::greater);
    EXPECT_EQ(lg::compare_log_files_by_mtime(dated, dated), std::strong_ordering::equal);
}

TEST_F(LoggingStart, UncreatableDirectoryFailsWithoutInstallingALogger) {
    // A regular file where the Library directory belongs makes creating the log directory fail.
    write_file(home_ / "Library", "a file, not a directory");
    auto started = lg::init_logging("Tamberlyn");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().rfind("Failed to create log directory: ", 0), 0u) << started.error();
    // The message names the directory it could not create.
    EXPECT_NE(started.error().find(fmt::format("{:?}", log_dir().string())), std::string::npos)
        << started.error();
    // The failure leaves no logger installed, so a later start can still succeed.
    EXPECT_EQ(klog::current_logger(), nullptr);
}

// Whatever stands at "latest.log" when the program starts, the start succeeds, never waits and
// never changes another file: a folder stays and is reported, anything else is replaced by a
// regular pointer file naming this run's log.
struct BadPointerCase {
    const char* name;
    bool replaced;  // false: the folder stays and a warning says why
};

class BadPointerAtStart : public LoggingStart,
                          public ::testing::WithParamInterface<BadPointerCase> {};

TEST_P(BadPointerAtStart, StartsAndNeverTouchesWhatThePointerNames) {
    fs::create_directories(log_dir());
    const fs::path pointer = log_dir() / "latest.log";
    const fs::path older = log_dir() / "older.log";
    std::string older_text;
    // A thousand lines make any truncation or overwrite of a linked file show up in the comparison
    // below.
    for (int i = 0; i < 1000; ++i) {
        older_text += fmt::format("[ INFO] older line {}\n", i);
    }
    write_file(older, older_text);
    set_age(older, 24h);
    const std::string name = GetParam().name;
    // Each case puts a different non-regular object at latest.log; the last aims the pointer
    // itself at a real log.
    if (name == "folder") {
        fs::create_directories(pointer / "inner");
    } else if (name == "pipe") {
        // A FIFO, which blocks an open for reading until a writer appears; the start must still
        // return.
        ASSERT_EQ(::mkfifo(pointer.c_str(), 0600), 0);
    } else if (name == "link_to_dev_zero") {
        fs::create_symlink("/dev/zero", pointer);
    } else if (name == "link_to_older_log") {
        fs::create_symlink(older, pointer);
    }
    // Asked before the start, the lookup passes over such a pointer to the newest file.
    EXPECT_EQ(lg::get_latest_log_file(), older);

    start(nullptr);
    // Two files: the older log and this run's log, listed newest first.
    auto files = lg::get_log_files().value();
    ASSERT_EQ(files.size(), 2u);
    const fs::path fresh = files.front();
    EXPECT_NE(fresh, older);
    EXPECT_EQ(read_file(older), older_text);  // the file a link named keeps all 1000 lines
    EXPECT_EQ(lg::get_latest_log_file(), fresh);
    if (GetParam().replaced) {
        // symlink_status inspects the pointer itself, so a replaced link must now be a regular
        // file rather than a link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pointer)));
        EXPECT_EQ(read_file(pointer), "Latest log: " + fresh.string() + "\n");
    } else {
        EXPECT_TRUE(fs::is_directory(pointer / "inner"));
        EXPECT_NE(read_file(fresh).find(fmt::format(
                      "[ WARN] Failed to update the log pointer {:?}: ", pointer.string())),
                  std::string::npos)
            << read_file(fresh);
    }
    // No temporary file is left beside the pointer.
    for (const auto& e : fs::directory_iterator(log_dir())) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPointerAtStart,
                         ::testing::Values(BadPointerCase{"folder", false},
                                           BadPointerCase{"pipe", true},
                                           BadPointerCase{"link_to_dev_zero", true},
                                           BadPointerCase{"link_to_older_log", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The one pointer reader (the log viewer uses it too) follows a pointer only when the pointer is
// a small regular file naming a regular file.
TEST_F(LoggingStart, ThePointerIsFollowedOnlyFromAndToRegularFiles) {
    fs::create_directories(log_dir());
    const fs::path target = log_dir() / "run.log";
    write_file(target, "line\n");
    const fs::path named_pipe = log_dir() / "pipe.log";
    ASSERT_EQ(::mkfifo(named_pipe.c_str(), 0600), 0);
    fs::create_symlink(target, log_dir() / "link.log");
    // Each case builds latest.log with make and gives the path read_log_pointer must return, or
    // nullopt when the pointer must be refused.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"good", [&](const fs::path& p) { write_file(p, "Latest log: " + target.string() + "\n"); },
         target},
        {"naming a link to a log",
         [&](const fs::path& p) {
             // A named symlink to a regular file is accepted and returned as written, without
             // being resolved. The line needs no trailing newline.
             write_file(p, "Latest log: " + (log_dir() / "link.log").string());
         },
         log_dir() / "link.log"},
        {"naming /dev/zero", [](const fs::path& p) { write_file(p, "Latest log: /dev/zero\n"); },
         std::nullopt},
        {"naming a pipe",
         [&](const fs::path& p) { write_file(p, "Latest log: " + named_pipe.string() + "\n"); },
         std::nullopt},
        {"naming a folder",
         [&](const fs::path& p) { write_file(p, "Latest log: " + log_dir().string() + "\n"); },
         std::nullopt},
        {"oversized",
         [&](const fs::path& p) {
             // The same valid line followed by 5000 extra bytes makes the pointer too large to be
             // followed.
             write_file(p, "Latest log: " + target.string() + "\n" + std::string(5000, 'x'));
         },
         std::nullopt},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         std::nullopt},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         std::nullopt},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pointer = log_dir() / "case" / "latest.log";
        // Each case starts from an empty directory, so what one case made cannot affect the next.
        fs::remove_all(pointer.parent_path());
        fs::create_directories(pointer.parent_path());
        c.make(pointer);
        EXPECT_EQ(lg::read_log_pointer(pointer), c.expected);
    }
}

// Entries of the log directory that cannot be read are skipped; the files after them are
// still listed, counted and rotated.
struct UnreadableCase {
    const char* name;
    std::set<int> failing;  // entries reported unreadable, in the directory's order
    std::size_t keep;
};

// Gives gtest a readable name for the parameter in failure messages.
void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableEntries : public LoggingStart,
                          public ::testing::WithParamInterface<UnreadableCase> {
  protected:
    // Disarms the readdir filter before the base teardown, so no later directory read in the
    // process sees injected failures.
    void TearDown() override {
        unreadable_entries::g_failing.clear();
        unreadable_entries::g_stream = nullptr;
        LoggingStart::TearDown();
    }
};

TEST_P(UnreadableEntries, AreSkippedAndTheListingGoesOn) {
    const UnreadableCase& c = GetParam();
    fs::create_directories(log_dir());
    constexpr int kFiles = 8;
    for (int i = 1; i <= kFiles; ++i) {
        fs::path p = log_dir() / fmt::format("tamberlyn-202601{:02}-000000.log", i);
        write_file(p, "old\n");
        set_age(p, std::chrono::hours(24 * (30 - i)));  // day 8 is the newest
    }
    // The directory's own order decides which files the unreadable entries are.
    std::vector<fs::path> order;
    // Read while g_failing is still empty, so every entry appears in the order readdir gives.
    for (const auto& e : fs::directory_iterator(log_dir())) {
        order.push_back(e.path());
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));
    std::set<fs::path> unreadable;
    std::vector<fs::path> readable;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (c.failing.count(static_cast<int>(i)) > 0) {
            unreadable.insert(order[i]);
        } else {
            readable.push_back(order[i]);
        }
    }
    // Newest first, as the names' days say.
    std::sort(readable.begin(), readable.end(), std::greater<>());

    // Each listing opens one new stream.
    unreadable_entries::g_failing = c.failing;
    unreadable_entries::g_stream = nullptr;
    auto listed = lg::get_log_files();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed.value(), readable);

    unreadable_entries::g_stream = nullptr;
    // Rotation lists the directory again on a new stream, so g_stream is reset and the same
    // entries fail. Of the readable files, only the newest keep survive.
    ASSERT_TRUE(lg::rotate_logs(c.keep).ok());
    unreadable_entries::g_failing.clear();
    for (std::size_t i = 0; i < readable.size(); ++i) {
        EXPECT_EQ(fs::exists(readable[i]), i < c.keep) << readable[i];
    }
    for (const fs::path& p : unreadable) {
        EXPECT_TRUE(fs::exists(p)) << "never listed, never deleted: " << p;
    }
}

// EveryOther makes four entries unreadable and keeps 1, so only the newest of the four readable
// files stays.
INSTANTIATE_TEST_SUITE_P(Cases, UnreadableEntries,
                         ::testing::Values(UnreadableCase{"First", {0}, 3},
                                           UnreadableCase{"Middle", {4}, 5},
                                           UnreadableCase{"Last", {7}, 2},
                                           UnreadableCase{"SeveralInARow", {1, 2, 3}, 2},
                                           UnreadableCase{"EveryOther", {0, 2, 4, 6}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
