/*
 * Tests MagneticMatcher and field_distance. The expected distances (0 for the same direction, 1
 * for perpendicular or a zero vector, 2 for opposite) fit one minus the cosine of the angle
 * between the measured and stored fields, so only direction counts. score returns an optional
 * pair: a pose at the winning cell and its distance. The lowest distance wins, and a tie goes to
 * the earlier cell. A further test checks that the barometric and sky modules load any path and
 * never propose a pose.
 */
#include "fingerprints/magnetic.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "fingerprints/barometric.hpp"
#include "fingerprints/sky.hpp"
#include "fingerprints/visual.hpp"

namespace {

using kestrin_core::core::sensor_data::MagneticReading;
using kestrin_core::core::sensor_data::SensorBundle;
using kestrin_core::fingerprints::barometric::BarometricMatcher;
using kestrin_core::fingerprints::magnetic::field_distance;
using kestrin_core::fingerprints::magnetic::MagneticCell;
using kestrin_core::fingerprints::magnetic::MagneticMatcher;
using kestrin_core::fingerprints::sky::SkyMatcher;

// Builds a bundle holding only a magnetic reading; its fourth member is left value-initialized.
SensorBundle field(double bx, double by, double bz) {
    SensorBundle b;
    b.magnetic = MagneticReading{bx, by, bz, {}};
    return b;
}

// set_cells has to run before score, since a matcher with no cells proposes nothing.
MagneticMatcher matcher(std::vector<MagneticCell> cells) {
    MagneticMatcher m;
    m.set_cells(std::move(cells));
    return m;
}

TEST(MagneticMatcher, NameAndKind) {
    MagneticMatcher m;
    EXPECT_EQ(m.name(), "MagneticMatcher");
    EXPECT_EQ(m.kind(), "magnetic");
}

// Measured (0, 0, 50) against (0, 0, 20) and (0, 0, -45): distances 0 and 2, the first wins.
TEST(MagneticMatcher, SameAndOppositeDirections) {
    const MagneticCell same{1, 2, 3, 0, 0, 20};
    const MagneticCell opposite{4, 5, 6, 0, 0, -45};
    EXPECT_EQ(field_distance(0, 0, 50, same), 0.0);
    EXPECT_EQ(field_distance(0, 0, 50, opposite), 2.0);
    // Both orders are scored, so the result cannot come from the cell's place in the list.
    for (const auto& cells : {std::vector{same, opposite}, std::vector{opposite, same}}) {
        auto r = matcher(cells).score(field(0, 0, 50));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->second, 0.0);
        EXPECT_EQ(r->first.position.x, 1.0);
        EXPECT_EQ(r->first.position.y, 2.0);
        EXPECT_EQ(r->first.position.z, 3.0);
        EXPECT_EQ(r->first.orientation.w, 1.0);
        // The pose takes the cell's position, an identity orientation and a covariance of 36
        // entries, all 1.0.
        EXPECT_EQ(r->first.covariance, std::vector<double>(36, 1.0));
    }
}

TEST(MagneticMatcher, DirectionNotMagnitudeCounts) {
    EXPECT_NEAR(field_distance(1, 0, 0, {0, 0, 0, 100, 0, 0}), 0.0, 1e-15);
    // The dot product 3 * -4 + 4 * 3 is 0, hence distance 1.
    EXPECT_NEAR(field_distance(3, 4, 0, {0, 0, 0, -4, 3, 0}), 1.0, 1e-15);  // perpendicular
}

// A zero vector on either side (an OSM-exported cell, or a caller passing (0, 0, 0)) is
// exactly 1 from everything, so the first cell is returned with score 1.
TEST(MagneticMatcher, ZeroVectorsAreAtDistanceOne) {
    EXPECT_EQ(field_distance(0, 0, 0, {0, 0, 0, 10, -3, 2}), 1.0);
    EXPECT_EQ(field_distance(5, 1, -40, {0, 0, 0, 0, 0, 0}), 1.0);
    // Both cells are at 1 from the zero reading, so the tie keeps the first one, at x = 7.
    auto r = matcher({{7, 0, 0, 0, 0, 20}, {8, 0, 0, 0, 0, -20}}).score(field(0, 0, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, 1.0);
    EXPECT_EQ(r->first.position.x, 7.0);
}

TEST(MagneticMatcher, TieGoesToTheEarlierCell) {
    // Both cells point along +y like the reading, so each is at distance 0 despite magnitudes 30
    // and 10.
    auto r = matcher({{1, 0, 0, 0, 30, 0}, {2, 0, 0, 0, 10, 0}}).score(field(0, 5, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.position.x, 1.0);
}

TEST(MagneticMatcher, NoReadingOrNoCellsGivesNothing) {
    // An empty bundle has no magnetic reading, and a default matcher has no cells.
    EXPECT_FALSE(matcher({{0, 0, 0, 0, 0, 1}}).score(SensorBundle{}));
    EXPECT_FALSE(MagneticMatcher{}.score(field(0, 0, 50)));
}

// The two modules without a map: named, always load, never propose anything, whatever the
// bundle holds.
TEST(MaplessModules, AlwaysLoadAndNeverPropose) {
    SensorBundle full = field(0, 0, 50);
    full.rf.emplace();
    full.image.emplace();
    full.image->width = 1;
    full.image->height = 1;
    full.image->pixels = {1, 2, 3};
    BarometricMatcher baro;
    SkyMatcher sky;
    EXPECT_EQ(baro.name(), "BarometricMatcher");
    EXPECT_EQ(baro.kind(), "barometric");
    EXPECT_EQ(sky.name(), "SkyMatcher");
    EXPECT_EQ(sky.kind(), "sky");
    for (kestrin_core::core::localizer::FingerprintModule* m :
         std::initializer_list<kestrin_core::core::localizer::FingerprintModule*>{&baro, &sky}) {
        // A missing directory and an empty string both report success.
        EXPECT_TRUE(m->load_map("/nonexistent/dir/that/is/not/there"));
        EXPECT_TRUE(m->load_map(""));
        EXPECT_FALSE(m->score(full));
        EXPECT_FALSE(m->score(SensorBundle{}));
    }
}

// Fields too large for the arithmetic give NaN distances, which compare false against anything:
// such a cell, or one at a position that is not finite, is never the candidate.
TEST(MagneticMatcher, NanDistancesAndNonFinitePositionsNeverWin) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kHuge = 1e155;  // the product of two such norms overflows
    struct Case {
        const char* name;
        std::vector<MagneticCell> cells;
        SensorBundle bundle;
        std::optional<double> x;  // none: no candidate
        double distance = 0.0;
    };
    // Expected distances: 1.0 for the huge reading against (0, 0, 20), although the angle alone
    // gives about 0.42, so the overflow reaches the finite cell too. That cell wins only because
    // the huge cell's NaN loses every comparison. The second pair, (0, 0, 50) against (0, 0, -20),
    // is opposite, giving 2.0. An infinite reading component leaves even a plain cell with no
    // candidate.
    const Case cases[] = {
        {"InfiniteReading", {{1, 0, 0, 0, 0, 20}}, field(0, 0, kInf), std::nullopt},
        {"NanFirstCellLosesToAFiniteOne",
         {{1, 0, 0, kHuge, kHuge, kHuge}, {2, 0, 0, 0, 0, 20}},
         field(kHuge, kHuge, kHuge),
         2.0,
         1.0},
        {"OnlyNanCells",
         {{1, 0, 0, kHuge, kHuge, kHuge}},
         field(kHuge, kHuge, kHuge),
         std::nullopt},
        {"CellAtInfinityIsSkipped",
         {{kInf, 0, 0, 0, 0, 20}, {3, 0, 0, 0, 0, -20}},
         field(0, 0, 50),
         3.0,
         2.0},
        {"CellAtNanIsSkipped", {{std::nan(""), 0, 0, 0, 0, 20}}, field(0, 0, 50), std::nullopt},
    };
    for (const Case& c : cases) {
        auto r = matcher(c.cells).score(c.bundle);
        // Presence is asserted first, so the value checks never dereference an empty result.
        ASSERT_EQ(r.has_value(), c.x.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(r->first.position.x, *c.x) << c.name;
            EXPECT_EQ(r->second, c.distance) << c.name;
        }
    }
}

}  // namespace
