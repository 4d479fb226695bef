// Run logging and the localization metrics (meter "localization").
//
// The nine log_* functions write the standard records of a localization run and of map loading
// (target "kestrin_core::core::logging") and count the run metrics at the same points. Metric
// updates are skipped silently until init_metrics() has succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/localizer.hpp"
#include "core/metrics.hpp"
#include "core/result.hpp"
#include "core/sensor_data.hpp"
#include "core/types.hpp"

namespace kestrin_core::core::logging {

// The ten run instruments of the meter "localization", none with a unit.
struct LocalizationMetrics {
    // Creates the instruments from the meter, in field order.
    explicit LocalizationMetrics(metrics::Meter& meter);

    std::shared_ptr<metrics::Counter> localization_attempts;
    std::shared_ptr<metrics::Counter> localization_successes;
    std::shared_ptr<metrics::Counter> localization_failures;
    std::shared_ptr<metrics::Histogram> localization_duration_ms;
    std::shared_ptr<metrics::Counter> module_evaluations;
    std::shared_ptr<metrics::Counter> module_successes;
    std::shared_ptr<metrics::Counter> module_failures;
    std::shared_ptr<metrics::Counter> fusion_operations;
    std::shared_ptr<metrics::Counter> map_loads;
    std::shared_ptr<metrics::Counter> map_load_failures;
};

// A process-wide cell written at most once; reads take no lock.
template <class T>
class OnceCell {
  public:
    // False (and the value is dropped) when the cell already holds one.
    bool set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        if (owner_) {
            return false;
        }
        owner_ = std::move(value);
        ptr_.store(owner_.get(), std::memory_order_release);
        return true;
    }
    // Null while empty; once set, the value lives until the process ends.
    T* get() const { return ptr_.load(std::memory_order_acquire); }

  private:
    std::mutex mutex_;
    std::shared_ptr<T> owner_;
    std::atomic<T*> ptr_{nullptr};
};

// METRICS: empty until init_metrics succeeds.
OnceCell<LocalizationMetrics>& metrics_cell();

// Sets up the in-process metrics once: a manual reader, a meter provider with that reader and
// no exporter installed as the process-wide provider, and the instruments of its meter
// "localization" stored in metrics_cell(). A second call fails with
// "Metrics already initialized" (the provider it built stays installed).
Result<void, std::string> init_metrics();

// The reader of the provider whose instruments are in metrics_cell(); null before
// init_metrics succeeded. Reads back what the run logging counted.
std::shared_ptr<metrics::ManualReader> metrics_reader();

void log_localization_start(const std::vector<std::string_view>& enabled_modules,
                            std::string_view fusion_type, bool maps_loaded);
void log_sensor_bundle(const sensor_data::SensorBundle& bundle);
void log_module_start(std::string_view module_name, std::string_view module_kind);
// success with score and pose when the module produced a candidate, else false and neither.
void log_module_result(std::string_view module_name, std::string_view module_kind, bool success,
                       std::optional<double> score, const types::PoseWithCovariance* pose);
void log_fusion_start(std::string_view fusion_type, uint64_t candidate_count);
// success is true exactly when a pose is given.
void log_fusion_result(std::string_view fusion_type, bool success,
                       const types::PoseWithCovariance* pose);
void log_map_load_start(std::string_view module_kind, std::string_view map_path);
void log_map_load_result(std::string_view module_kind, std::string_view map_path, bool success);
// duration in whole ms; success is true exactly when a pose is given.
void log_localization_result(const types::PoseWithCovariance* pose,
                             types::LocalizationQuality quality,
                             const std::vector<localizer::ScoredPose>& module_scores,
                             uint64_t duration_ms, bool success);

// The platform's debug rendering of a wall-clock time:
// "SystemTime { tv_sec: 1700000000, tv_nsec: 123 }".
std::string debug_system_time(sensor_data::SystemTime time);

}  // namespace kestrin_core::core::logging
