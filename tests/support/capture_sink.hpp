// A log sink that keeps every record, for tests that assert on log lines.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace kestrin_core::testing {

struct CapturedRecord {
    core::log::Level level;
    std::string target;
    std::string message;
    std::string file;
    std::optional<uint32_t> line;
    std::optional<std::string> thread_name;
};

class CaptureSink : public core::log::Sink {
public:
    bool enabled(core::log::Level, std::string_view) const override { return true; }
    void log(const core::log::Record& record) override;
    std::vector<CapturedRecord> records() const;
    std::vector<std::string> messages() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// Installs a CaptureSink as the process logger (level trace) for the scope's lifetime and puts
// the previous logger and level back afterwards.
class ScopedCapture {
public:
    explicit ScopedCapture(core::log::LevelFilter level = core::log::LevelFilter::Trace);
    ~ScopedCapture();
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;
    CaptureSink& sink() { return *sink_; }

private:
    std::shared_ptr<CaptureSink> sink_;
    std::shared_ptr<core::log::Sink> previous_;
    core::log::LevelFilter previous_level_;
};

}  // namespace kestrin_core::testing
