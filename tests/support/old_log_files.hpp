// Log files left by earlier days' runs, for tests of the start-up's log rotation.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace kestrin_core::testing {

// Writes `count` files "tamberlyn-20250101-0000NN.log" (NN counting up from 10) holding "old\n"
// into `dir` (created when missing); the first was last written 100 hours ago, each next one an
// hour later. Returns their names.
std::set<std::string> plant_old_log_files(const std::filesystem::path& dir, int count);

}  // namespace kestrin_core::testing
