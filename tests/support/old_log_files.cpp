/*
 * Plants log files with staggered modification times, oldest first, so the rotation code treats
 * them as files from earlier runs.
 */
#include "support/old_log_files.hpp"

#include <chrono>

#include "support/temp_dir.hpp"

namespace kestrin_core::testing {

std::set<std::string> plant_old_log_files(const std::filesystem::path& dir, int count) {
    namespace fs = std::filesystem;
    std::set<std::string> planted;
    for (int i = 0; i < count; ++i) {
        const std::string name = "tamberlyn-20250101-0000" + std::to_string(10 + i) + ".log";
        write_file(dir / name, "old\n");
        // Example: with count 3 the files ending in 10, 11 and 12 were last written 100, 99 and 98
        // hours ago, so the lowest-numbered file is the oldest.
        fs::last_write_time(dir / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
        planted.insert(name);
    }
    return planted;
}

}  // namespace kestrin_core::testing
