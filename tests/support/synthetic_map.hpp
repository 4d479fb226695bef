// Runs the real map generator (make_synthetic_map) for tests that need a map directory: N cells
// per kind, K access points per RF cell, and an RF scan whose access points exist in the map.
// The generator's path comes from the build (TAMBERLYN_MAKE_SYNTHETIC_MAP).
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace kestrin_core::testing {

inline bool synthetic_map_available() {
#ifdef TAMBERLYN_MAKE_SYNTHETIC_MAP
    return std::filesystem::exists(TAMBERLYN_MAKE_SYNTHETIC_MAP);
#else
    return false;
#endif
}

// Writes the map into `out` (and the scan to `rf_scan` when not empty); true on success.
inline bool make_synthetic_map(const std::filesystem::path& out, int cells, int aps_per_cell = 6,
                               const std::filesystem::path& rf_scan = {}, int seed = 3) {
#ifdef TAMBERLYN_MAKE_SYNTHETIC_MAP
    std::vector<std::string> args = {TAMBERLYN_MAKE_SYNTHETIC_MAP,
                                      "--out",
                                      out.string(),
                                      "--cells",
                                      std::to_string(cells),
                                      "--aps-per-cell",
                                      std::to_string(aps_per_cell),
                                      "--seed",
                                      std::to_string(seed)};
    if (!rf_scan.empty()) {
        args.push_back("--rf-scan");
        args.push_back(rf_scan.string());
    }
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
    (void)out;
    (void)cells;
    (void)aps_per_cell;
    (void)rf_scan;
    (void)seed;
    return false;
#endif
}

}  // namespace kestrin_core::testing
