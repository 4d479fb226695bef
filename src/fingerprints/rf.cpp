#include "fingerprints/rf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

namespace kestrin_core::fingerprints::rf {

[[maybe_unused]] constexpr std::string_view kLogTarget = "kestrin_core::fingerprints::rf";

namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return std::nullopt;
    }
    std::string text;
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec) {
        text.reserve(static_cast<std::size_t>(size));
    }
    char buf[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        return std::nullopt;
    }
    return text;
}

core::types::PoseWithCovariance cell_pose(const RfCell& cell) {
    core::types::PoseWithCovariance pose;
    pose.position = {cell.x, cell.y, cell.z};
    pose.orientation = {1.0, 0.0, 0.0, 0.0};
    pose.covariance.assign(36, 1.0);
    return pose;
}

// The scan's distinct BSSIDs in an open-addressing table keyed by bssid_hash, each with the
// scan positions that list it (a scan may list one BSSID twice; both count).
class ScanIndex {
  public:
    explicit ScanIndex(const std::vector<core::sensor_data::WiFiAccessPoint>& aps) : aps_(aps) {
        std::size_t cap = 16;
        while (cap < aps.size() * 2) {
            cap *= 2;
        }
        mask_ = cap - 1;
        slots_.assign(cap, kEmpty);
        next_.assign(aps.size(), kEmpty);
        hashes_.resize(aps.size());
        for (uint32_t p = 0; p < aps.size(); ++p) {
            hashes_[p] = bssid_hash(aps[p].bssid);
        }
        // Insert in reverse so that each chain lists its scan positions in scan order.
        for (uint32_t p = static_cast<uint32_t>(aps.size()); p-- > 0;) {
            std::size_t s = hashes_[p] & mask_;
            while (true) {
                const uint32_t head = slots_[s];
                if (head == kEmpty) {
                    slots_[s] = p;
                    break;
                }
                if (hashes_[head] == hashes_[p] && aps[head].bssid == aps[p].bssid) {
                    next_[p] = head;
                    slots_[s] = p;
                    break;
                }
                s = (s + 1) & mask_;
            }
        }
    }

    // First scan position listing this key, or kEmpty.
    uint32_t find(uint64_t hash, std::string_view key) const {
        std::size_t s = hash & mask_;
        while (true) {
            const uint32_t head = slots_[s];
            if (head == kEmpty) {
                return kEmpty;
            }
            if (hashes_[head] == hash && aps_[head].bssid == key) {
                return head;
            }
            s = (s + 1) & mask_;
        }
    }
    uint32_t next(uint32_t p) const { return next_[p]; }

    static constexpr uint32_t kEmpty = 0xffffffffu;

  private:
    const std::vector<core::sensor_data::WiFiAccessPoint>& aps_;
    std::size_t mask_ = 0;
    std::vector<uint32_t> slots_;
    std::vector<uint32_t> next_;
    std::vector<uint64_t> hashes_;
};

}  // namespace

uint64_t bssid_hash(std::string_view bssid) {
    return std::hash<std::string_view>{}(bssid);
}

RfFingerprint::RfFingerprint(std::initializer_list<std::pair<std::string_view, double>> entries) {
    for (const auto& [key, value] : entries) {
        insert(key, value);
    }
}

std::optional<double> RfFingerprint::find(std::string_view bssid) const {
    const uint64_t h = bssid_hash(bssid);
    for (const auto& e : entries_) {
        if (e.hash == h && key(e) == bssid) {
            return e.rssi_dbm;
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
    Entry e;
    e.hash = bssid_hash(bssid);
    e.rssi_dbm = rssi_dbm;
    e.key_offset = static_cast<uint32_t>(keys_.size());
    e.key_size = static_cast<uint32_t>(bssid.size());
    keys_.append(bssid);
    entries_.push_back(e);
}

std::optional<std::string_view> RfFingerprint::duplicate_key() const {
    const std::size_t n = entries_.size();
    if (n <= 32) {
        for (std::size_t i = 1; i < n; ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                if (entries_[i].hash == entries_[j].hash && key(i) == key(j)) {
                    return key(i);
                }
            }
        }
        return std::nullopt;
    }
    std::vector<std::pair<uint64_t, std::string_view>> sorted;
    sorted.reserve(n);
    for (const auto& e : entries_) {
        sorted.emplace_back(e.hash, key(e));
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
    auto text = read_whole_file(std::filesystem::path(dir) / kMapFileName);
    if (!text) {
        return false;
    }
    auto cells = parse_rf_cells(*text);
    if (!cells) {
        return false;
    }
    cells_ = std::move(cells).value();
    return true;
}

std::optional<std::pair<core::types::PoseWithCovariance, double>> RFMatcher::score(
    const core::sensor_data::SensorBundle& bundle) const {
    // 1. Nothing to compare.
    if (!bundle.rf || cells_.empty() || bundle.rf->wifi.empty()) {
        return std::nullopt;
    }
    const auto& aps = bundle.rf->wifi;
    const ScanIndex index(aps);

    // 2. Per cell: the mean absolute RSSI difference over the scan's access points the cell
    //    knows, summed in scan order. The scan is indexed once, so each cell costs one probe per
    //    fingerprint entry.
    // (scan position, cell value) of every match of the current cell.
    std::vector<std::pair<uint32_t, double>> matched;
    matched.reserve(aps.size());
    const RfCell* best = nullptr;
    double best_distance = 0.0;
    for (const auto& cell : cells_) {
        if (cell.wifi.empty()) {
            continue;
        }
        matched.clear();
        for (const auto& e : cell.wifi.entries()) {
            for (uint32_t p = index.find(e.hash, cell.wifi.key(e)); p != ScanIndex::kEmpty;
                 p = index.next(p)) {
                matched.emplace_back(p, e.rssi_dbm);
            }
        }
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
        const double distance = sum / static_cast<double>(matched.size());
        if (best == nullptr || distance < best_distance) {
            best = &cell;
            best_distance = distance;
        }
    }
    // 3. No cell shares an access point with the scan.
    if (best == nullptr) {
        return std::nullopt;
    }
    // 4. The kept cell's position.
    return std::make_pair(cell_pose(*best), best_distance);
}

}  // namespace kestrin_core::fingerprints::rf

namespace kestrin_core::core::json_reader {

Result<fingerprints::rf::RfFingerprint, Error> JsonDecode<fingerprints::rf::RfFingerprint>::decode(
    const simdjson::dom::element& e, std::string_view path) {
    if (e.type() != simdjson::dom::element_type::OBJECT) {
        return err(detail::wrong_type(e, "an object", path));
    }
    const simdjson::dom::object obj = e.get_object().value_unsafe();
    std::size_t key_bytes = 0;
    for (auto kv : obj) {
        key_bytes += kv.key.size();
    }
    fingerprints::rf::RfFingerprint out;
    out.reserve(obj.size(), key_bytes);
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
