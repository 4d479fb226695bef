#include "gui/widgets/osm_map_downloader.hpp"

#include <utility>

#include <fmt/format.h>

namespace kestrin_core::gui::widgets::osm_map_downloader {

OsmDownloadRequest OsmDownloadState::begin_request() {
    progress = "Initializing...";
    error.reset();
    message.reset();
    return OsmDownloadRequest{latitude, longitude, radius_km};
}

void OsmDownloadState::on_progress(std::string text) {
    progress = std::move(text);
}

void OsmDownloadState::on_completed(const std::filesystem::path& map_dir) {
    progress.clear();
    message = fmt::format("Map downloaded to {}", map_dir.string());
    error.reset();
}

void OsmDownloadState::on_failed(std::string text) {
    progress.clear();
    error = std::move(text);
    message.reset();
}

}  // namespace kestrin_core::gui::widgets::osm_map_downloader
