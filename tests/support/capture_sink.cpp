/*
 * Collects log records for tests and swaps the process logger for a capture sink during a scope.
 * log copies each record's borrowed strings into owned ones under the mutex. records and messages
 * return copies taken under the same lock, so a test can read them while other threads keep
 * logging. ScopedCapture saves the current logger and level before installing its sink and
 * restores both on destruction, so nested captures unwind in reverse order.
 */
#include "support/capture_sink.hpp"

namespace kestrin_core::testing {

void CaptureSink::log(const core::log::Record& record) {
    std::lock_guard lock(mutex_);
    // A null file pointer becomes an empty string, while a missing thread name stays absent rather
    // than empty.
    records_.push_back(CapturedRecord{
        record.level, std::string(record.target), std::string(record.message),
        record.file ? record.file : "", record.line,
        record.thread_name ? std::optional<std::string>(std::string(*record.thread_name))
                           : std::nullopt});
}

std::vector<CapturedRecord> CaptureSink::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<std::string> CaptureSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_) {
        out.push_back(r.message);
    }
    return out;
}

void CaptureSink::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

// The member initialisers run before the body, so previous_ and previous_level_ hold the logger
// and level that were in force before the replacement below.
ScopedCapture::ScopedCapture(core::log::LevelFilter level)
    : sink_(std::make_shared<CaptureSink>()),
      previous_(core::log::current_logger()),
      previous_level_(core::log::max_level()) {
    core::log::replace_logger_for_tests(sink_);
    core::log::set_max_level(level);
}

ScopedCapture::~ScopedCapture() {
    core::log::replace_logger_for_tests(previous_);
    core::log::set_max_level(previous_level_);
}

}  // namespace kestrin_core::testing
