// The process-wide logging facade. Modules log through the KLOG_* macros, which take the
// record's target from a `kLogTarget` constant visible where the macro is used (each .cpp
// declares one in its own namespace, e.g. "kestrin_core::core::service"). Until a logger is
// installed, records go nowhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/result.hpp"

namespace kestrin_core::core::log {

// Most severe first, as in the level filter: a record passes when level <= max_level().
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
// Off = 0 lets nothing through.
enum class LevelFilter : int { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);           // "ERROR", "WARN", ...
std::string_view level_filter_name(LevelFilter f);  // "Off", "Error", ..., "Trace"
// The standard level-name parse: "off", "error", "warn", "info", "debug", "trace" in any case.
std::optional<LevelFilter> parse_level_filter(std::string_view text);

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
    const char* file;            // may be null
    std::optional<uint32_t> line;
    uint64_t thread_id;          // process-unique number of the emitting thread (1, 2, ...)
    std::optional<std::string_view> thread_name;  // absent for unnamed threads
    std::chrono::system_clock::time_point time;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& record) = 0;
    virtual void flush() {}
};

// Installs the process-wide logger once; a second call fails with the facade's error text.
Result<void, std::string> set_logger(std::shared_ptr<Sink> sink);
// Replaces the logger unconditionally (tests only; nullptr removes it).
void replace_logger_for_tests(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> current_logger();

void set_max_level(LevelFilter filter);
LevelFilter max_level();

inline bool level_passes(Level level) {
    return static_cast<int>(level) <= static_cast<int>(max_level());
}

// The calling thread's process-unique number and optional name ("main" for the UI thread).
uint64_t current_thread_id();
void set_current_thread_name(std::string name);
std::optional<std::string_view> current_thread_name();

void dispatch(Level level, std::string_view target, const char* file, uint32_t line,
              std::string_view message);

template <class... Args>
void emit(Level level, std::string_view target, const char* file, uint32_t line,
          fmt::format_string<Args...> fmt_text, Args&&... args) {
    if (!level_passes(level)) {
        return;
    }
    std::string message = fmt::format(fmt_text, std::forward<Args>(args)...);
    dispatch(level, target, file, line, message);
}

}  // namespace kestrin_core::core::log

#define KLOG_AT(level, ...)                                                                 \
    ::kestrin_core::core::log::emit(::kestrin_core::core::log::Level::level, kLogTarget, \
                                    __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_ERROR(...) KLOG_AT(Error, __VA_ARGS__)
#define KLOG_WARN(...) KLOG_AT(Warn, __VA_ARGS__)
#define KLOG_INFO(...) KLOG_AT(Info, __VA_ARGS__)
#define KLOG_DEBUG(...) KLOG_AT(Debug, __VA_ARGS__)
#define KLOG_TRACE(...) KLOG_AT(Trace, __VA_ARGS__)
