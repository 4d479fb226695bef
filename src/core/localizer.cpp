/*
 * Turns a ServiceConfig into a fusion engine and a list of fingerprint modules, then drives them:
 * load_maps asks each module to read its sub-directory and records a MapLoad for those with a map
 * file, and localize runs each module's score on a sensor bundle, rates quality by how many
 * candidates came back and hands the candidate poses to the fusion engine. Each localize call
 * resets module_scores_, timings_ and quality_, and each load_maps call clears map_loads_, so the
 * accessors show only the latest call. describe_failures and describe_loaded read a MapLoad list
 * back as text.
 */
#include "core/localizer.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/logging.hpp"
#include "core/service.hpp"
#include "fingerprints/barometric.hpp"
#include "fingerprints/magnetic.hpp"
#include "fingerprints/rf.hpp"
#include "fingerprints/sky.hpp"
#include "fingerprints/visual.hpp"
#include "fusion/ekf.hpp"

namespace kestrin_core::core::localizer {

constexpr std::string_view kLogTarget = "kestrin_core::core::localizer";

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    // Steady-clock nanoseconds to milliseconds: 1,500,000 ns gives 1.5 ms.
    return static_cast<double>(ns) / 1e9 * 1000.0;
}

// EKF keeps the configured consensus and gets a fresh filter; WeightedAverage, and any value
// outside the listed cases, falls through to the weighted-average engine after the switch.
fusion::FusionEngine engine_for(const service::ServiceConfig& config) {
    switch (config.fusion_type) {
        case fusion::FusionType::EKF: {
            fusion::FusionEngine engine(fusion::FusionType::EKF, config.consensus);
            engine.set_ekf(fusion::ekf::ExtendedKalmanFilter());
            return engine;
        }
        case fusion::FusionType::ParticleFilter:
            // The particle count replaces the whole engine, consensus included.
            return fusion::FusionEngine::with_particle_filter(config.particle_count);
        case fusion::FusionType::WeightedAverage:
            break;
    }
    return fusion::FusionEngine(fusion::FusionType::WeightedAverage, config.consensus);
}

// The push order fixes module order, which is the order localize scores in and map_loads lists.
std::vector<std::unique_ptr<FingerprintModule>> modules_for(const service::ServiceConfig& config) {
    std::vector<std::unique_ptr<FingerprintModule>> modules;
    if (config.enable_visual) {
        modules.push_back(std::make_unique<fingerprints::visual::VisualMatcher>());
    }
    if (config.enable_rf) {
        modules.push_back(std::make_unique<fingerprints::rf::RFMatcher>());
    }
    if (config.enable_magnetic) {
        modules.push_back(std::make_unique<fingerprints::magnetic::MagneticMatcher>());
    }
    if (config.enable_barometric) {
        modules.push_back(std::make_unique<fingerprints::barometric::BarometricMatcher>());
    }
    if (config.enable_sky) {
        modules.push_back(std::make_unique<fingerprints::sky::SkyMatcher>());
    }
    return modules;
}

}  // namespace

Localizer::Localizer(const service::ServiceConfig& config)
    : Localizer(engine_for(config), modules_for(config), config.reference) {}

Localizer::Localizer(fusion::FusionEngine fusion,
                     std::vector<std::unique_ptr<FingerprintModule>> modules,
                     std::array<double, 3> reference)
    : fusion_(std::move(fusion)), modules_(std::move(modules)), reference_(reference) {}

types::LocalizationQuality Localizer::quality_for(size_t candidates) {
    switch (candidates) {
        case 0:
            return types::LocalizationQuality::Unknown;
        case 1:
            return types::LocalizationQuality::Low;
        case 2:
            return types::LocalizationQuality::Medium;
        default:
            return types::LocalizationQuality::High;
    }
}

void Localizer::set_particle_count(uint64_t n) {
    // Whatever engine was there, its method and consensus settings included, is discarded.
    fusion_ = fusion::FusionEngine::with_particle_filter(n);
}

std::string MapLoad::failure_text() const {
    // The file as it lies under the maps directory.
    if (missing) {
        return fmt::format("{}: no {}/{}", kind, kind, map_file);
    }
    return fmt::format("{}: {}/{}: {}", kind, kind, map_file, error);
}

std::string describe_failures(const std::vector<MapLoad>& loads) {
    std::vector<std::string> parts;
    for (const MapLoad& l : loads) {
        if (!l.loaded) {
            parts.push_back(l.failure_text());
        }
    }
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::string describe_loaded(const std::vector<MapLoad>& loads) {
    std::vector<std::string> parts;
    for (const MapLoad& l : loads) {
        if (l.loaded) {
            parts.push_back(
                fmt::format("{} {} {}", l.kind, l.cells, l.cells == 1 ? "cell" : "cells"));
        }
    }
    return fmt::format("{}", fmt::join(parts, ", "));
}

// Counts every module, so one without a map file still counts as a success through the default
// load_map, yet only modules naming a map file get a MapLoad. An empty module list returns true.
bool Localizer::load_maps(std::string_view dir) {
    KLOG_INFO("Loading maps from directory: {}", dir);
    map_loads_.clear();
    int32_t succeeded = 0;
    int32_t failed = 0;
    for (const auto& module : modules_) {
        // 1. A plain slash join: the module adds its own file name.
        const std::string path = fmt::format("{}/{}", dir, module->kind());
        logging::log_map_load_start(module->kind(), path);
        const auto start = Clock::now();
        const bool ok = module->load_map(path);
        const double ms = elapsed_ms(start);
        logging::log_map_load_result(module->kind(), path, ok);
        if (ok) {
            ++succeeded;
            KLOG_INFO("Successfully loaded {} map from: {} (took {:.2f}ms)", module->kind(), path,
                      ms);
        } else {
            ++failed;
            KLOG_WARN("Failed to load {} map from: {} (took {:.2f}ms)", module->kind(), path, ms);
        }
        // A module with no map file is already counted above but leaves no entry, so map_loads_
        // may be shorter than modules_.
        if (module->map_file().empty()) {
            continue;
        }
        MapLoad outcome;
        outcome.kind = module->kind();
        outcome.map_file = module->map_file();
        outcome.file = fmt::format("{}/{}", path, module->map_file());
        outcome.loaded = ok;
        // Read after the attempt, so a failed load reports whatever cells the module still holds.
        outcome.cells = module->cell_count();
        if (!ok) {
            // stat only: never opens what lies there.
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link counts as present; a stat
            // error leaves a status with no type, which also reads as missing.
            outcome.missing =
                !std::filesystem::exists(std::filesystem::symlink_status(outcome.file, ec));
            outcome.error = module->load_error();
            KLOG_WARN("{} map not loaded: {}", module->kind(), outcome.failure_text());
        }
        map_loads_.push_back(std::move(outcome));
    }
    if (failed == 0) {
        KLOG_INFO("All maps loaded successfully from: {} ({} modules)", dir, modules_.size());
        return true;
    }
    KLOG_WARN("Some maps failed to load from: {} ({} succeeded, {} failed)", dir, succeeded,
              failed);
    return false;
}

std::optional<types::PoseWithCovariance> Localizer::localize(
    const sensor_data::SensorBundle& bundle) {
    // 1. Fresh scores and candidates.
    module_scores_.clear();
    // Reset here so fuse_ms stays 0 when no candidate reaches fusion.
    timings_ = {};
    std::vector<types::PoseWithCovariance> candidates;
    // 2.-3. Every module in order.
    KLOG_INFO("Starting localization with {} modules", modules_.size());
    for (const auto& module : modules_) {
        const std::string_view name = module->name();
        const std::string_view kind = module->kind();
        logging::log_module_start(name, kind);
        const auto start = Clock::now();
        auto candidate = module->score(bundle);
        const double ms = elapsed_ms(start);
        // Summed over every module, including those that returned nothing.
        timings_.score_ms += ms;
        if (!candidate) {
            logging::log_module_result(name, kind, false, std::nullopt, nullptr);
            KLOG_WARN("Module '{}' ({}) failed to produce a candidate after {:.2f}ms", name, kind,
                      ms);
            continue;
        }
        // The pair is the pose and its distance score; only the pose is handed to fusion, while
        // the score is kept solely in module_scores_.
        const auto& [pose, score] = *candidate;
        candidates.push_back(pose);
        module_scores_.push_back(ScoredPose{pose, name, kind, score});
        logging::log_module_result(name, kind, true, score, &pose);
        KLOG_DEBUG(
            "Module '{}' ({}) completed in {:.2f}ms: score={:.4f}, pose=({:.3f}, {:.3f}, "
            "{:.3f})m",
            name, kind, ms, score, pose.position.x, pose.position.y, pose.position.z);
    }
    // 4.-5. Rate by the number of candidates.
    KLOG_INFO("Module evaluation complete: {}/{} modules produced candidates", candidates.size(),
              modules_.size());
    // Set before the empty check, so a call that finds nothing leaves quality() at Unknown rather
    // than the previous rating.
    quality_ = quality_for(candidates.size());
    // 6. Nothing to fuse.
    if (candidates.empty()) {
        KLOG_ERROR("No localization candidates found from {} modules - localization will fail",
                   modules_.size());
        KLOG_ERROR("Possible causes:");
        KLOG_ERROR("  - No sensor data provided");
        KLOG_ERROR("  - Maps not loaded for required modules");
        KLOG_ERROR("  - Sensor data quality too low");
        KLOG_ERROR("  - Modules not enabled in configuration");
        return std::nullopt;
    }
    // 7. Fuse.
    KLOG_INFO("Localization quality before fusion: {} (from {} candidates)",
              types::to_string(quality_), candidates.size());
    const std::string_view fusion_text = fusion::to_string(fusion_.method());
    logging::log_fusion_start(fusion_text, candidates.size());
    const auto start = Clock::now();
    auto fused = fusion_.fuse(candidates);
    const double ms = elapsed_ms(start);
    timings_.fuse_ms = ms;
    // Passes the fused pose by address only when one exists, nullptr otherwise.
    logging::log_fusion_result(fusion_text, fused.has_value(), fused ? &*fused : nullptr);
    if (!fused) {
        KLOG_ERROR("Fusion failed after {:.2f}ms - no pose produced from {} candidates", ms,
                   candidates.size());
    } else {
        KLOG_INFO("Fusion completed in {:.2f}ms", ms);
    }
    // A failed fusion returns nullopt after quality_ was set from the candidate count, so
    // quality() can read Medium or High with no pose.
    return fused;
}

}  // namespace kestrin_core::core::localizer
