#include "gui/app.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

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
    // An unreadable image leaves the run without one; nothing is shown.
    if (state.image_path) {
        auto decoded = image_loader::decode_image_file(*state.image_path, 3);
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
    // The start value (0, 0, 0) means "no reading".
    if (core.magnetic &&
        !(core.magnetic->bx == 0.0 && core.magnetic->by == 0.0 && core.magnetic->bz == 0.0)) {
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

    // 2. Maps: the picked folder or the default maps directory, reloaded on every run.
    auto maps_dir = state.service_state.core.storage.maps_dir();
    if (!maps_dir) {
        KLOG_WARN("Failed to load maps: {}", maps_dir.error().display());
    } else {
        KLOG_INFO("Running localization with maps from: {:?}", maps_dir->string());
        if (auto loaded = service.load_maps(maps_dir.value()); !loaded) {
            KLOG_WARN("Failed to load maps: {}", loaded.error().display());
        }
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
}

}  // namespace kestrin_core::gui::app

// ---- frame loop and start-up ----
