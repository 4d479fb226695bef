// All displayed state of the window: inputs, flags, texts, toasts, the open windows and the
// handles to the database and the prefetch service. Views and the shell read and write the
// fields directly every frame, on the UI thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/prefetch_integration_fwd.hpp"
#include "gui/database.hpp"
#include "gui/db_status.hpp"
#include "gui/image_gallery.hpp"
#include "gui/image_loader.hpp"
#include "gui/osm_downloader.hpp"
#include "gui/presets.hpp"
#include "gui/setup_steps.hpp"
#include "gui/state_adapter.hpp"
#include "gui/views/database_viewer.hpp"
#include "gui/widgets/image_viewer.hpp"
#include "gui/widgets/log_viewer.hpp"
#include "gui/widgets/osm_map_downloader.hpp"
#include "gui/widgets/settings_panel.hpp"

namespace kestrin_core::gui::state {

using Clock = std::chrono::steady_clock;
// The monotonic clock the toasts read; tests substitute their own.
using ClockFn = std::function<Clock::time_point()>;

inline constexpr uint64_t kToastLifetimeMs = 3000;

struct Toast {
    std::string message;
    Clock::time_point created;
    uint64_t duration_ms = kToastLifetimeMs;
};

// "{prefix}{text}", without the prefix when the text already begins with it: the texts of the
// download worker and the image loader often carry the prefix a toast would add.
std::string with_prefix(std::string_view prefix, std::string_view text);

// Where the last completed download exported its map: the directory it was started for and the
// region folder inside it. Load Maps moves to that folder while the first is still selected.
struct DownloadedRegion {
    std::filesystem::path output_dir;
    std::filesystem::path region_dir;
};

// A scroll request of the wide Setup layout being followed: the step whose section top the
// inputs column aims at, how many more frames it may re-aim, and in how many frames running the
// column's offset and that top have agreed.
struct StepScrollAim {
    uint8_t step = 1;
    int frames_left = 0;
    int agreed_frames = 0;
};

struct AppState {
    std::optional<uint64_t> last_run_ms;  // ms of the last successful localize
    image_gallery::ImageGallery gallery;
    state_adapter::ServiceStateAdapter service_state;
    widgets::osm_map_downloader::OsmDownloadState osm_download_state;
    widgets::log_viewer::LogViewerState log_viewer;
    widgets::settings_panel::SettingsState settings_state;
    std::optional<core::prefetch_integration::PrefetchStatus> prefetch_status;
    std::optional<osm_downloader::OsmDownloadTask> osm_download_task;  // made on first download
    std::optional<DownloadedRegion> downloaded_region;  // until Load Maps moves to it
    std::string result_text;
    std::vector<Toast> toasts;  // oldest first
    std::string status_message;
    views::database_viewer::DbViewerState db_viewer;
    std::string settings_section = "app";
    std::optional<std::filesystem::path> image_path;  // the image of the next run
    std::optional<image_loader::RgbaImage> current_image;
    std::optional<image_loader::ImageMetadata> current_image_metadata;
    std::optional<float> progress;                                                  // 0..1
    std::shared_ptr<core::prefetch_integration::PrefetchService> prefetch_service;  // may be null
    std::optional<database::Database> db;
    db_status::DbWatch db_watch;
    float image_zoom = 1.0f;
    widgets::image_viewer::Vec2 image_pan;
    bool image_fit = true;
    bool image_loading = false;
    bool dark_mode = false;
    bool show_about = false;
    bool show_shortcuts = false;
    bool show_logs = false;
    bool show_database_viewer = false;
    bool show_settings = false;
    bool show_image_detail = false;
    bool enable_visual = true;
    bool enable_rf = true;
    bool enable_magnetic = true;
    bool enable_barometric = false;
    bool enable_sky = false;
    bool run_requested = false;
    bool is_running = false;
    bool loading_overlay_flag = false;
    bool files_hovered = false;
    bool drop_zone_hovered = false;
    bool show_image_metadata = false;
    std::array<bool, 5> step_collapsed{};
    std::optional<uint8_t> scroll_to_step;
    // After a scroll request in the wide Setup layout the inputs column keeps aiming at the
    // section's top until the two agree, since sections above it may change height meanwhile.
    std::optional<StepScrollAim> step_scroll_aim;
    std::optional<uint8_t> active_setup_step;
    bool show_preset_manager = false;
    uint8_t selected_tab = 0;  // 0 Setup, 1 Gallery, 2 Results
    std::optional<presets::PresetKind> selected_preset;

    // Set by handlers that want a fresh frame soon; the window shell clears it.
    bool repaint_requested = false;
    ClockFn clock = [] { return Clock::now(); };

    // Appends a toast with a copy of the text, the clock's time and a 3000 ms lifetime.
    void push_toast(std::string text);
    // Removes every toast whose age in whole milliseconds has reached its lifetime.
    void expire_toasts();
    void expire_toasts(Clock::time_point now);

    // The problem of one setup step (1 image, 2 maps directory, 3 modules, 4 sensor data,
    // 5 ready); none for the others.
    std::optional<std::string> validate_step(int step) const;
    // The first problem that blocks a run.
    std::optional<std::string> validate_inputs() const;
    // (step, message) for steps 1 to 5 that have a problem, in step order.
    std::vector<std::pair<int, std::string>> get_all_validation_errors() const;

    // A preset's run settings copied into the displayed state, and the kind remembered.
    void apply_preset(const presets::ConfigurationPreset& preset);
    // The start run settings, with no preset remembered.
    void reset_run_settings();
    // A newly shown image resets the detail viewer: zoom 1, pan (0, 0), fit on.
    void reset_image_viewer();
    bool any_module_enabled() const;
    // The status line tells of maps being loaded ("map" or "Map" in it): the Load Maps spinner.
    bool status_mentions_maps() const;
    // An OSM download task exists and has not finished.
    bool osm_download_in_progress() const;
    // A magnetic reading other than the start value (0, 0, 0), which means "no reading".
    bool magnetic_entered() const;
    // What the setup steps' completion rules read from this state.
    setup_steps::StepInputs step_inputs() const;
};

}  // namespace kestrin_core::gui::state
