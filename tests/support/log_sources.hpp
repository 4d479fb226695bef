// What the log viewer reads in tests: a locator with a fixed latest log file and directory text,
// and rows of the application log table.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "gui/database.hpp"
#include "gui/widgets/log_viewer.hpp"

namespace kestrin_core::testing {

// A locator that always answers `latest` (nullopt: no log file) and `dir_text`.
gui::widgets::log_viewer::LogLocator locator_for(std::optional<std::filesystem::path> latest,
                                                 std::string dir_text = "logs");

// A row of target "kestrin_core::gui::app" stamped `second` seconds after
// 2026-03-03 10:15:00 UTC.
gui::database::ApplicationLogRecord log_row(int second, std::string level, std::string message,
                                            std::optional<std::string> location = std::nullopt);

}  // namespace kestrin_core::testing
