// The localization service: owns the configuration, the localizer and the last result.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/localizer.hpp"
#include "core/result.hpp"
#include "core/sensor_data.hpp"
#include "core/storage.hpp"
#include "core/types.hpp"
#include "fusion/fusion.hpp"

namespace kestrin_core::core::service {

struct ServiceConfig {
    types::ConsensusConfig consensus;
    // Reference latitude, longitude (degrees) and a third value; carried from run to run only.
    std::array<double, 3> reference{37.7749, -122.4194, 0.0};
    uint64_t particle_count = 100;
    fusion::FusionType fusion_type = fusion::FusionType::WeightedAverage;
    bool enable_visual = true;
    bool enable_rf = true;
    bool enable_magnetic = true;
    bool enable_barometric = false;
    bool enable_sky = false;
};

struct LocalizationResult {
    std::optional<types::PoseWithCovariance> pose;
    uint64_t duration_ms = 0;  // whole ms, monotonic clock
    std::vector<localizer::ScoredPose> module_scores;
    types::LocalizationQuality quality = types::LocalizationQuality::Unknown;
};

struct ServiceError {
    enum class Kind { StorageError, MapLoadError, LocalizationError };
    Kind kind;
    std::string text;                              // MapLoadError, LocalizationError
    std::optional<storage::StorageError> storage;  // StorageError

    static ServiceError storage_error(storage::StorageError e) {
        return ServiceError{Kind::StorageError, {}, std::move(e)};
    }
    static ServiceError map_load_error(std::string t) {
        return ServiceError{Kind::MapLoadError, std::move(t), std::nullopt};
    }
    static ServiceError localization_error(std::string t) {
        return ServiceError{Kind::LocalizationError, std::move(t), std::nullopt};
    }
    // "Failed to initialize storage: {}", "Failed to load maps: {}", "Localization failed: {}"
    std::string display() const {
        switch (kind) {
            case Kind::StorageError:
                return "Failed to initialize storage: " + (storage ? storage->display() : text);
            case Kind::MapLoadError:
                return "Failed to load maps: " + text;
            case Kind::LocalizationError:
                return "Localization failed: " + text;
        }
        return text;
    }
};

// The service's last outcome, copied by the shell's state adapter after each run.
struct ServiceState {
    std::optional<types::PoseWithCovariance> last_pose;  // absent after a run without a pose
    std::optional<LocalizationResult> last_result;       // present after the first localize
    types::LocalizationQuality quality = types::LocalizationQuality::Unknown;
};

// The engine's facade. Per run the shell calls update_config (fresh localizer with empty maps
// and a fresh fusion engine), load_maps, then localize. Single-threaded, no locks.
class LocalizationService {
  public:
    // Never fails; the error is part of the interface.
    static Result<LocalizationService, ServiceError> create(ServiceConfig config);

    // Replaces the localizer (maps, scores, filter state) and stores the configuration; the
    // state stays. Always succeeds.
    Result<void, ServiceError> update_config(ServiceConfig config);
    // MapLoadError "Some maps failed to load from {dir}" when any enabled module failed; the
    // modules that loaded keep their cells.
    Result<void, ServiceError> load_maps(const std::filesystem::path& dir);
    // Always a result, with or without a pose; updates state.
    Result<LocalizationResult, ServiceError> localize(const sensor_data::SensorBundle& bundle);

    const ServiceConfig& config() const { return config_; }
    const localizer::Localizer& localizer() const { return localizer_; }
    // The localizer's copy of the configured reference, carried into the next configuration.
    const std::array<double, 3>& reference() const { return localizer_.reference(); }

    ServiceState state;

  private:
    explicit LocalizationService(ServiceConfig config);

    localizer::Localizer localizer_;
    ServiceConfig config_;
};

}  // namespace kestrin_core::core::service
