#include "fingerprints/rf.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>

namespace kestrin_core::fingerprints::rf {

[[maybe_unused]] constexpr std::string_view kLogTarget = "kestrin_core::fingerprints::rf";

namespace {

using core::sensor_data::WiFiAccessPoint;

core::types::PoseWithCovariance cell_pose(const RfCell& cell) {
    core::types::PoseWithCovariance pose;
    pose.position = {cell.x, cell.y, cell.z};
    pose.orientation = {1.0, 0.0, 0.0, 0.0};
    pose.covariance.assign(36, 1.0);
    return pose;
}

// The scan's BSSIDs in an open-addressing table keyed by bssid_hash, each slot heading the
// chain of scan positions that list that BSSID (a scan may list one twice; both count). A
// 1024-bit filter rejects most keys of a cell before the table is probed.
class ScanIndex {
  public:
    static constexpr uint32_t kNone = 0xffffffffu;

    explicit ScanIndex(const std::vector<WiFiAccessPoint>& aps) : aps_(aps) {
        std::size_t cap = 64;
        while (cap < aps.size() * 4) {
            cap *= 2;
        }
        mask_ = cap - 1;
        slots_.assign(cap, Slot{});
        next_.assign(aps.size(), kNone);
        // Insert in reverse so that each chain lists its scan positions in scan order.
        for (uint32_t p = static_cast<uint32_t>(aps.size()); p-- > 0;) {
            const uint32_t h = bssid_hash(aps[p].bssid);
            filter_[(h >> 16) & 15] |= uint64_t{1} << ((h >> 20) & 63);
            std::size_t s = h & mask_;
            while (true) {
                Slot& slot = slots_[s];
                if (slot.head == kNone) {
                    slot = {h, p};
                    break;
                }
                if (slot.hash == h && aps[slot.head].bssid == aps[p].bssid) {
                    next_[p] = slot.head;
                    slot.head = p;
                    break;
                }
                s = (s + 1) & mask_;
            }
        }
    }

    // First scan position listing this key, or kNone.
    uint32_t find(uint32_t h, std::string_view key) const {
        if ((filter_[(h >> 16) & 15] & (uint64_t{1} << ((h >> 20) & 63))) == 0) {
            return kNone;
        }
        std::size_t s = h & mask_;
        while (true) {
            const Slot& slot = slots_[s];
            if (slot.head == kNone) {
                return kNone;
            }
            if (slot.hash == h && aps_[slot.head].bssid == key) {
                return slot.head;
            }
            s = (s + 1) & mask_;
        }
    }
    uint32_t next(uint32_t p) const { return next_[p]; }

  private:
    struct Slot {
        uint32_t hash = 0;
        uint32_t head = kNone;
    };
    const std::vector<WiFiAccessPoint>& aps_;
    std::size_t mask_ = 0;
    std::vector<Slot> slots_;
    std::vector<uint32_t> next_;
    std::array<uint64_t, 16> filter_{};
};

}  // namespace

uint32_t bssid_hash(std::string_view bssid) {
    const uint64_t h = std::hash<std::string_view>{}(bssid);
    return static_cast<uint32_t>(h ^ (h >> 32));
}

RfFingerprint::RfFingerprint()
    : keys_(core::cell_memory::current()), entries_(core::cell_memory::current()) {}

RfFingerprint::RfFingerprint(std::initializer_list<std::pair<std::string_view, double>> entries)
    : RfFingerprint() {
    for (const auto& [key, value] : entries) {
        insert(key, value);
    }
}

std::optional<double> RfFingerprint::find(std::string_view bssid) const {
    const uint32_t h = bssid_hash(bssid);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].hash == h && key(i) == bssid) {
            return entries_[i].rssi_dbm;
        }
    }
    return std::nullopt;
}

bool RfFingerprint::insert(std::string_view bssid, double rssi_dbm) {
    if (find(bssid)) {
        return false;
    }
    append_unchecked(bssid, rssi_dbm);
    return true;
}

void RfFingerprint::append_unchecked(std::string_view bssid, double rssi_dbm) {
    keys_.append(bssid);
    // Key texts come from one document, which simdjson limits to 4 GiB.
    entries_.push_back(Entry{rssi_dbm, bssid_hash(bssid), static_cast<uint32_t>(keys_.size())});
}

std::optional<std::string_view> RfFingerprint::duplicate_key() const {
    const std::size_t n = entries_.size();
    if (n < 2) {
        return std::nullopt;
    }
    // Up to 512 keys: a table on the stack; beyond that (hostile input), sort.
    constexpr std::size_t kTable = 1024;
    if (n <= kTable / 2) {
        std::array<uint32_t, kTable> slots;  // entry index + 1, 0 = empty
        std::size_t cap = 8;
        while (cap < 2 * n) {
            cap *= 2;
        }
        std::fill_n(slots.begin(), cap, 0u);
        for (std::size_t i = 0; i < n; ++i) {
            const uint32_t h = entries_[i].hash;
            std::size_t s = h & (cap - 1);
            while (slots[s] != 0) {
                const std::size_t j = slots[s] - 1;
                if (entries_[j].hash == h && key(j) == key(i)) {
                    return key(i);
                }
                s = (s + 1) & (cap - 1);
            }
            slots[s] = static_cast<uint32_t>(i + 1);
        }
        return std::nullopt;
    }
    std::vector<std::pair<uint32_t, std::string_view>> sorted;
    sorted.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        sorted.emplace_back(entries_[i].hash, key(i));
    }
    std::sort(sorted.begin(), sorted.end());
    auto dup = std::adjacent_find(sorted.begin(), sorted.end());
    if (dup != sorted.end()) {
        return dup->second;
    }
    return std::nullopt;
}

void RfFingerprint::reserve(std::size_t entries, std::size_t key_bytes) {
    entries_.reserve(entries);
    keys_.reserve(key_bytes);
}

bool RfFingerprint::operator==(const RfFingerprint& other) const {
    if (entries_.size() != other.entries_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (key(i) != other.key(i) || rssi(i) != other.rssi(i)) {
            return false;
        }
    }
    return true;
}

Result<std::vector<RfCell>, std::string> parse_rf_cells(std::string_view text) {
    return core::json_reader::parse<std::vector<RfCell>>(text);
}

bool RFMatcher::load_map(std::string_view dir) {
    return keep_load_outcome(core::json_reader::parse_file_into(
        (std::filesystem::path(dir) / kMapFileName).string(), store_));
}

std::optional<std::pair<core::types::PoseWithCovariance, double>> RFMatcher::score(
    const core::sensor_data::SensorBundle& bundle) const {
    // 1. Nothing to compare.
    const auto& cells = store_.cells();
    if (!bundle.rf || cells.empty() || bundle.rf->wifi.empty()) {
        return std::nullopt;
    }
    const auto& aps = bundle.rf->wifi;
    const ScanIndex index(aps);

    // 2. Per cell: the mean absolute RSSI difference over the scan's access points the cell
    //    knows, summed in scan order. The scan is indexed once, so a cell costs one filter test
    //    (and rarely a probe) per fingerprint entry.
    std::vector<std::pair<uint32_t, double>> matched;  // (scan position, cell value)
    matched.reserve(aps.size());
    core::localizer::ClosestCell<RfCell> closest;
    for (const auto& cell : cells) {
        // 2.1 An empty fingerprint matches nothing.
        if (cell.wifi.empty()) {
            continue;
        }
        // 2.2 Matches between the cell's keys and the scan's BSSIDs (exact bytes).
        matched.clear();
        const auto& entries = cell.wifi.entries();
        const std::string_view keys = cell.wifi.key_buffer();
        uint32_t start = 0;
        for (const auto& e : entries) {
            const std::string_view key = keys.substr(start, e.key_end - start);
            start = e.key_end;
            for (uint32_t p = index.find(e.hash, key); p != ScanIndex::kNone; p = index.next(p)) {
                matched.emplace_back(p, e.rssi_dbm);
            }
        }
        // 2.3 No shared access point: skip; else the mean difference, in scan order.
        if (matched.empty()) {
            continue;
        }
        if (matched.size() > 1) {
            std::sort(matched.begin(), matched.end());
        }
        double sum = 0.0;
        for (const auto& [p, expected] : matched) {
            sum += std::abs(aps[p].rssi_dbm - expected);
        }
        // 2.4 Strictly smaller replaces: on ties the earlier cell wins.
        closest.offer(cell, sum / static_cast<double>(matched.size()));
    }
    // 3. No cell shares an access point with the scan (at a finite distance).
    if (closest.best() == nullptr) {
        return std::nullopt;
    }
    // 4. The kept cell's position.
    return std::make_pair(cell_pose(*closest.best()), closest.distance());
}

}  // namespace kestrin_core::fingerprints::rf

namespace kestrin_core::core::json_reader {

Result<fingerprints::rf::RfFingerprint, Error> JsonDecode<fingerprints::rf::RfFingerprint>::decode(
    const simdjson::dom::element& e, std::string_view path) {
    if (e.type() != simdjson::dom::element_type::OBJECT) {
        return err(detail::wrong_type(e, "an object", path));
    }
    const simdjson::dom::object obj = e.get_object().value_unsafe();
    std::size_t count = 0;
    std::size_t key_bytes = 0;
    for (auto kv : obj) {
        ++count;
        key_bytes += kv.key.size();
    }
    fingerprints::rf::RfFingerprint out;
    out.reserve(count, key_bytes);
    for (auto kv : obj) {
        auto v = detail::decode_number(kv.value, "");
        if (!v) {
            return err(detail::wrong_type(kv.value, "a number", detail::join_path(path, kv.key)));
        }
        out.append_unchecked(kv.key, v.value());
    }
    if (auto dup = out.duplicate_key()) {
        return err(fmt::format("duplicate field `{}`{}", *dup,
                               path.empty() ? "" : fmt::format(" at {}", path)));
    }
    return out;
}

}  // namespace kestrin_core::core::json_reader
