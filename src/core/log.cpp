/*
 * Holds the process-wide logging state behind the facade: one installed sink, a global level
 * filter, and a per-thread number and name. Macros call emit, which checks the atomic filter
 * before formatting. dispatch then copies the sink pointer under the mutex, asks the sink whether
 * it wants the record, and hands it a Record stamped with the thread's number, name and wall-clock
 * time. Until set_max_level raises the filter above Off, nothing is formatted or dispatched, even
 * with a logger installed.
 */
#include "core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>

namespace kestrin_core::core::log {

namespace {

std::mutex g_logger_mutex;
std::shared_ptr<Sink> g_logger;  // guarded by g_logger_mutex
bool g_logger_set = false;
// Starts at Off, so emit drops every record until set_max_level is called.
std::atomic<int> g_max_level{static_cast<int>(LevelFilter::Off)};
std::atomic<uint64_t> g_next_thread_id{1};

struct ThreadInfo {
    // Assigned on a thread's first use of thread_info, so numbers follow the order in which
    // threads first need them, starting at 1.
    uint64_t id = g_next_thread_id.fetch_add(1);
    std::optional<std::string> name;
};

ThreadInfo& thread_info() {
    thread_local ThreadInfo info;
    return info;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string_view level_filter_name(LevelFilter f) {
    switch (f) {
        case LevelFilter::Off: return "Off";
        case LevelFilter::Error: return "Error";
        case LevelFilter::Warn: return "Warn";
        case LevelFilter::Info: return "Info";
        case LevelFilter::Debug: return "Debug";
        case LevelFilter::Trace: return "Trace";
    }
    return "Info";
}

std::optional<LevelFilter> parse_level_filter(std::string_view text) {
    std::string lower(text);
    // Characters go through unsigned char because std::tolower is undefined for negative values.
    // For example, "WARN" becomes "warn" and matches, while "warning" matches nothing and yields
    // nullopt.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::Off},     {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
        {"info", LevelFilter::Info},   {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace},
    };
    for (const auto& [name, filter] : kNames) {
        if (lower == name) {
            return filter;
        }
    }
    return std::nullopt;
}

Result<void, std::string> set_logger(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(g_logger_mutex);
    if (g_logger_set) {
        return err("attempted to set a logger after the logging system was already initialized");
    }
    g_logger = std::move(sink);
    g_logger_set = true;
    return {};
}

void replace_logger_for_tests(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(g_logger_mutex);
    g_logger = std::move(sink);
    // A null sink clears the flag, so a later set_logger succeeds again.
    g_logger_set = g_logger != nullptr;
}

std::shared_ptr<Sink> current_logger() {
    std::lock_guard lock(g_logger_mutex);
    return g_logger;
}

void set_max_level(LevelFilter filter) { g_max_level.store(static_cast<int>(filter)); }

LevelFilter max_level() { return static_cast<LevelFilter>(g_max_level.load()); }

uint64_t current_thread_id() { return thread_info().id; }

void set_current_thread_name(std::string name) { thread_info().name = std::move(name); }

std::optional<std::string_view> current_thread_name() {
    const auto& info = thread_info();
    if (!info.name) {
        return std::nullopt;
    }
    return std::string_view(*info.name);
}

void dispatch(Level level, std::string_view target, const char* file, uint32_t line,
              std::string_view message) {
    // The pointer is copied under the lock and the sink is called outside it. A concurrent
    // replacement therefore cannot destroy the sink mid-call, and a sink calling current_logger
    // does not block on g_logger_mutex.
    std::shared_ptr<Sink> sink = current_logger();
    if (!sink || !sink->enabled(level, target)) {
        return;
    }
    // target, message and thread name are views into the caller's and this thread's storage, so a
    // sink must copy whatever it keeps past log().
    Record record{level,
                  target,
                  message,
                  file,
                  line,
                  current_thread_id(),
                  current_thread_name(),
                  std::chrono::system_clock::now()};
    sink->log(record);
}

}  // namespace kestrin_core::core::log
