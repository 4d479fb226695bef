/*
 * Pins the text forms and defaults of the engine types. It checks that quality names round-trip
 * and that unrecognised text reads as Unknown, checks the names of the fusion types, and checks
 * the defaults of a freshly built ServiceConfig, including its consensus thresholds, particle
 * count and enabled cue modules. It also checks how ServiceError prefixes its messages, including
 * one that nests a StorageError.
 */
#include "core/service.hpp"
#include "core/types.hpp"
#include "fusion/fusion.hpp"

#include <gtest/gtest.h>

using namespace kestrin_core;
using core::types::LocalizationQuality;

TEST(EngineTypes, QualityTextsRoundTripAndUnknownTextReadsUnknown) {
    for (auto q : {LocalizationQuality::Unknown, LocalizationQuality::Low,
                   LocalizationQuality::Medium, LocalizationQuality::High}) {
        // Unknown is left out of the round trip and checked on its own below.
        if (q != LocalizationQuality::Unknown) {
            EXPECT_EQ(core::types::quality_from_text(core::types::to_string(q)), q);
        }
    }
    EXPECT_EQ(core::types::to_string(LocalizationQuality::Unknown), "Unknown");
    // Matching is case-sensitive: lower-case "high" is not a known name and reads as Unknown, as
    // does empty text.
    EXPECT_EQ(core::types::quality_from_text("high"), LocalizationQuality::Unknown);
    EXPECT_EQ(core::types::quality_from_text(""), LocalizationQuality::Unknown);
}

TEST(EngineTypes, FusionTypeNames) {
    EXPECT_EQ(fusion::to_string(fusion::FusionType::WeightedAverage), "WeightedAverage");
    EXPECT_EQ(fusion::to_string(fusion::FusionType::EKF), "EKF");
    EXPECT_EQ(fusion::to_string(fusion::FusionType::ParticleFilter), "ParticleFilter");
}

TEST(EngineTypes, StartConfigurationAndConsensusDefaults) {
    core::service::ServiceConfig c;
    // Exact equality on doubles holds here because these are literal defaults, not computed
    // values.
    EXPECT_EQ(c.consensus.max_position_disagreement_m, 8.0);
    EXPECT_EQ(c.consensus.max_heading_disagreement_deg, 10.0);
    EXPECT_EQ(c.consensus.min_cues_high, 3u);
    EXPECT_EQ(c.consensus.min_cues_medium, 2u);
    EXPECT_EQ(c.particle_count, 100u);
    EXPECT_EQ(c.reference[0], 37.7749);
    EXPECT_EQ(c.reference[1], -122.4194);
    EXPECT_TRUE(c.enable_visual && c.enable_rf && c.enable_magnetic);
    EXPECT_FALSE(c.enable_barometric || c.enable_sky);
}

TEST(EngineTypes, ServiceErrorTexts) {
    using core::service::ServiceError;
    EXPECT_EQ(ServiceError::map_load_error("Some maps failed to load from /m").display(),
              "Failed to load maps: Some maps failed to load from /m");
    EXPECT_EQ(ServiceError::localization_error("x").display(), "Localization failed: x");
    core::storage::StorageError inner{core::storage::StorageError::Kind::ProjectDirsFailed,
                                      "Failed to initialize ProjectDirs"};
    // The text nests three layers: the service prefix, then the storage kind's label, then the
    // inner message.
    EXPECT_EQ(ServiceError::storage_error(inner).display(),
              "Failed to initialize storage: Failed to get project directories: Failed to "
              "initialize ProjectDirs");
}
