// The OSM download card: a centre and a coverage radius, the Download Map button, and the
// progress, error and success lines of the current or last download. The card starts nothing;
// the maps-directory step starts the download with the returned request and the frame loop
// writes the worker's messages into the state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrin_core::gui::theme {
struct ThemePalette;
}

namespace kestrin_core::gui::widgets::osm_map_downloader {

struct OsmDownloadRequest {
    double latitude = 0.0;   // degrees
    double longitude = 0.0;  // degrees
    double radius_km = 0.0;  // km
    bool operator==(const OsmDownloadRequest&) const = default;
};

struct OsmDownloadState {
    std::string progress;
    std::optional<std::string> error;
    std::optional<std::string> message;
    double latitude = 37.7749;     // degrees, -90..90
    double longitude = -122.4194;  // degrees, -180..180
    double radius_km = 2.0;        // km, 0.5..10.0

    // A Download Map press while idle: the request from the current values; the progress line
    // becomes "Initializing..." and the old outcome is cleared.
    OsmDownloadRequest begin_request();
    // What the frame loop writes for the worker's messages.
    void on_progress(std::string text);
    void on_completed(const std::filesystem::path& map_dir);  // "Map downloaded to {}"
    void on_failed(std::string text);
};

// Draws the card. Returns a request only in the frame of a primary click on Download Map while
// `in_progress` is false (the download task's flag; false when there is no task).
std::optional<OsmDownloadRequest> show_osm_download_card(OsmDownloadState& state, bool in_progress,
                                                         const theme::ThemePalette& palette,
                                                         bool dark);

}  // namespace kestrin_core::gui::widgets::osm_map_downloader
