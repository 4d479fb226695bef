/*
 * Maps the RF scan JSON onto WiFiAccessPoint and RfReading records for the generic JSON reader,
 * then exposes one entry point that returns a reading or the reader's error text.
 */
#include "core/sensor_data.hpp"

#include "core/json_reader.hpp"

// The RF scan file's record mapping; only this module reads scans.
namespace kestrin_core::core::json_reader {
template <>
struct RecordFields<sensor_data::WiFiAccessPoint> {
    using T = sensor_data::WiFiAccessPoint;
    static constexpr auto fields = std::make_tuple(
        field("bssid", &T::bssid), field("ssid", &T::ssid, Presence::Optional),
        field("rssi_dbm", &T::rssi_dbm), field("frequency_mhz", &T::frequency_mhz),
        field("timestamp", &T::timestamp, Presence::Defaulted));
};
template <>
struct RecordFields<sensor_data::RfReading> {
    using T = sensor_data::RfReading;
    static constexpr auto fields = std::make_tuple(field("wifi", &T::wifi, Presence::Defaulted));
};
}  // namespace kestrin_core::core::json_reader

namespace kestrin_core::core::sensor_data {

Result<RfReading, std::string> parse_rf_reading(std::string_view text) {
    // All field checks come from the RecordFields specialisations above; this function adds no
    // checks of its own.
    return json_reader::parse<RfReading>(text);
}

}  // namespace kestrin_core::core::sensor_data
