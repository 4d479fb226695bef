/*
 * Tests PrefetchManager's planning. From a pose's covariance the planner derives an uncertainty u,
 * and when u is at least the threshold it returns a centre cell plus up to eight neighbours. The
 * neighbour spacing is divided by num_cells, giving 30 / 8 = 3.75 m by default. Each cell's radius
 * grows with u up to a maximum, and its priority falls by one per position. Planning skips ids
 * already inserted as known and leaves the stored pose untouched; only update records a pose and a
 * time. One table covers short, empty and NaN covariances, the threshold edge and the cell counts,
 * and another pins the plain decimal formatting that cell ids are built from.
 */
#include "core/prefetch.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrin_core::core::prefetch {
namespace {

using types::PoseWithCovariance;

// Puts the x, y and z variances at diagonal indices 0, 7 and 14 of the 36-entry covariance, and
// takes z as a coordinate too.
PoseWithCovariance pose_at(double x, double y, double z, double vx, double vy, double vz) {
    PoseWithCovariance pose;
    pose.position = {x, y, z};
    pose.covariance.assign(36, 0.0);
    pose.covariance[0] = vx;
    pose.covariance[7] = vy;
    pose.covariance[14] = vz;
    return pose;
}

// Extracts priorities in plan order so a whole sequence can be compared in one assertion.
std::vector<int> priorities(const std::vector<PrefetchCell>& cells) {
    std::vector<int> out;
    for (const auto& c : cells) {
        out.push_back(c.priority);
    }
    return out;
}

TEST(PrefetchPlanner, WorkedExampleBelowThresholdYieldsNothing) {
    PrefetchManager manager;
    // u = sqrt(4 + 4 + 1) = 3 is below the threshold of 5, so no cells are planned.
    EXPECT_TRUE(manager.compute_prefetch_cells(pose_at(111, 222, 0, 4, 4, 1)).empty());
}

TEST(PrefetchPlanner, WorkedExamplePlansNineCells) {
    PrefetchManager manager;
    // u = sqrt(36 + 36 + 28) = 10; z = 3 plays no part in the centres checked below.
    const auto cells = manager.compute_prefetch_cells(pose_at(111, 222, 3, 36, 36, 28));
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(priorities(cells), (std::vector<int>{15, 14, 13, 12, 11, 10, 9, 8, 7}));
    for (const auto& c : cells) {
        EXPECT_DOUBLE_EQ(c.radius_m, 46.0);
    }
    EXPECT_EQ(cells[0].id, "prefetch_0.001_0.002");
    EXPECT_EQ(cells[0].center_lat, 111.0 / 111000.0);
    EXPECT_EQ(cells[0].center_lon, 222.0 / 111000.0);
    // Row 1 lies 30 / 8 = 3.75 m east of the pose.
    EXPECT_EQ(cells[1].center_lat, 114.75 / 111000.0);
    EXPECT_EQ(cells[1].center_lon, 222.0 / 111000.0);
    EXPECT_EQ(cells[1].id, cell_id(114.75 / 111000.0, 222.0 / 111000.0));
    // Diagonals use the literal 0.707, not 1/sqrt(2).
    EXPECT_EQ(cells[8].center_lat, (111.0 - 0.707 * 3.75) / 111000.0);
    EXPECT_EQ(cells[8].center_lon, (222.0 - 0.707 * 3.75) / 111000.0);
}

TEST(PrefetchPlanner, NeighbourRingFollowsTheOffsetTable) {
    PrefetchManager manager;
    // A variance on x alone still gives u = 10. With the pose at the origin, each centre is just
    // its offset divided by 111000.
    const auto cells = manager.compute_prefetch_cells(pose_at(0, 0, 0, 100, 0, 0));
    ASSERT_EQ(cells.size(), 9u);
    const double s = 3.75;
    // The order is the centre, then the four axis neighbours (+x, +y, -x, -y), then the four
    // diagonals.
    const double expected[9][2] = {{0, 0},
                                   {s, 0},
                                   {0, s},
                                   {-s, 0},
                                   {0, -s},
                                   {0.707 * s, 0.707 * s},
                                   {-0.707 * s, 0.707 * s},
                                   {0.707 * s, -0.707 * s},
                                   {-0.707 * s, -0.707 * s}};
    for (int j = 0; j < 9; ++j) {
        EXPECT_EQ(cells[j].center_lat, expected[j][0] / 111000.0) << j;
        EXPECT_EQ(cells[j].center_lon, expected[j][1] / 111000.0) << j;
    }
}

// Each table row holds a planner config, a covariance, the expected cell count and radius, and the
// priorities of the first and last cell.
struct PlanCase {
    const char* name;
    PrefetchConfig config;
    std::vector<double> covariance;
    std::size_t count;
    double radius;
    int first_priority;
    int last_priority;
};

class PlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTable, CountRadiusAndPriorities) {
    const auto& c = GetParam();
    PrefetchManager manager(c.config);
    PoseWithCovariance pose;
    pose.position = {500, -700, 2};
    pose.covariance = c.covariance;
    const auto cells = manager.compute_prefetch_cells(pose);
    ASSERT_EQ(cells.size(), c.count);
    // An empty plan has no first or last cell to check.
    if (c.count == 0) {
        return;
    }
    EXPECT_EQ(cells.front().priority, c.first_priority);
    EXPECT_EQ(cells.back().priority, c.last_priority);
    for (const auto& cell : cells) {
        EXPECT_DOUBLE_EQ(cell.radius_m, c.radius);
        // Every radius, capped or not, stays within the config's maximum.
        EXPECT_LE(cell.radius_m, c.config.max_radius_m);
    }
}

std::vector<double> diag(double vx, double vy, double vz) {
    std::vector<double> c(36, 0.0);
    c[0] = vx;
    c[7] = vy;
    c[14] = vz;
    return c;
}

// Returns the default config with only num_cells changed. num_cells sets the neighbour count,
// capped at eight, and also divides the spacing.
PrefetchConfig with_cells(uint64_t n) {
    PrefetchConfig c;
    c.num_cells = n;
    return c;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The rows trace the radius rule 10 + (u / 5) x 90 / 5, capped at 100: u = 5 gives 28, u = 10
// gives 46 and u = 25 reaches 100. num_cells of 3, 20 and 0 give 4, 9 and 1 cells.
INSTANTIATE_TEST_SUITE_P(
    Planner, PlanTable,
    ::testing::Values(
        // 14 entries are too few: u falls back to 10.0, which is not above 2 x 5.0.
        PlanCase{"ShortCovariance", {}, std::vector<double>(14, 1000.0), 9, 46.0, 15, 7},
        PlanCase{"EmptyCovariance", {}, {}, 9, 46.0, 15, 7},
        // u exactly at the threshold is planned, with base 0.
        PlanCase{"AtThreshold", {}, diag(25, 0, 0), 9, 28.0, 10, 2},
        PlanCase{"FiveTimesThreshold", {}, diag(625, 0, 0), 9, 100.0, 20, 12},
        PlanCase{"FarAboveThreshold", {}, diag(1e6, 1e6, 1e6), 9, 100.0, 20, 12},
        PlanCase{"ThreeCells", with_cells(3), diag(36, 36, 28), 4, 46.0, 15, 12},
        PlanCase{"TwentyCellsCappedAtEight", with_cells(20), diag(36, 36, 28), 9, 46.0, 15, 7},
        PlanCase{"NoNeighbours", with_cells(0), diag(36, 36, 28), 1, 46.0, 15, 15},
        // NaN is not below the threshold: base 0 and, with a NaN quotient, the maximum radius.
        PlanCase{"NaNUncertainty", {}, diag(kNaN, 0, 0), 9, 100.0, 10, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrefetchPlanner, JustAboveThresholdRadiusGrowsLinearly) {
    PrefetchManager manager;
    const auto cells = manager.compute_prefetch_cells(pose_at(0, 0, 0, 49, 0, 0));  // u = 7
    ASSERT_EQ(cells.size(), 9u);
    // u = 7 lies between 5 and 25, so the radius is 10 + 1.4 x 18 = 35.2 m, uncapped.
    EXPECT_DOUBLE_EQ(cells[0].radius_m, 10.0 + (7.0 / 5.0) * 90.0 / 5.0);
    EXPECT_EQ(cells[0].priority, 15);
}

TEST(PrefetchPlanner, SpacingIsLookAheadOverCellCount) {
    // 3 cells are spaced 10 m apart and 20 cells 1.5 m apart, so the spacing divisor is not capped
    // at eight the way the count is.
    for (uint64_t n : {3u, 20u}) {
        PrefetchManager manager(with_cells(n));
        const auto cells = manager.compute_prefetch_cells(pose_at(0, 0, 0, 100, 0, 0));
        ASSERT_GE(cells.size(), 2u);
        EXPECT_EQ(cells[1].center_lat, (30.0 / static_cast<double>(n)) / 111000.0) << n;
    }
}

TEST(PrefetchPlanner, ZeroLookAheadReturnsCoincidingCells) {
    PrefetchConfig config;
    config.look_ahead_s = 0.0;
    PrefetchManager manager(config);
    // With zero spacing all nine cells sit on the pose and share one id; duplicates within a
    // single plan are not merged.
    const auto cells = manager.compute_prefetch_cells(pose_at(111, 222, 0, 36, 36, 28));
    ASSERT_EQ(cells.size(), 9u);
    for (const auto& c : cells) {
        EXPECT_EQ(c.id, "prefetch_0.001_0.002");
    }
}

TEST(PrefetchPlanner, KnownIdsAreLeftOut) {
    PrefetchManager manager;
    const auto pose = pose_at(111, 222, 0, 36, 36, 28);
    const auto first = manager.compute_prefetch_cells(pose);
    ASSERT_EQ(first.size(), 9u);
    // Marking only the centre as known drops it and moves the first neighbour to the front.
    manager.insert_known_id(first[0].id);
    const auto second = manager.compute_prefetch_cells(pose);
    ASSERT_EQ(second.size(), 8u);
    EXPECT_EQ(second[0].id, first[1].id);
    EXPECT_EQ(second[0].priority, 14);  // priorities keep their position index
    for (const auto& c : first) {
        manager.insert_known_id(c.id);
    }
    // Once all nine ids are known, the same pose plans nothing.
    EXPECT_TRUE(manager.compute_prefetch_cells(pose).empty());
}

TEST(PrefetchPlanner, UpdateStoresPoseAndTimeButPlanningDoesNot) {
    PrefetchManager manager;
    EXPECT_FALSE(manager.last_pose().has_value());
    EXPECT_FALSE(manager.last_update().has_value());
    const auto pose = pose_at(1, 2, 3, 1, 1, 1);
    (void)manager.compute_prefetch_cells(pose);
    EXPECT_FALSE(manager.last_pose().has_value());
    // Taken before update so the stored system_clock time can be bounded from below.
    const auto before = std::chrono::system_clock::now();
    manager.update(pose);
    ASSERT_TRUE(manager.last_pose().has_value());
    EXPECT_EQ(*manager.last_pose(), pose);
    ASSERT_TRUE(manager.last_update().has_value());
    EXPECT_GE(*manager.last_update(), before);
}

struct FormatCase {
    double value;
    const char* text;
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

// Expects the shortest digits that read back as the same double, never in exponent form, with NaN
// and infinity spelled NaN and inf.
TEST_P(FormatTable, ShortestPlainDecimal) {
    EXPECT_EQ(format_plain_shortest(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, FormatTable,
    ::testing::Values(FormatCase{1.0, "1"}, FormatCase{0.00005, "0.00005"},
                      FormatCase{0.001, "0.001"}, FormatCase{-0.5, "-0.5"}, FormatCase{0.0, "0"},
                      FormatCase{1e21, "1000000000000000000000"}, FormatCase{1e-7, "0.0000001"},
                      FormatCase{0.1 + 0.2, "0.30000000000000004"},
                      FormatCase{114.75 / 111000.0, "0.0010337837837837837"},
                      FormatCase{kNaN, "NaN"},
                      FormatCase{std::numeric_limits<double>::infinity(), "inf"}));

TEST(PrefetchPlanner, CellIdJoinsBothCoordinates) {
    // A cell id is prefetch_, the formatted latitude, an underscore, then the formatted longitude.
    EXPECT_EQ(cell_id(1.0, -0.00005), "prefetch_1_-0.00005");
}

}  // namespace
}  // namespace kestrin_core::core::prefetch
