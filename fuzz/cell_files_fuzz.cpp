// Feeds arbitrary bytes to each of the three map cell-file readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fingerprints/magnetic.hpp"
#include "fingerprints/rf.hpp"
#include "fingerprints/visual.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fp = kestrin_core::fingerprints;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Any accepted RF cell must have unique BSSID keys, and looking up each stored key must give
    // back the value stored at the same index; otherwise the fuzzer traps.
    if (auto rf = fp::rf::parse_rf_cells(text); rf.ok()) {
        for (const auto& cell : rf.value()) {
            // Keys parsed from one object are unique.
            if (cell.wifi.duplicate_key()) {
                __builtin_trap();
            }
            for (std::size_t i = 0; i < cell.wifi.size(); ++i) {
                if (cell.wifi.find(cell.wifi.key(i)) != cell.wifi.rssi(i)) {
                    __builtin_trap();
                }
            }
        }
    }
    if (auto visual = fp::visual::parse_visual_cells(text); visual.ok()) {
        // A default-built signature is compared with every parsed one, so the distance code meets
        // whatever values the reader accepted.
        fp::visual::VisualSignatureSerde probe;
        for (const auto& cell : visual.value()) {
            if (cell.sig) {
                (void)fp::visual::signature_distance(probe, *cell.sig);
            }
        }
    }
    // Each accepted magnetic cell is measured against one fixed field of (0, 0, 50).
    if (auto magnetic = fp::magnetic::parse_magnetic_cells(text); magnetic.ok()) {
        for (const auto& cell : magnetic.value()) {
            (void)fp::magnetic::field_distance(0.0, 0.0, 50.0, cell);
        }
    }
    return 0;
}
