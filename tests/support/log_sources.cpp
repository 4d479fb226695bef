/*
 * Builds the fixed inputs that the log viewer reads in tests. locator_for wraps copies of its
 * arguments in two lambdas that answer the same values on every call. log_row stamps each row at a
 * fixed base instant plus second seconds, so rows made with increasing seconds sort in the order
 * they were made.
 */
#include "support/log_sources.hpp"

#include <chrono>
#include <utility>

namespace kestrin_core::testing {

gui::widgets::log_viewer::LogLocator locator_for(std::optional<std::filesystem::path> latest,
                                                 std::string dir_text) {
    return gui::widgets::log_viewer::LogLocator{[latest] { return latest; },
                                                [dir_text] { return dir_text; }};
}

gui::database::ApplicationLogRecord log_row(int second, std::string level, std::string message,
                                            std::optional<std::string> location) {
    constexpr int64_t kTenFifteen = 1772532900;  // 2026-03-03 10:15:00 UTC (s since 1970)
    gui::database::ApplicationLogRecord r;
    // A negative second gives a time before the base instant.
    r.timestamp = gui::database::UtcTime{std::chrono::seconds(kTenFifteen + second)};
    r.level = std::move(level);
    r.target = "kestrin_core::gui::app";
    r.message = std::move(message);
    r.location = std::move(location);
    return r;
}

}  // namespace kestrin_core::testing
