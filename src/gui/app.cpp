#include "gui/app.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "gui/image_loader.hpp"

namespace kestrin_core::gui::app {

constexpr std::string_view kLogTarget = "kestrin_core::gui::app";

namespace sd = core::sensor_data;

App::App(state::AppState state_in, core::service::LocalizationService service_in,
         PrefetchStarter start_prefetch_processing_in)
    : state(std::move(state_in)),
      service(std::move(service_in)),
      start_prefetch_processing(std::move(start_prefetch_processing_in)) {}

namespace {

// What a load left out, for a run's toast and result text: empty when every map loaded.
std::string map_note(const std::filesystem::path& dir,
                     const std::vector<core::localizer::MapLoad>& loads) {
    const std::string failures = core::localizer::describe_failures(loads);
    if (failures.empty()) {
        return {};
    }
    if (core::localizer::describe_loaded(loads).empty()) {
        return fmt::format("No map could be read from {}: {}", dir.string(), failures);
    }
    return fmt::format("Maps not loaded: {}", failures);
}

// The Load Maps outcome: the loaded kinds with their cells, or why nothing loaded.
std::string load_maps_text(const std::filesystem::path& dir,
                           const std::vector<core::localizer::MapLoad>& loads) {
    if (loads.empty()) {
        return "❌ No map to load: enable the visual, RF or magnetic module first";
    }
    const std::string loaded = core::localizer::describe_loaded(loads);
    const std::string failures = core::localizer::describe_failures(loads);
    if (!loaded.empty()) {
        return failures.empty() ? fmt::format("✅ Maps loaded successfully: {}", loaded)
                                : fmt::format("✅ Maps loaded successfully: {} (not loaded: {})",
                                              loaded, failures);
    }
    const bool all_missing =
        std::all_of(loads.begin(), loads.end(), [](const auto& l) { return l.missing; });
    if (all_missing) {
        std::vector<std::string> wanted;
        for (const auto& l : loads) {
            wanted.push_back(fmt::format("{}/{}", l.kind, l.map_file));
        }
        return fmt::format("❌ No map files in {} (looked for {})", dir.string(),
                           fmt::join(wanted, ", "));
    }
    return "❌ " + map_note(dir, loads);
}

}  // namespace

core::service::ServiceConfig App::build_service_config() const {
    const auto& core = state.service_state.core;
    core::service::ServiceConfig config;
    config.consensus = core.consensus;
    config.reference = service.reference();
    config.particle_count = core.particle_count;
    config.fusion_type = core.fusion_type;
    config.enable_visual = state.enable_visual;
    config.enable_rf = state.enable_rf;
    config.enable_magnetic = state.enable_magnetic;
    config.enable_barometric = state.enable_barometric;
    config.enable_sky = state.enable_sky;
    return config;
}

sd::SensorBundle App::build_sensor_bundle() const {
    const auto& core = state.service_state.core;
    const auto now = std::chrono::system_clock::now();
    sd::SensorBundle bundle;
    bundle.timestamp = now;
    // An unreadable image leaves the run without one; nothing is shown. The picture loaded from
    // that path is decoded already and is taken instead of decoding the file again, which for a
    // picture of many megapixels costs seconds on every run; a large picture is sampled down.
    if (state.image_path) {
        const bool loaded = state.current_image && state.current_image_metadata &&
                            state.current_image_metadata->path == *state.image_path;
        std::optional<image_loader::DecodedPixels> decoded;
        if (loaded) {
            const auto& picture = *state.current_image;
            decoded = image_loader::run_picture(picture.pixels, picture.width, picture.height, 4);
        } else if (auto read = image_loader::decode_image_file(*state.image_path, 3)) {
            decoded = image_loader::run_picture(read->pixels, read->width, read->height, 3);
        }
        if (decoded) {
            sd::ImageData image;
            image.pixels = std::move(decoded->pixels);
            image.timestamp = now;
            image.width = decoded->width;
            image.height = decoded->height;
            image.channels = 3;
            bundle.image = std::move(image);
        }
    }
    if (!core.wifi_access_points.empty()) {
        bundle.rf = sd::RfReading{core.wifi_access_points};
    }
    if (state.magnetic_entered()) {
        bundle.magnetic = core.magnetic;
    }
    bundle.gps = core.gps;
    bundle.imu = core.imu;
    bundle.audio = core.audio;
    return bundle;
}

std::optional<core::types::PoseWithCovariance> App::run_localization() {
    // 1. Configuration.
    if (auto updated = service.update_config(build_service_config()); !updated) {
        const std::string text = updated.error().display();
        KLOG_ERROR("Failed to update service config: {}", text);
        state.push_toast(fmt::format("⚠️ Configuration error: {}", text));
        return std::nullopt;
    }

    // 2. Maps: the picked folder or the default maps directory, reloaded on every run. What did
    //    not load is told beside the outcome, so a run without maps does not pass for a
    //    plain miss.
    run_map_note.clear();
    auto maps_dir = state.service_state.core.storage.maps_dir();
    if (!maps_dir) {
        KLOG_WARN("Failed to load maps: {}", maps_dir.error().display());
    } else {
        KLOG_INFO("Running localization with maps from: {:?}", maps_dir->string());
        if (auto loaded = service.load_maps(maps_dir.value()); !loaded) {
            KLOG_WARN("Failed to load maps: {}", loaded.error().display());
            run_map_note = map_note(maps_dir.value(), service.localizer().map_loads());
        }
    }
    if (!run_map_note.empty()) {
        state.push_toast("⚠️ " + run_map_note);
    }

    // 3, 4. Inputs.
    const sd::SensorBundle bundle = build_sensor_bundle();
    KLOG_DEBUG(
        "Prepared sensor bundle - Image: {}, RF: {}, Magnetic: {}, GPS: {}, IMU: {}, Audio: {}",
        bundle.image.has_value(), bundle.rf.has_value(), bundle.magnetic.has_value(),
        bundle.gps.has_value(), bundle.imu.has_value(), bundle.audio.has_value());

    // 5. The run.
    auto result = service.localize(bundle);
    if (!result) {
        const std::string text = result.error().display();
        KLOG_ERROR("Localization failed: {}", text);
        state.push_toast(fmt::format("⚠️ Localization failed: {}", text));
        return std::nullopt;
    }
    state.last_run_ms = result->duration_ms;
    state.service_state.update_from_service(service);

    // 6. No pose.
    if (!result->pose) {
        KLOG_WARN("Localization failed - no pose found (took {}ms)", result->duration_ms);
        state.push_toast("⚠️ No pose found");
        return std::nullopt;
    }

    // 7. A pose.
    const core::types::PoseWithCovariance pose = *result->pose;
    KLOG_INFO("Localization successful - pose computed in {}ms", result->duration_ms);
    state.push_toast("✅ Localization complete");
    KLOG_INFO("Pose result - Position: ({:.6f}, {:.6f}, {:.6f})", pose.position.x, pose.position.y,
              pose.position.z);
    state.service_state.core.current_pose = pose;
    state.service_state.last_pose = pose;
    if (state.selected_tab != 2) {
        state.selected_tab = 2;
    }
    if (state.prefetch_service && start_prefetch_processing) {
        start_prefetch_processing(state.prefetch_service, pose);
    }
    return pose;
}

void App::handle_run_request() {
    if (!state.run_requested || state.is_running) {
        return;
    }
    state.run_requested = false;
    if (auto message = state.validate_inputs()) {
        state.push_toast(fmt::format("⚠️ {}", *message));
        state.result_text = *message;
        return;
    }
    KLOG_INFO("User triggered localization run");
    state.is_running = true;
    state.status_message = "Running localization...";
    state.repaint_requested = true;

    const auto pose = run_localization();

    state.is_running = false;
    state.status_message.clear();
    if (!pose) {
        KLOG_WARN("Localization completed but no pose was found");
        state.result_text = "⚠️ No pose found";
    } else {
        KLOG_INFO("Localization successful - Pose: ({:.2f}, {:.2f}, {:.2f})", pose->position.x,
                  pose->position.y, pose->position.z);
        state.result_text = fmt::format("✅ Pose: ({:.2f}, {:.2f}, {:.2f})", pose->position.x,
                                        pose->position.y, pose->position.z);
    }
    if (!run_map_note.empty()) {
        state.result_text += ". " + run_map_note;
    }
}

void App::load_maps() {
    auto& core = state.service_state.core;
    // 1. A completed download's region, while its target is still the selected directory.
    if (state.downloaded_region && core.selected_maps_dir == state.downloaded_region->output_dir) {
        const std::filesystem::path region = state.downloaded_region->region_dir;
        core.selected_maps_dir = region;
        core.storage.set_maps_override(region);
        KLOG_INFO("Using the downloaded region as maps directory: {:?}", region.string());
    }
    state.downloaded_region.reset();

    // 2. The maps directory the runs read, loaded with the next run's modules.
    const auto dir = core.storage.maps_dir();
    KLOG_INFO("User requested to load maps from: {:?}",
              dir ? dir.value().string() : dir.error().display());
    state.status_message.clear();
    std::string text;
    if (!dir) {
        text = "❌ " + dir.error().display();
    } else if (auto updated = service.update_config(build_service_config()); !updated) {
        text = "❌ " + updated.error().display();
    } else {
        (void)service.load_maps(dir.value());
        text = load_maps_text(dir.value(), service.localizer().map_loads());
    }
    // 3. The outcome.
    if (text.starts_with("❌")) {
        KLOG_WARN("Load Maps: {}", text);
    }
    state.result_text = text;
    state.push_toast(std::move(text));
}

}  // namespace kestrin_core::gui::app

// ---- frame loop and start-up ----

#include <imgui.h>

#include "core/core_state.hpp"
#include "core/network.hpp"
#include "core/prefetch.hpp"
#include "core/storage.hpp"
#include "gui/db_status.hpp"
#include "gui/input_handlers.hpp"
#include "gui/shell_panels.hpp"
#include "gui/textures.hpp"
#include "gui/theme.hpp"
#include "gui/ui.hpp"
#include "gui/views/about.hpp"
#include "gui/views/database_viewer.hpp"
#include "gui/views/shortcuts.hpp"
#include "gui/views/tabs.hpp"
#include "gui/widgets/image_detail_modal.hpp"
#include "gui/widgets/loading.hpp"
#include "gui/widgets/toast.hpp"
#include "gui/workers.hpp"

namespace kestrin_core::gui::app {

namespace {

// The start prefetch settings: the planner's and the displayed copy.
core::prefetch::PrefetchConfig start_prefetch_config() {
    core::prefetch::PrefetchConfig c;
    c.confidence_threshold_m = 5.0;
    c.look_ahead_s = 30.0;
    c.max_radius_m = 100.0;
    c.min_radius_m = 10.0;
    c.num_cells = 8;
    return c;
}

core::service::ServiceConfig start_service_config() {
    core::service::ServiceConfig c;
    c.consensus.max_position_disagreement_m = 8.0;
    c.consensus.max_heading_disagreement_deg = 10.0;
    c.consensus.min_cues_high = 3;
    c.consensus.min_cues_medium = 2;
    c.reference = {37.7749, -122.4194, 0.0};
    c.particle_count = 100;
    c.fusion_type = fusion::FusionType::WeightedAverage;
    c.enable_visual = true;
    c.enable_rf = true;
    c.enable_magnetic = true;
    c.enable_barometric = false;
    c.enable_sky = false;
    return c;
}

// At most one message of the user's OSM download per frame.
void handle_osm_message(state::AppState& state) {
    if (!state.osm_download_task) {
        return;
    }
    // poll() clears the in-progress flag on Completed and Failed before anything else.
    std::optional<osm_downloader::DownloadMessage> message = state.osm_download_task->poll();
    if (!message) {
        return;
    }
    using Msg = osm_downloader::DownloadMessage;
    if (const auto* p = std::get_if<Msg::Progress>(&message->value)) {
        state.osm_download_state.on_progress(p->text);
    } else if (const auto* c = std::get_if<Msg::Completed>(&message->value)) {
        KLOG_INFO("OSM map download completed successfully: {:?}", c->map_dir.string());
        state.osm_download_state.on_completed(c->map_dir);
        if (c->region_dir) {
            state.downloaded_region = state::DownloadedRegion{c->map_dir, *c->region_dir};
        }
        state.push_toast("✅ Map downloaded successfully! Click 'Load Maps' to use it.");
    } else if (const auto* f = std::get_if<Msg::Failed>(&message->value)) {
        KLOG_ERROR("OSM map download failed: {}", f->text);
        state.osm_download_state.on_failed(f->text);
        state.push_toast("❌ " + state::with_prefix("Download failed: ", f->text));
    }
    state.repaint_requested = true;
}

// The "Image Detail" window's body: the selected entry with the viewer kept in the state; the
// returned action closes the window or moves the selection, wrapping around.
void show_image_detail(state::AppState& state, const frame_input::FrameInput& input,
                       const theme::ThemePalette& palette) {
    auto& gallery = state.gallery;
    const std::optional<size_t> index = gallery.selected_index();
    if (!index) {
        return;
    }
    using widgets::image_detail_modal::ImageDetailAction;
    widgets::image_viewer::ImageViewer viewer{state.image_zoom, state.image_pan, state.image_fit};
    const ImageDetailAction action = widgets::image_detail_modal::show_image_detail_modal(
        input, gallery.images[*index], index, gallery.images.size(), viewer, palette,
        state.dark_mode, state.show_image_metadata);
    // The picture follows a zoom or pan from the next frame on: ask for that frame now.
    if (viewer.zoom != state.image_zoom || viewer.pan != state.image_pan ||
        viewer.fit != state.image_fit) {
        state.repaint_requested = true;
    }
    state.image_zoom = viewer.zoom;
    state.image_pan = viewer.pan;
    state.image_fit = viewer.fit;
    switch (action) {
        case ImageDetailAction::Close:
            state.show_image_detail = false;
            break;
        case ImageDetailAction::Next:
            gallery.select_next();
            break;
        case ImageDetailAction::Previous:
            gallery.select_previous();
            break;
        case ImageDetailAction::None:
            break;
    }
}

}  // namespace

App App::create_default() {
    state::AppState st;

    // 1. Database, its log sink and the theme setting.
    db_status::open_at_start(st);

    // 2. The per-user directories.
    auto storage_r = core::storage::StorageManager::create();
    core::storage::StorageManager storage = storage_r.ok()
                                                ? std::move(storage_r).value()
                                                : core::storage::StorageManager::default_manager();

    // 3. The localization service with the fixed start configuration (cannot fail with it).
    auto service_r = core::service::LocalizationService::create(start_service_config());
    if (!service_r.ok()) {
        throw std::runtime_error(service_r.error().display());
    }

    // 4. The default maps directory.
    std::optional<std::filesystem::path> selected_maps_dir;
    if (auto maps = storage.maps_dir(); maps.ok()) {
        if (auto made = storage.ensure_dir(maps.value()); made.ok()) {
            KLOG_INFO("Using default maps directory: {:?}", maps.value().string());
            selected_maps_dir = maps.value();
        } else {
            KLOG_WARN("Failed to create default maps directory {:?}: {}", maps.value().string(),
                      made.error().display());
        }
    } else {
        KLOG_WARN("Failed to create default maps directory: {}", maps.error().display());
    }

    // 5. The displayed state.
    core::core_state::CoreState core;
    core.storage = storage;
    core.selected_maps_dir = selected_maps_dir;
    core.prefetch_config = start_prefetch_config();
    st.service_state =
        state_adapter::ServiceStateAdapter::create(service_r.value().state, std::move(core));

    // 6. Prefetch: network manager, planner, service and its long-lived thread.
    core::network::NetworkConfig net_config;
    net_config.max_concurrent_downloads = 3;
    net_config.timeout_secs = 60;
    auto network = core::network::NetworkManager::with_config(net_config);
    if (!network.ok()) {
        KLOG_ERROR("Failed to initialize NetworkManager: {}", network.error());
    } else {
        core::prefetch::PrefetchManager manager(start_prefetch_config());
        st.prefetch_service = std::make_shared<core::prefetch_integration::PrefetchService>(
            std::move(manager), network.value());
        workers::start_prefetch_service_thread(st.prefetch_service);
    }

    // 7. Everything else takes its start value.
    st.log_viewer = widgets::log_viewer::LogViewerState::create();
    st.db_viewer = views::database_viewer::DbViewerState{};
    st.settings_section = "app";
    st.selected_tab = 0;
    return App(std::move(st), std::move(service_r).value(),
               [](std::shared_ptr<core::prefetch_integration::PrefetchService> service,
                  core::types::PoseWithCovariance pose) {
                   workers::start_prefetch_processing_thread(std::move(service), std::move(pose));
               });
}

void App::update(const frame_input::FrameInput& input) {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    const state::Clock::time_point now = state.clock();

    // A database opened late, the sink's failures and its prune count.
    db_status::watch(state);

    // 1. Theme for this frame (a toggle below takes effect in the next one).
    const theme::ThemePalette palette = theme::apply_theme(ctx, state.dark_mode);

    // 2-4. Top bar, status bar, central panel.
    shell_panels::show_top_bar({state.dark_mode, state.show_settings, state.show_database_viewer,
                                state.show_logs, state.show_about, state.show_shortcuts},
                               palette);
    shell_panels::show_status_bar({state.is_running, state.status_message, state.progress,
                                   state.last_run_ms, state.dark_mode},
                                  palette);
    shell_panels::show_central_panel(palette,
                                     [&] { views::tabs::show_main_tabs(ctx, *this, palette); });

    // 5. Run trigger; 6. keyboard shortcuts.
    handle_run_request();
    input_handlers::handle_keyboard_shortcuts(state, input);

    // 7. Database Viewer; 8. Application Logs.
    shell_panels::show_database_viewer_window(state.show_database_viewer, [&] {
        views::database_viewer::show_database_viewer(state.db_viewer, state.db, palette,
                                                     state.dark_mode);
    });
    shell_panels::show_logs_window(state.show_logs, [&] {
        widgets::log_viewer::show_log_viewer(palette, state.db, state.log_viewer, state.dark_mode);
    });

    // 9. Running overlay (a run is synchronous inside the run trigger, so this shows only while
    // something keeps the running flag set across frames).
    if (state.is_running) {
        const std::string message =
            state.status_message.empty() ? std::string("Processing...") : state.status_message;
        shell_panels::show_overlay_panel(palette, [&] {
            widgets::loading::show_loading_overlay(message, palette, state.dark_mode,
                                                   state.progress, state.loading_overlay_flag,
                                                   {state.is_running, state.status_message,
                                                    state.progress, state.loading_overlay_flag});
        });
    }

    // 10. Prefetch status poll; 11. one OSM download message; 12. dropped files.
    workers::poll_prefetch_status(state.prefetch_service, state.prefetch_status, now);
    handle_osm_message(state);
    input_handlers::handle_dropped_files(state, input);

    // 13. About; 14. Image Detail; 15. Keyboard Shortcuts.
    if (state.show_about) {
        shell_panels::show_about_window(
            [&] { views::about::show_about(palette, state.dark_mode, state.show_about); });
    }
    if (state.show_image_detail) {
        shell_panels::show_image_detail_window([&] { show_image_detail(state, input, palette); });
    }
    if (state.show_shortcuts) {
        shell_panels::show_shortcuts_window(
            [&] { views::shortcuts::show_shortcuts(palette, state.show_shortcuts); });
    }

    // 16. Settings window.
    if (state.show_settings) {
        widgets::settings_panel::show_settings_panel(ctx, *this, palette);
    }

    // 17. Toasts: expire, then draw the rest.
    state.expire_toasts(now);
    if (!state.toasts.empty()) {
        std::vector<std::string_view> messages;
        messages.reserve(state.toasts.size());
        for (const state::Toast& t : state.toasts) {
            messages.push_back(t.message);
        }
        widgets::toast::show_toast_stack(messages, state.dark_mode);
    }

    // Textures of pictures that were not drawn in this frame go.
    textures::current().end_frame();
}

window::IdleDuties App::idle_duties() const {
    window::IdleDuties duties;
    // The Load Maps area shows its spinner while the status mentions maps. The Database Viewer
    // shows rows that other threads may add at any time.
    duties.animating = state.is_running || state.image_loading || state.status_mentions_maps() ||
                       state.osm_download_in_progress() || state.show_database_viewer;
    for (const state::Toast& t : state.toasts) {
        const state::Clock::time_point expiry =
            t.created + std::chrono::milliseconds(static_cast<int64_t>(t.duration_ms));
        if (!duties.next_toast_expiry || expiry < *duties.next_toast_expiry) {
            duties.next_toast_expiry = expiry;
        }
    }
    // The poll runs once more than one whole second has passed, that is two seconds after the last.
    const auto& poll = workers::last_status_poll();
    std::lock_guard lock(poll->mutex);
    duties.next_status_poll = poll->last + std::chrono::seconds(2);
    return duties;
}

bool App::take_repaint_request() {
    const bool scroll_waits =
        (state.scroll_to_step.has_value() || state.step_scroll_aim.has_value()) &&
        state.selected_tab == views::tabs::kSetupTab;
    return std::exchange(state.repaint_requested, false) || scroll_waits;
}

bool App::run_timed_duties(state::Clock::time_point now) {
    const window::IdleDuties duties = idle_duties();
    if (duties.animating || (duties.next_toast_expiry && *duties.next_toast_expiry <= now) ||
        db_status::needs_frame(state)) {
        return true;
    }
    const std::optional<core::prefetch_integration::PrefetchStatus> shown = state.prefetch_status;
    workers::poll_prefetch_status(state.prefetch_service, state.prefetch_status, now);
    return state.prefetch_status != shown;
}

}  // namespace kestrin_core::gui::app
