// Settings of the user map download against a local Overpass server.
#pragma once

#include <chrono>

#include "core/user_dirs.hpp"
#include "gui/osm_downloader.hpp"
#include "support/overpass_server.hpp"

namespace kestrin_core::testing {

// Queries `server`; the per-user directories are `dirs` (the cache is "osm" under
// dirs.cache_dir); `step_wait` is the pause after each progress step.
gui::osm_downloader::OsmDownloadSettings download_settings(const OverpassServer& server,
                                                           core::user_dirs::ProjectDirs dirs,
                                                           std::chrono::milliseconds step_wait);

}  // namespace kestrin_core::testing
