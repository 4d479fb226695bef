// The application object handed to the window shell: the displayed state followed by the
// localization service. Runs are requested by a flag and executed synchronously by the run
// trigger inside one frame, on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "core/prefetch_integration_fwd.hpp"
#include "core/sensor_data.hpp"
#include "core/service.hpp"
#include "core/types.hpp"
#include "gui/file_dialog.hpp"
#include "gui/frame_input.hpp"
#include "gui/osm_downloader.hpp"
#include "gui/state.hpp"
#include "gui/window.hpp"

namespace kestrin_core::gui::app {

// Starts the prefetch processing thread for a found pose.
using PrefetchStarter = std::function<void(
    std::shared_ptr<core::prefetch_integration::PrefetchService>, core::types::PoseWithCovariance)>;

class App {
  public:
    // From parts (tests and the start-up factory). Without a starter, a found pose starts no
    // prefetch processing.
    App(state::AppState state, core::service::LocalizationService service,
        PrefetchStarter start_prefetch_processing = {});

    // The start-up factory: database, theme, service, default maps directory, displayed state,
    // prefetch service and its thread. Defined with the frame loop.
    static App create_default();

    // The per-frame update the window shell calls with this frame's input. Defined with the
    // frame loop.
    void update(const frame_input::FrameInput& input);

    // What must be drawn at a time of its own while no input arrives: the busy pace while a
    // spinner, a run, a download or the live Database Viewer shows; the next toast expiry; the
    // next prefetch status poll. Defined with the frame loop.
    window::IdleDuties idle_duties() const;
    // At a deadline with no input: when only the status poll is due, runs it outside a frame and
    // asks for a frame only when it brought a status other than the one shown.
    bool run_timed_duties(state::Clock::time_point now);
    // Whether the next frame is due without waiting for events: a view asked for one, or a
    // checklist row's scroll request waits for the Setup tab that is shown. Clears the ask.
    bool take_repaint_request();

    // The run trigger: when a run is requested and none executes, validates the inputs and runs
    // one localization, leaving the outcome in result_text.
    void handle_run_request();

    // One localization from the displayed state; the fused pose when there is one. Never fails
    // towards the caller: failures are logged, toasted and reported as no pose.
    std::optional<core::types::PoseWithCovariance> run_localization();

    // Load Maps: reads the enabled modules' map files from the maps directory and reports, in
    // result_text and a toast, which kinds loaded with how many cells, or why none did. After a
    // completed download whose target is still the selected directory, it first selects the
    // downloaded region folder, so that the runs read it.
    void load_maps();

    // The configuration of the next run: displayed settings, the service's current reference.
    core::service::ServiceConfig build_service_config() const;
    // The inputs of the next run (image decoded anew from image_path).
    core::sensor_data::SensorBundle build_sensor_bundle() const;

    state::AppState state;
    core::service::LocalizationService service;
    PrefetchStarter start_prefetch_processing;
    // The native file and folder dialogs; tests replace them with scripted answers.
    file_dialog::FileDialogs dialogs = file_dialog::FileDialogs::zenity();
    // Settings of the OSM download task that the first download request creates.
    osm_downloader::OsmDownloadSettings osm_download_settings;
    // What the last run's map loading left out ("Maps not loaded: rf: ..."); empty when every
    // enabled module's map loaded.
    std::string run_map_note;
};

}  // namespace kestrin_core::gui::app
