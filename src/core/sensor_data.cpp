#include "core/sensor_data.hpp"

namespace kestrin_core::core::sensor_data {

Result<RfReading, std::string> parse_rf_reading(std::string_view text) {
    return json_reader::parse<RfReading>(text);
}

}  // namespace kestrin_core::core::sensor_data
