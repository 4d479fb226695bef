// Feeds arbitrary bytes to the strict record reader through the RF scan record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sensor_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = kestrin_core::core::sensor_data::parse_rf_reading(text);
    if (r.ok()) {
        for (const auto& ap : r->wifi) {
            (void)ap.bssid.size();
        }
    }
    return 0;
}
