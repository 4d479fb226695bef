/*
 * Tests RFMatcher and RfFingerprint. The expected values fit a distance equal to the mean absolute
 * RSSI difference over the scan entries whose BSSID the cell's fingerprint holds. A cell sharing
 * none is skipped, the lowest distance wins and a tie goes to the earlier cell. A randomized test
 * compares the matcher with naive_distance, the same rule written as a plain loop. RfFingerprint
 * keeps keys in insertion order; insert refuses a repeated key, append_unchecked does not check,
 * and duplicate_key reports a repeat.
 */
#include "fingerprints/rf.hpp"

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using kestrin_core::core::sensor_data::RfReading;
using kestrin_core::core::sensor_data::SensorBundle;
using kestrin_core::core::sensor_data::WiFiAccessPoint;
using kestrin_core::fingerprints::rf::RfCell;
using kestrin_core::fingerprints::rf::RfFingerprint;
using kestrin_core::fingerprints::rf::RFMatcher;

// Builds an access point with the given BSSID and RSSI; the frequency is fixed at 2412.
WiFiAccessPoint ap(std::string bssid, double rssi) {
    WiFiAccessPoint a;
    a.bssid = std::move(bssid);
    a.rssi_dbm = rssi;
    a.frequency_mhz = 2412;
    return a;
}

// Builds a bundle holding only an RF reading with these entries, in this order.
SensorBundle scan(std::vector<WiFiAccessPoint> aps) {
    SensorBundle b;
    b.rf = RfReading{std::move(aps)};
    return b;
}

RFMatcher matcher(std::vector<RfCell> cells) {
    RFMatcher m;
    m.set_cells(std::move(cells));
    return m;
}

TEST(RfMatcher, NameAndKind) {
    RFMatcher m;
    EXPECT_EQ(m.name(), "RFMatcher");
    EXPECT_EQ(m.kind(), "rf");
    EXPECT_TRUE(m.cells().empty());
}

// A cell sharing one BSSID 3 dB off and a cell sharing three with 1, 2 and 6 dB off have the
// same distance (3 dB): the cell that comes first wins, whichever it is.
TEST(RfMatcher, TieGoesToTheEarlierCell) {
    // Cell one matches only ...:01, giving |-53 - (-50)| = 3 and a mean of 3; ...:09 is absent
    // from the scan. Cell three sums 1 + 2 + 6 = 9 over three matches, also a mean of 3.
    RfCell one{10, 20, 1, {{"aa:00:00:00:00:01", -50.0}, {"aa:00:00:00:00:09", -40.0}}};
    RfCell three{
        30,
        40,
        2,
        {{"aa:00:00:00:00:02", -61.0}, {"aa:00:00:00:00:03", -72.0}, {"aa:00:00:00:00:04", -86.0}}};
    const auto bundle = scan({ap("aa:00:00:00:00:02", -60.0), ap("aa:00:00:00:00:03", -70.0),
                              ap("aa:00:00:00:00:04", -80.0), ap("aa:00:00:00:00:01", -53.0)});

    auto first = matcher({one, three}).score(bundle);
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->second, 3.0);
    EXPECT_EQ(first->first.position.x, 10.0);
    EXPECT_EQ(first->first.position.y, 20.0);
    EXPECT_EQ(first->first.position.z, 1.0);

    // With the same cells swapped, the tie now keeps cell three, at x = 30.
    auto swapped = matcher({three, one}).score(bundle);
    ASSERT_TRUE(swapped);
    EXPECT_DOUBLE_EQ(swapped->second, 3.0);
    EXPECT_EQ(swapped->first.position.x, 30.0);
}

// With the single shared BSSID 4 dB off the distances are 4 and 3 dB: no tie, the closer
// cell wins from either place.
TEST(RfMatcher, MeanDifferenceDecidesWithoutATie) {
    // Cell one gives |-54 - (-50)| = 4 and cell three gives (1 + 2 + 6) / 3 = 3, so cell three
    // wins whichever comes first.
    RfCell one{10, 20, 1, {{"aa:00:00:00:00:01", -50.0}}};
    RfCell three{
        30,
        40,
        2,
        {{"aa:00:00:00:00:02", -61.0}, {"aa:00:00:00:00:03", -72.0}, {"aa:00:00:00:00:04", -86.0}}};
    const auto bundle = scan({ap("aa:00:00:00:00:01", -54.0), ap("aa:00:00:00:00:02", -60.0),
                              ap("aa:00:00:00:00:03", -70.0), ap("aa:00:00:00:00:04", -80.0)});
    for (const auto& cells : {std::vector<RfCell>{one, three}, std::vector<RfCell>{three, one}}) {
        auto r = matcher(cells).score(bundle);
        ASSERT_TRUE(r);
        EXPECT_DOUBLE_EQ(r->second, 3.0);
        EXPECT_EQ(r->first.position.x, 30.0);
    }
}

TEST(RfMatcher, CandidatePoseIsIdentityWithUnitCovariance) {
    // A distance of 0 still counts as a match, so a zero score is not taken for no candidate.
    auto r = matcher({{1, 2, 3, {{"a", -50.0}}}}).score(scan({ap("a", -50.0)}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second, 0.0);  // identical RSSI: a valid best score
    EXPECT_EQ(r->first.orientation.w, 1.0);
    EXPECT_EQ(r->first.orientation.x, 0.0);
    EXPECT_EQ(r->first.orientation.y, 0.0);
    EXPECT_EQ(r->first.orientation.z, 0.0);
    EXPECT_EQ(r->first.covariance, std::vector<double>(36, 1.0));
}

// Upper case, a different separator and a dropped character each fail to match; no normalizing
// takes place.
TEST(RfMatcher, BssidsAreComparedByteForByte) {
    auto m = matcher({{0, 0, 0, {{"aa:bb:cc:dd:ee:ff", -50.0}}}});
    EXPECT_FALSE(m.score(scan({ap("AA:BB:CC:DD:EE:FF", -50.0)})));
    EXPECT_FALSE(m.score(scan({ap("aa-bb-cc-dd-ee-ff", -50.0)})));
    EXPECT_FALSE(m.score(scan({ap("aa:bb:cc:dd:ee:f", -50.0)})));
    EXPECT_TRUE(m.score(scan({ap("aa:bb:cc:dd:ee:ff", -50.0)})));
}

TEST(RfMatcher, NothingToCompareGivesNoCandidate) {
    auto m = matcher({{0, 0, 0, {{"a", -50.0}}}});
    EXPECT_FALSE(m.score(SensorBundle{}));                    // no RF reading
    EXPECT_FALSE(m.score(scan({})));                          // empty scan
    EXPECT_FALSE(m.score(scan({ap("zz", -50.0)})));           // unknown BSSIDs only
    EXPECT_FALSE(RFMatcher{}.score(scan({ap("a", -50.0)})));  // no cells
    // Cells exported from OSM have empty fingerprints: never a candidate.
    EXPECT_FALSE(matcher({{0, 0, 0, {}}, {1, 1, 0, {}}}).score(scan({ap("a", -50.0)})));
}

TEST(RfMatcher, EmptyAndUnmatchedCellsAreSkipped) {
    // Cell 0 is empty, and cell 1 shares only "b", which the scan lacks, so cell 2 wins with |-50
    // - (-90)| = 40.
    auto r = matcher({{0, 0, 0, {}}, {1, 0, 0, {{"b", -10.0}}}, {2, 0, 0, {{"a", -90.0}}}})
                 .score(scan({ap("a", -50.0)}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.position.x, 2.0);
    EXPECT_DOUBLE_EQ(r->second, 40.0);
}

// The divisor counts matching scan entries, not distinct BSSIDs, and the unknown "c" adds to
// neither the sum nor the count.
TEST(RfMatcher, ScanListingABssidTwiceCountsItTwice) {
    auto r = matcher({{0, 0, 0, {{"a", -50.0}, {"b", -99.0}}}})
                 .score(scan({ap("a", -52.0), ap("c", -1.0), ap("a", -56.0)}));
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->second, 4.0);  // (2 + 6) / 2; "b" is absent from the scan
}

// The indexed matcher against the rule written out plainly, on random maps and scans with
// shared, repeated and unknown BSSIDs and scans large enough to grow the index.
double naive_distance(const RfCell& cell, const std::vector<WiFiAccessPoint>& aps, bool& any) {
    // Sums over scan entries, so a repeated BSSID counts each time. any separates a cell that
    // shares nothing from one that matches exactly, since both return 0.
    double sum = 0.0;
    int n = 0;
    for (const auto& a : aps) {
        if (auto v = cell.wifi.find(a.bssid)) {
            sum += std::abs(a.rssi_dbm - *v);
            ++n;
        }
    }
    any = n > 0;
    return n > 0 ? sum / n : 0.0;
}

TEST(RfMatcher, AgreesWithThePlainRuleOnRandomMaps) {
    // A fixed seed keeps all 40 rounds the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const int pool = 5 + static_cast<int>(rng() % 400);
        auto bssid = [&](int id) {
            // Forms two hex bytes from id / 256 and id % 256, so distinct ids below 65536 give
            // distinct strings.
            return fmt::format("{:02x}:{:02x}:00:00:00:01", id / 256, id % 256);
        };
        // Draws 1 to 60 cells with up to 11 insertions each. insert refuses a repeated BSSID, so a
        // cell can hold fewer, and k = 0 leaves it empty.
        std::vector<RfCell> cells(1 + rng() % 60);
        for (auto& c : cells) {
            c.x = static_cast<double>(rng() % 1000);
            const int k = static_cast<int>(rng() % 12);
            for (int i = 0; i < k; ++i) {
                c.wifi.insert(bssid(static_cast<int>(rng() % pool)),
                              -30.0 - static_cast<double>(rng() % 60));
            }
        }
        std::vector<WiFiAccessPoint> aps;
        const int m = 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < m; ++i) {
            // Ids reach pool + 19, so some scan BSSIDs are in no cell, and up to 300 draws make
            // repeats likely.
            aps.push_back(ap(bssid(static_cast<int>(rng() % (pool + 20))),
                             -30.0 - static_cast<double>(rng() % 60)));
        }
        std::optional<std::size_t> best;
        double best_d = 0.0;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            bool any = false;
            const double d = naive_distance(cells[i], aps, any);
            // Strict < keeps the earliest of equal distances, the same tie rule the matcher
            // follows.
            if (any && (!best || d < best_d)) {
                best = i;
                best_d = d;
            }
        }
        auto r = matcher(cells).score(scan(aps));
        ASSERT_EQ(r.has_value(), best.has_value()) << "round " << round;
        if (best) {
            // Exact equality: the matcher must produce the same double, not one within a
            // tolerance.
            EXPECT_EQ(r->second, best_d) << "round " << round;
            EXPECT_EQ(r->first.position.x, cells[*best].x) << "round " << round;
        }
    }
}

// Reading key(i) shows insertion order is kept, and the refused repeat leaves "b" at its first
// value, -1.0.
TEST(RfFingerprint, KeepsOrderAndRejectsRepeatedKeys) {
    RfFingerprint f;
    EXPECT_TRUE(f.insert("b", -1.0));
    EXPECT_TRUE(f.insert("a", -2.0));
    EXPECT_TRUE(f.insert("", -3.0));  // an empty key is still a key
    EXPECT_FALSE(f.insert("b", -9.0));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f.key(0), "b");
    EXPECT_EQ(f.key(1), "a");
    EXPECT_EQ(f.key(2), "");
    EXPECT_EQ(f.find("b"), -1.0);
    EXPECT_EQ(f.find(""), -3.0);
    EXPECT_FALSE(f.find("c"));
    EXPECT_FALSE(f.duplicate_key());
}

TEST(RfFingerprint, FindsARepeatedKeyInSmallAndLargeFingerprints) {
    // Sizes run from 2 to 3000, with two on either side of 512. After n - 1 distinct keys k0, k1,
    // ... comes a copy of k{n/2 - 1}, which duplicate_key must name; for n = 2 that is k0.
    for (int n : {2, 31, 512, 513, 3000}) {
        RfFingerprint f;
        for (int i = 0; i < n - 1; ++i) {
            f.append_unchecked(fmt::format("k{}", i), i);
        }
        EXPECT_FALSE(f.duplicate_key()) << n;
        f.append_unchecked(fmt::format("k{}", n / 2 - 1), 0.0);
        auto dup = f.duplicate_key();
        ASSERT_TRUE(dup) << n;
        EXPECT_EQ(*dup, fmt::format("k{}", n / 2 - 1));
    }
}

// RSSI values whose difference overflows give an infinite distance, and a cell at a position that
// is not finite has nothing to propose: neither is ever the candidate, and neither hides a
// finite cell behind it.
TEST(RfMatcher, NonFiniteDistancesAndPositionsNeverWin) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        std::vector<RfCell> cells;
        std::optional<double> x;  // none: no candidate
    };
    const Case cases[] = {
        {"OnlyAnOverflowingCell", {RfCell{1, 0, 0, {{"a", 1e308}}}}, std::nullopt},
        {"OverflowingCellBeforeAFiniteOne",
         {RfCell{1, 0, 0, {{"a", 1e308}}}, RfCell{2, 0, 0, {{"a", -50.0}}}},
         2.0},
        {"CellAtInfinity",
         {RfCell{kInf, 0, 0, {{"a", -1e308}}}, RfCell{3, 0, 0, {{"a", 9.0}}}},
         3.0},
        {"CellAtNan", {RfCell{0, std::nan(""), 0, {{"a", -1e308}}}}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The scan's -1e308 against a cell's 1e308 differs by 2e308, past the double range, so
        // that distance is infinite. Against -1e308 the difference is 0, yet the cell at infinite
        // x and the one with NaN y are both skipped. Cell 3 then wins at a finite distance of
        // about 1e308.
        auto r = matcher(c.cells).score(scan({ap("a", -1e308)}));
        ASSERT_EQ(r.has_value(), c.x.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(r->first.position.x, *c.x) << c.name;
            EXPECT_TRUE(std::isfinite(r->second)) << c.name;
        }
    }
}

}  // namespace
