// The inputs of one localization run and the RF scan file format.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace kestrin_core::core::sensor_data {

using SystemTime = std::chrono::system_clock::time_point;

struct ImageData {
    std::vector<uint8_t> pixels;  // row-major, channels interleaved
    SystemTime timestamp{};
    uint32_t width = 0;   // px
    uint32_t height = 0;  // px
    uint8_t channels = 3;  // 1 = grey, 3 = RGB; pixels.size() == width * height * channels
};

struct WiFiAccessPoint {
    std::string bssid;  // compared byte for byte with map keys
    std::optional<std::string> ssid;
    double rssi_dbm = 0.0;       // dBm
    uint32_t frequency_mhz = 0;  // MHz
    std::optional<uint64_t> timestamp;  // unit not fixed; read by nothing in the engine
    bool operator==(const WiFiAccessPoint&) const = default;
};

struct RfReading {
    std::vector<WiFiAccessPoint> wifi;
    bool operator==(const RfReading&) const = default;
};

struct MagneticReading {
    double bx = 0.0;  // µT
    double by = 0.0;  // µT
    double bz = 0.0;  // µT
    SystemTime timestamp{};
};

struct GpsReading {
    SystemTime timestamp{};
    double latitude = 0.0;    // degrees
    double longitude = 0.0;   // degrees
    double altitude_m = 0.0;  // m
    double hdop = 0.0;
    double vdop = 0.0;
    uint8_t satellites = 0;
};

struct ImuReading {
    double accel_x = 0.0;  // m/s²
    double accel_y = 0.0;
    double accel_z = 0.0;
    double gyro_x = 0.0;  // rad/s
    double gyro_y = 0.0;
    double gyro_z = 0.0;
    SystemTime timestamp{};
};

struct AudioData {
    std::vector<float> samples;
    SystemTime timestamp{};
    uint32_t sample_rate_hz = 0;  // Hz
};

struct SensorBundle {
    std::optional<ImageData> image;
    std::optional<RfReading> rf;
    std::optional<MagneticReading> magnetic;
    std::optional<GpsReading> gps;
    std::optional<ImuReading> imu;
    std::optional<AudioData> audio;
    SystemTime timestamp{};  // when the bundle was put together
};

// Reads an RF scan file's text; the error is the JSON reader's text.
Result<RfReading, std::string> parse_rf_reading(std::string_view text);

}  // namespace kestrin_core::core::sensor_data
