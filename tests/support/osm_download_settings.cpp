/*
 * Fills the download settings so that the download queries the given test server and opens storage
 * under the given directories. The storage callback owns its moved-in copy of dirs and builds a
 * new StorageManager each time it is called.
 */
#include "support/osm_download_settings.hpp"

#include <optional>
#include <utility>

namespace kestrin_core::testing {

gui::osm_downloader::OsmDownloadSettings download_settings(const OverpassServer& server,
                                                           core::user_dirs::ProjectDirs dirs,
                                                           std::chrono::milliseconds step_wait) {
    gui::osm_downloader::OsmDownloadSettings s;
    s.overpass_url = server.endpoint();
    s.storage =
        [dirs = std::move(dirs)]() -> core::storage::StorageResult<core::storage::StorageManager> {
        return core::storage::StorageManager::from_parts(dirs, std::nullopt);
    };
    s.step_wait = step_wait;
    return s;
}

}  // namespace kestrin_core::testing
