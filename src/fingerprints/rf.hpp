// RF (Wi-Fi) fingerprint cells and the RF matcher: finds the map cell whose expected RSSI per
// access point is closest to a scan and proposes that cell's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cell_memory.hpp"
#include "core/json_reader.hpp"
#include "core/localizer.hpp"
#include "core/result.hpp"

namespace kestrin_core::fingerprints::rf {

inline constexpr std::string_view kMapFileName = "rf_map.json";

// Hash of a BSSID text as stored with each fingerprint entry (compared before the bytes).
uint32_t bssid_hash(std::string_view bssid);

// A cell's fingerprint: BSSID text -> expected RSSI in dBm. Keys are unique and compared byte
// for byte; entries keep their insertion (file) order. All keys share one buffer, so a cell
// costs two allocations whatever its size, and an entry is 16 bytes. A fingerprint made while
// a cell memory scope is open (map loading) lives in that arena; copies live on the heap.
class RfFingerprint {
  public:
    struct Entry {
        double rssi_dbm = 0.0;  // dBm
        uint32_t hash = 0;      // bssid_hash of the key
        uint32_t key_end = 0;   // end of the key in the key buffer; it starts where the last ends
    };

    RfFingerprint();
    RfFingerprint(std::initializer_list<std::pair<std::string_view, double>> entries);

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::span<const Entry> entries() const { return entries_; }
    std::string_view key_buffer() const { return keys_; }
    std::string_view key(std::size_t i) const {
        const uint32_t start = i == 0 ? 0 : entries_[i - 1].key_end;
        return std::string_view(keys_).substr(start, entries_[i].key_end - start);
    }
    double rssi(std::size_t i) const { return entries_[i].rssi_dbm; }

    // Expected RSSI for an exact BSSID, if the cell knows it (a linear search: the matcher
    // indexes the scan instead).
    std::optional<double> find(std::string_view bssid) const;
    // Appends a pair; false (and nothing added) when the key is already present.
    bool insert(std::string_view bssid, double rssi_dbm);
    // Appends without the duplicate check; the caller checks with duplicate_key().
    void append_unchecked(std::string_view bssid, double rssi_dbm);
    // A key given twice, if any.
    std::optional<std::string_view> duplicate_key() const;
    void reserve(std::size_t entries, std::size_t key_bytes);

    bool operator==(const RfFingerprint& other) const;

  private:
    std::pmr::string keys_;
    std::pmr::vector<Entry> entries_;
};

struct RfCell {
    double x = 0.0;  // m, map-local frame
    double y = 0.0;  // m
    double z = 0.0;  // m
    RfFingerprint wifi;
    bool operator==(const RfCell&) const = default;
};

// Reads the text of an RF cell file (a JSON array of cells); the error is the reader's text.
Result<std::vector<RfCell>, std::string> parse_rf_cells(std::string_view text);

class RFMatcher final : public core::localizer::FingerprintModule {
  public:
    RFMatcher() = default;
    std::string_view name() const override { return "RFMatcher"; }
    std::string_view kind() const override { return "rf"; }
    // Reads dir/rf_map.json; on any failure keeps the cells it had and returns false.
    bool load_map(std::string_view dir) override;
    std::string_view map_file() const override { return kMapFileName; }
    std::size_t cell_count() const override { return store_.cells().size(); }
    // Candidate of the cell with the smallest mean absolute RSSI difference (dB) over the
    // access points it shares with the scan; the earlier cell wins a tie.
    std::optional<std::pair<core::types::PoseWithCovariance, double>> score(
        const core::sensor_data::SensorBundle& bundle) const override;

    const std::pmr::vector<RfCell>& cells() const { return store_.cells(); }
    void set_cells(const std::vector<RfCell>& cells) { store_.assign(cells); }

  private:
    core::cell_memory::CellStore<RfCell> store_;
};

}  // namespace kestrin_core::fingerprints::rf

namespace kestrin_core::core::json_reader {
template <>
struct JsonDecode<fingerprints::rf::RfFingerprint> {
    static Result<fingerprints::rf::RfFingerprint, Error> decode(const simdjson::dom::element& e,
                                                                 std::string_view path);
};
template <>
struct RecordFields<fingerprints::rf::RfCell> {
    using T = fingerprints::rf::RfCell;
    static constexpr auto fields = std::make_tuple(field("x", &T::x), field("y", &T::y),
                                                   field("z", &T::z), field("wifi", &T::wifi));
};
}  // namespace kestrin_core::core::json_reader
