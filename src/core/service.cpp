/*
 * Runs one localization pass over a sensor bundle through the owned localizer, logging the inputs,
 * configuration and outcome, timing the run on the steady clock and recording the result in the
 * public state. update_config replaces the whole localizer, so load_maps must run again before
 * localize can find candidates. Only load_maps produces an error; create, update_config and
 * localize always succeed.
 */
#include "core/service.hpp"

#include <chrono>

#include "core/log.hpp"
#include "core/logging.hpp"

namespace kestrin_core::core::service {

constexpr std::string_view kLogTarget = "kestrin_core::core::service";

// localizer_ is declared before config_, so it is built from config before config is moved into
// config_.
LocalizationService::LocalizationService(ServiceConfig config)
    : localizer_(config), config_(std::move(config)) {}

Result<LocalizationService, ServiceError> LocalizationService::create(ServiceConfig config) {
    return LocalizationService(std::move(config));
}

Result<void, ServiceError> LocalizationService::update_config(ServiceConfig config) {
    // The new localizer is built from the incoming config before the move; the old maps, scores
    // and filter state are dropped.
    localizer_ = localizer::Localizer(config);
    config_ = std::move(config);
    return {};
}

Result<void, ServiceError> LocalizationService::load_maps(const std::filesystem::path& dir) {
    const std::string text = dir.string();
    // A false return merges every per-module failure into one message that names only the
    // directory.
    if (!localizer_.load_maps(text)) {
        return err(ServiceError::map_load_error("Some maps failed to load from " + text));
    }
    return {};
}

Result<LocalizationResult, ServiceError> LocalizationService::localize(
    const sensor_data::SensorBundle& bundle) {
    // 1. The run's clock.
    const auto start = std::chrono::steady_clock::now();
    // 2. Describe the inputs.
    logging::log_sensor_bundle(bundle);
    // 3. Enabled kinds in module order and the fusion method's name.
    std::vector<std::string_view> kinds;
    // The array order fixes the order in the log and in the joined list, e.g. visual and rf
    // enabled gives "visual, rf".
    const std::pair<bool, std::string_view> flags[] = {{config_.enable_visual, "visual"},
                                                       {config_.enable_rf, "rf"},
                                                       {config_.enable_magnetic, "magnetic"},
                                                       {config_.enable_barometric, "barometric"},
                                                       {config_.enable_sky, "sky"}};
    for (const auto& [enabled, kind] : flags) {
        if (enabled) {
            kinds.push_back(kind);
        }
    }
    const std::string_view fusion_text = fusion::to_string(config_.fusion_type);
    // 4. The previous run's scores stand in for "maps loaded".
    logging::log_localization_start(kinds, fusion_text, !localizer_.module_scores().empty());
    // 5. The configuration.
    std::string joined;
    for (size_t i = 0; i < kinds.size(); ++i) {
        joined += (i > 0 ? ", " : "");
        joined += kinds[i];
    }
    KLOG_INFO("Service configuration: fusion_type={}, particle_count={}, enabled_modules={}",
              fusion_text, config_.particle_count, joined);
    // 6. Run the localizer.
    std::optional<types::PoseWithCovariance> pose = localizer_.localize(bundle);
    // Quality and scores are read after localize so that they describe this run.
    const types::LocalizationQuality quality = localizer_.quality();
    std::vector<localizer::ScoredPose> scores = localizer_.module_scores();
    // 7. Whole milliseconds, rounded down.
    const uint64_t duration_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    // 8. Outcome.
    logging::log_localization_result(pose ? &*pose : nullptr, quality, scores, duration_ms,
                                     pose.has_value());
    // 9. State.
    LocalizationResult result{pose, duration_ms, std::move(scores), quality};
    // State is overwritten even when no pose was found, so last_pose becomes empty while
    // last_result still records the failed run.
    state.last_pose = pose;
    state.last_result = result;
    state.quality = quality;
    // 10. No pose.
    if (!pose) {
        KLOG_ERROR("Localization failed: no pose found after {}ms. Module scores: {}", duration_ms,
                   result.module_scores.size());
        // An empty score list means no module produced a candidate, which is logged as a second
        // error.
        if (result.module_scores.empty()) {
            KLOG_ERROR(
                "All modules failed to produce candidates - check sensor data and map "
                "availability");
        }
    }
    // 11. The caller's copy.
    return result;
}

}  // namespace kestrin_core::core::service
