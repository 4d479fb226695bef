/*
 * Checks that parse_rf_reading turns RF scan text into a reading with a wifi list, or into an
 * error whose text names the problem. The cases accept an object with a "wifi" key, a bare
 * top-level array and an array of arrays. Each access point may be an object or a positional
 * array.
 */
#include "core/sensor_data.hpp"

#include <gtest/gtest.h>

using kestrin_core::core::sensor_data::parse_rf_reading;

TEST(RfScanFile, EmptyForms) {
    // "{}" and "[]" both give an empty list, so a missing "wifi" key and the bare-array form are
    // both accepted.
    for (const char* text : {"{}", R"({"wifi": []})", "[]", R"([[]])"}) {
        auto r = parse_rf_reading(text);
        ASSERT_TRUE(r.ok()) << text << ": " << r.error();
        EXPECT_TRUE(r->wifi.empty()) << text;
    }
}

TEST(RfScanFile, OneAccessPoint) {
    auto r = parse_rf_reading(
        R"({"wifi": [{"bssid": "aa:bb:cc:dd:ee:ff", "rssi_dbm": -61.5, "frequency_mhz": 2412,
                      "channel": 6}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->wifi.size(), 1u);
    EXPECT_EQ(r->wifi[0].bssid, "aa:bb:cc:dd:ee:ff");
    EXPECT_DOUBLE_EQ(r->wifi[0].rssi_dbm, -61.5);
    EXPECT_EQ(r->wifi[0].frequency_mhz, 2412u);
    // Fields left out of an object entry stay empty optionals; they get no default values.
    EXPECT_FALSE(r->wifi[0].ssid.has_value());
    EXPECT_FALSE(r->wifi[0].timestamp.has_value());
}

TEST(RfScanFile, NullSsidIsAbsentAndArrayFormMayLeaveOutTimestamp) {
    auto r = parse_rf_reading(R"({"wifi": [{"bssid": "a", "ssid": null, "rssi_dbm": -1,
                                             "frequency_mhz": 5180, "timestamp": null},
                                            ["b", "net", -70, 2437]]})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(r->wifi[0].ssid.has_value());
    EXPECT_EQ(r->wifi[1].ssid, "net");
    EXPECT_FALSE(r->wifi[1].timestamp.has_value());
    // A positional entry of three values, with no frequency, is rejected; only the trailing
    // timestamp may be dropped.
    EXPECT_FALSE(parse_rf_reading(R"([[["b", "net", -70]]])").ok());
}

struct Failing {
    const char* text;
    const char* mention;
};

class RfScanFileFails : public ::testing::TestWithParam<Failing> {};

TEST_P(RfScanFileFails, Reports) {
    auto r = parse_rf_reading(GetParam().text);
    ASSERT_FALSE(r.ok());
    // The trailing-text case passes an empty mention, and find("") returns 0, so that case only
    // checks that parsing fails.
    EXPECT_NE(r.error().find(GetParam().mention), std::string::npos) << r.error();
}

// The failures are a missing frequency, a fractional frequency (2412.0 is not accepted as a whole
// number), a duplicated "wifi" key, text after the document and a negative timestamp.
INSTANTIATE_TEST_SUITE_P(
    Cases, RfScanFileFails,
    ::testing::Values(Failing{R"({"wifi": [{"bssid": "a", "rssi_dbm": -1}]})", "frequency_mhz"},
                      Failing{R"({"wifi": [{"bssid": "a", "rssi_dbm": -1,
                                           "frequency_mhz": 2412.0}]})", "frequency_mhz"},
                      Failing{R"({"wifi": [], "wifi": []})", "wifi"},
                      Failing{R"({"wifi": []} x)", ""},
                      Failing{R"({"wifi": [{"bssid": "a", "rssi_dbm": -1, "frequency_mhz": 1,
                                           "timestamp": -5}]})", "timestamp"}));
