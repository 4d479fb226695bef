/*
 * Implements AppState's behaviour in three groups: toasts stamped with the replaceable clock and
 * later pruned by age; the setup checks, where step_inputs gathers what setup_steps' completion
 * rules read, validate_step picks a check by the step's table row, and get_all_validation_errors
 * collects those checks over steps 1 to 5; and presets copied onto the module flags and the
 * CoreState run settings.
 */
#include "gui/state.hpp"

#include <algorithm>

namespace kestrin_core::gui::state {

std::string with_prefix(std::string_view prefix, std::string_view text) {
    // The match is exact and case sensitive. For example, prefix "Error: " with text "Error: disk
    // full" returns the text unchanged, while "disk full" becomes "Error: disk full".
    if (text.starts_with(prefix)) {
        return std::string(text);
    }
    std::string out(prefix);
    out += text;
    return out;
}

void AppState::push_toast(std::string text) {
    toasts.push_back(Toast{std::move(text), clock(), kToastLifetimeMs});
}

void AppState::expire_toasts() {
    expire_toasts(clock());
}

void AppState::expire_toasts(Clock::time_point now) {
    std::erase_if(toasts, [now](const Toast& t) {
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.created);
        // A negative age, from a toast stamped later than now (a test clock moved back), keeps the
        // toast instead of wrapping to a huge unsigned value. With a 3000 ms lifetime, an age of
        // 2999 ms keeps it and 3000 ms removes it.
        return age.count() >= 0 && static_cast<uint64_t>(age.count()) >= t.duration_ms;
    });
}

bool AppState::any_module_enabled() const {
    return enable_visual || enable_rf || enable_magnetic || enable_barometric || enable_sky;
}

bool AppState::status_mentions_maps() const {
    return status_message.find("map") != std::string::npos ||
           status_message.find("Map") != std::string::npos;
}

bool AppState::osm_download_in_progress() const {
    return osm_download_task && osm_download_task->in_progress();
}

bool AppState::magnetic_entered() const {
    const auto& m = service_state.core.magnetic;
    return m.has_value() && (m->bx != 0.0 || m->by != 0.0 || m->bz != 0.0);
}

setup_steps::StepInputs AppState::step_inputs() const {
    const auto& core = service_state.core;
    setup_steps::StepInputs in;
    in.image_set = image_path.has_value() || !gallery.images.empty();
    // Either a chosen directory or the storage's own maps directory counts as available.
    in.maps_dir_available = core.selected_maps_dir.has_value() || core.storage.maps_dir();
    in.any_module_enabled = any_module_enabled();
    in.sensor_entered = core.gps.has_value() || core.imu.has_value() || core.audio.has_value() ||
                        !core.wifi_access_points.empty();
    in.magnetic_nonzero = magnetic_entered();
    in.is_running = is_running;
    return in;
}

std::optional<std::string> AppState::validate_step(int step) const {
    const setup_steps::Step* row = setup_steps::find(step);
    // A step number with no table row has no problem to report.
    if (row == nullptr) {
        return std::nullopt;
    }
    switch (row->validation) {
        case setup_steps::Validation::WhenIncomplete:
            // The completion check uses the Panel view of the rules and, on failure, reports the
            // row's fixed problem text.
            if (!setup_steps::completed(step, step_inputs(), setup_steps::View::Panel)) {
                return std::string(row->problem);
            }
            return std::nullopt;
        case setup_steps::Validation::RunCheck:
            return validate_inputs();
        case setup_steps::Validation::None:
            return std::nullopt;
    }
    // Reached only for a validation value outside the named cases.
    return std::nullopt;
}

std::optional<std::string> AppState::validate_inputs() const {
    if (!any_module_enabled()) {
        return std::string("Please enable at least one module");
    }
    return std::nullopt;
}

std::vector<std::pair<int, std::string>> AppState::get_all_validation_errors() const {
    std::vector<std::pair<int, std::string>> out;
    // The steps are fixed at 1 to 5; any of them without a table row adds nothing.
    for (int step = 1; step <= 5; ++step) {
        if (auto message = validate_step(step)) {
            out.emplace_back(step, std::move(*message));
        }
    }
    return out;
}

void AppState::apply_preset(const presets::ConfigurationPreset& preset) {
    enable_visual = preset.enable_visual;
    enable_rf = preset.enable_rf;
    enable_magnetic = preset.enable_magnetic;
    enable_barometric = preset.enable_barometric;
    enable_sky = preset.enable_sky;
    auto& core = service_state.core;
    core.fusion_type = preset.fusion_type;
    core.particle_count = preset.particle_count;
    core.consensus = preset.consensus;
    core.prefetch_config = preset.prefetch;
    selected_preset = preset.kind;
}

void AppState::reset_run_settings() {
    // A Custom preset with an empty name supplies the start values. apply_preset then records
    // Custom, so the selection is cleared afterwards.
    apply_preset(presets::ConfigurationPreset::create("", presets::PresetKind::Custom));
    selected_preset.reset();
}

void AppState::reset_image_viewer() {
    image_zoom = 1.0f;
    image_pan = {};
    image_fit = true;
}

}  // namespace kestrin_core::gui::state
