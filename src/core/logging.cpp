/*
 * Writes the standard log records of a localization run and of map loading, and counts the
 * matching metrics at the same points. init_metrics builds a manual reader and a meter provider,
 * installs the provider globally, and stores the meter's instruments in a write-once cell. It
 * keeps the provider and reader for metrics_reader. Every log_* function reads the cell with a
 * lock-free get() and skips metric updates while it is empty, so calls may come before or without
 * init_metrics.
 */
#include "core/logging.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/log.hpp"

namespace kestrin_core::core::logging {

// Every KLOG_* in this file tags its records with this target.
constexpr std::string_view kLogTarget = "kestrin_core::core::logging";

namespace {

// Serialises init_metrics with metrics_reader, so a reader is only handed out after the cell holds
// the instruments it will read.
std::mutex g_init_mutex;
// The provider behind the instruments in the cell, kept alive even after another provider is
// installed, so that its reader can still collect them.
std::shared_ptr<metrics::MeterProvider> g_provider;  // guarded by g_init_mutex
std::shared_ptr<metrics::ManualReader> g_reader;     // guarded by g_init_mutex

template <class S>
std::string join(const std::vector<S>& parts) {
    // Separates with ", " and adds no brackets. For example, {"a", "b"} gives "a, b" and an empty
    // vector gives "".
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += parts[i];
    }
    return out;
}

metrics::Attributes module_attributes(std::string_view name, std::string_view kind) {
    // These two pairs are the attribute set of every module counter, so looking up one module's
    // count means passing the same name and kind; their order does not matter.
    return {{"module_name", std::string(name)}, {"module_kind", std::string(kind)}};
}

}  // namespace

LocalizationMetrics::LocalizationMetrics(metrics::Meter& meter)
    : localization_attempts(
          meter.u64_counter("localization_attempts", "Total number of localization attempts")),
      localization_successes(
          meter.u64_counter("localization_successes", "Total number of successful localizations")),
      localization_failures(
          meter.u64_counter("localization_failures", "Total number of failed localizations")),
      localization_duration_ms(
          meter.f64_histogram("localization_duration_ms", "Localization duration in milliseconds")),
      module_evaluations(
          meter.u64_counter("module_evaluations", "Total number of module evaluations")),
      module_successes(
          meter.u64_counter("module_successes", "Total number of successful module evaluations")),
      module_failures(
          meter.u64_counter("module_failures", "Total number of failed module evaluations")),
      fusion_operations(
          meter.u64_counter("fusion_operations", "Total number of fusion operations")),
      map_loads(meter.u64_counter("map_loads", "Total number of map load attempts")),
      map_load_failures(
          meter.u64_counter("map_load_failures", "Total number of failed map loads")) {}

OnceCell<LocalizationMetrics>& metrics_cell() {
    // A function-local static, so the cell is constructed on first use whatever the static
    // initialisation order across files.
    static OnceCell<LocalizationMetrics> cell;
    return cell;
}

Result<void, std::string> init_metrics() {
    std::lock_guard lock(g_init_mutex);
    auto reader = std::make_shared<metrics::ManualReader>();
    auto provider = metrics::MeterProvider::create(reader);
    metrics::set_meter_provider(provider);
    auto meter = metrics::meter_provider()->meter("localization");
    auto instruments = std::make_shared<LocalizationMetrics>(*meter);
    // On failure the new instruments are dropped, but their meter stays registered on the newly
    // installed provider.
    if (!metrics_cell().set(std::move(instruments))) {
        return err("Metrics already initialized");
    }
    // Reached only on the first success. After a failed later call, these still point at the first
    // provider and reader, which match the instruments in the cell.
    g_provider = std::move(provider);
    g_reader = std::move(reader);
    return {};
}

std::shared_ptr<metrics::ManualReader> metrics_reader() {
    std::lock_guard lock(g_init_mutex);
    return g_reader;
}

std::string debug_system_time(sensor_data::SystemTime time) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Seconds rounded towards minus infinity, so the nanosecond part is never negative.
    int64_t sec = ns / 1'000'000'000;
    int64_t nsec = ns % 1'000'000'000;
    // For one nanosecond before the epoch, ns = -1 gives sec 0 and nsec -1 under truncating
    // division, corrected here to sec -1 and nsec 999999999.
    if (nsec < 0) {
        nsec += 1'000'000'000;
        sec -= 1;
    }
    // Doubled braces are literal braces in fmt format strings.
    return fmt::format("SystemTime {{ tv_sec: {}, tv_nsec: {} }}", sec, nsec);
}

void log_localization_start(const std::vector<std::string_view>& enabled_modules,
                            std::string_view fusion_type, bool maps_loaded) {
    KLOG_INFO("=== Starting localization run ===");
    KLOG_INFO("Configuration: enabled_modules=[{}], fusion_type={}, maps_loaded={}",
              join(enabled_modules), fusion_type, maps_loaded ? "true" : "false");
    // get() is null until init_metrics has succeeded, so this and every metric update below are
    // silently skipped before then.
    if (auto* m = metrics_cell().get()) {
        m->localization_attempts->add(1);
    }
}

void log_sensor_bundle(const sensor_data::SensorBundle& bundle) {
    std::vector<std::string> parts;
    if (bundle.image) {
        const auto& image = *bundle.image;
        parts.push_back(fmt::format("Image({}x{}px, {}ch)", image.width, image.height,
                                    static_cast<unsigned>(image.channels)));
        KLOG_INFO("Sensor bundle contains image: {}x{}px, {} channels, timestamp: {}", image.width,
                  image.height, static_cast<unsigned>(image.channels),
                  debug_system_time(image.timestamp));
    }
    if (bundle.rf) {
        const auto& wifi = bundle.rf->wifi;
        parts.push_back(fmt::format("RF({} APs)", wifi.size()));
        KLOG_INFO("Sensor bundle contains RF data: {} WiFi access points", wifi.size());
        // The guard keeps the average from dividing by zero. For example, -40 and -60 dBm average
        // to -50.00.
        if (!wifi.empty()) {
            double sum = 0.0;
            for (const auto& ap : wifi) {
                sum += ap.rssi_dbm;
            }
            KLOG_DEBUG("Average RSSI: {:.2f} dBm", sum / static_cast<double>(wifi.size()));
        }
    }
    if (bundle.magnetic) {
        const auto& b = *bundle.magnetic;
        // The Euclidean length of the field vector; for example, (3, 4, 0) µT gives 5.00.
        const double magnitude = std::sqrt(b.bx * b.bx + b.by * b.by + b.bz * b.bz);
        parts.push_back(fmt::format("Magnetic({:.2f}µT)", magnitude));
        KLOG_INFO(
            "Sensor bundle contains magnetic field: B=({:.3f}, {:.3f}, {:.3f}) µT, "
            "magnitude={:.2f} µT",
            b.bx, b.by, b.bz, magnitude);
    }
    if (bundle.gps) {
        const auto& g = *bundle.gps;
        parts.push_back(fmt::format("GPS({:.6f}, {:.6f})", g.latitude, g.longitude));
        KLOG_INFO(
            "Sensor bundle contains GPS: lat={:.6f}, lon={:.6f}, alt={:.2f}m, hdop={:.2f}, "
            "satellites={}",
            g.latitude, g.longitude, g.altitude_m, g.hdop, static_cast<unsigned>(g.satellites));
    }
    if (bundle.imu) {
        const auto& i = *bundle.imu;
        parts.emplace_back("IMU");
        KLOG_INFO(
            "Sensor bundle contains IMU: accel=({:.3f}, {:.3f}, {:.3f}) m/s², gyro=({:.3f}, "
            "{:.3f}, {:.3f}) rad/s",
            i.accel_x, i.accel_y, i.accel_z, i.gyro_x, i.gyro_y, i.gyro_z);
    }
    if (bundle.audio) {
        const auto& a = *bundle.audio;
        parts.push_back(fmt::format("Audio({} samples)", a.samples.size()));
        KLOG_INFO("Sensor bundle contains audio: {} samples, {} Hz sample rate", a.samples.size(),
                  a.sample_rate_hz);
    }
    // parts gains one entry per present sensor, so it is empty exactly when the bundle has none,
    // and then only the warning is written.
    if (parts.empty()) {
        KLOG_WARN("Sensor bundle is empty - no sensor data provided");
        return;
    }
    KLOG_INFO("Sensor bundle composition: {}", join(parts));
}

void log_module_start(std::string_view module_name, std::string_view module_kind) {
    KLOG_DEBUG("Evaluating module: {} ({})", module_name, module_kind);
    if (auto* m = metrics_cell().get()) {
        m->module_evaluations->add(1, module_attributes(module_name, module_kind));
    }
}

void log_module_result(std::string_view module_name, std::string_view module_kind, bool success,
                       std::optional<double> score, const types::PoseWithCovariance* pose) {
    auto* m = metrics_cell().get();
    // All three must hold to count as a success. A true flag with a missing score or pose is
    // logged and counted as a failure.
    if (success && score && pose) {
        KLOG_INFO("Module {} ({}) SUCCESS: score={:.4f}, pose=({:.3f}, {:.3f}, {:.3f})m",
                  module_name, module_kind, *score, pose->position.x, pose->position.y,
                  pose->position.z);
        if (m) {
            m->module_successes->add(1, module_attributes(module_name, module_kind));
        }
        return;
    }
    KLOG_WARN("Module {} ({}) FAILED: no pose candidate produced", module_name, module_kind);
    if (m) {
        m->module_failures->add(1, module_attributes(module_name, module_kind));
    }
}

void log_fusion_start(std::string_view fusion_type, uint64_t candidate_count) {
    KLOG_INFO("Starting fusion: type={}, candidates={}", fusion_type, candidate_count);
    if (auto* m = metrics_cell().get()) {
        // The count becomes a string attribute, so each distinct candidate count is its own data
        // point; counter_total sums across them.
        m->fusion_operations->add(1, {{"fusion_type", std::string(fusion_type)},
                                      {"candidate_count", std::to_string(candidate_count)}});
    }
}

void log_fusion_result(std::string_view fusion_type, bool success,
                       const types::PoseWithCovariance* pose) {
    // A true flag without a pose takes the failure branch. Neither branch updates metrics, since
    // fusion is counted only at start.
    if (success && pose) {
        KLOG_INFO("Fusion SUCCESS ({}): final pose=({:.3f}, {:.3f}, {:.3f})m", fusion_type,
                  pose->position.x, pose->position.y, pose->position.z);
        return;
    }
    // The placeholder takes the fusion method's name, as the run log always has.
    KLOG_ERROR("Fusion FAILED: no pose produced from {} candidates", fusion_type);
}

void log_map_load_start(std::string_view module_kind, std::string_view map_path) {
    KLOG_DEBUG("Loading {} map from: {}", module_kind, map_path);
    if (auto* m = metrics_cell().get()) {
        m->map_loads->add(1, {{"module_kind", std::string(module_kind)}});
    }
}

void log_map_load_result(std::string_view module_kind, std::string_view map_path, bool success) {
    // Successes are not counted. They equal map_loads minus map_load_failures for the same kind,
    // since both are keyed by kind alone.
    if (success) {
        KLOG_INFO("Successfully loaded {} map from: {}", module_kind, map_path);
        return;
    }
    KLOG_WARN("Failed to load {} map from: {}", module_kind, map_path);
    if (auto* m = metrics_cell().get()) {
        m->map_load_failures->add(1, {{"module_kind", std::string(module_kind)}});
    }
}

void log_localization_result(const types::PoseWithCovariance* pose,
                             types::LocalizationQuality quality,
                             const std::vector<localizer::ScoredPose>& module_scores,
                             uint64_t duration_ms, bool success) {
    // Fetched once and shared by both branches.
    auto* m = metrics_cell().get();
    if (success && pose) {
        KLOG_INFO("=== Localization SUCCESS ===");
        KLOG_INFO("Pose: position=({:.6f}, {:.6f}, {:.6f})m, quality={}, duration={}ms",
                  pose->position.x, pose->position.y, pose->position.z, types::to_string(quality),
                  duration_ms);
        const auto& cov = pose->covariance;
        // Read as row-major with six entries per row, positions 0, 7 and 14 are the diagonal
        // variances for x, y and z. The size check guards the highest index read.
        if (cov.size() >= 15) {
            KLOG_DEBUG("Position uncertainty: σ_x={:.3f}m, σ_y={:.3f}m, σ_z={:.3f}m",
                       std::sqrt(cov[0]), std::sqrt(cov[7]), std::sqrt(cov[14]));
        }
        if (m) {
            m->localization_successes->add(1);
            // Duration is recorded in both branches, so the histogram's count equals successes
            // plus failures.
            m->localization_duration_ms->record(static_cast<double>(duration_ms));
        }
    } else {
        KLOG_ERROR("=== Localization FAILED ===");
        KLOG_ERROR("No pose found after {}ms, quality={}", duration_ms, types::to_string(quality));
        if (m) {
            m->localization_failures->add(1);
            m->localization_duration_ms->record(static_cast<double>(duration_ms));
        }
    }
    if (module_scores.empty()) {
        KLOG_WARN("No module scores returned - all modules failed to produce candidates");
    } else {
        KLOG_INFO("Module scores ({} modules):", module_scores.size());
        for (size_t i = 0; i < module_scores.size(); ++i) {
            const auto& s = module_scores[i];
            // Positions are 1-based, so the second of three scores prints as "[2/3]".
            KLOG_INFO("  [{}/{}] {} ({}): score={:.4f}, pose=({:.3f}, {:.3f}, {:.3f})m", i + 1,
                      module_scores.size(), s.module_name, s.module_kind, s.score,
                      s.pose.position.x, s.pose.position.y, s.pose.position.z);
        }
    }
    KLOG_INFO("=== Localization run complete ===\n");
}

}  // namespace kestrin_core::core::logging
