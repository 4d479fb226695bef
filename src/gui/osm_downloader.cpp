#include "gui/osm_downloader.hpp"

#include <cstdlib>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "maps/osm_loader.hpp"

namespace kestrin_core::gui::osm_downloader {

constexpr std::string_view kLogTarget = "kestrin_core::gui::osm_downloader";

namespace {

namespace osm = maps::osm_loader;
using core::runtime::Task;
using core::storage::StorageManager;
using core::storage::StorageResult;

struct Job {
    std::string output_dir;
    double latitude = 0.0;   // degrees
    double longitude = 0.0;  // degrees
    double radius_km = 0.0;  // km
};

// The frame loop's wake-up, shared by every download thread. Never destroyed: detached workers
// may still report while the process ends.
struct MessageWake {
    std::mutex mutex;
    std::function<void()> wake;
};

MessageWake& message_wake() {
    static auto* slot = new MessageWake;
    return *slot;
}

// An undeliverable message (receiver gone) is dropped; the worker carries on. A delivered one
// wakes the frame loop, which may be asleep waiting for events.
void report(const MessageSender& sender, DownloadMessage message) {
    if (!sender.send(std::move(message))) {
        return;
    }
    MessageWake& slot = message_wake();
    std::lock_guard lock(slot.mutex);
    if (slot.wake) {
        slot.wake();
    }
}

// The output directory and the region folder the export made in it.
struct Exported {
    std::filesystem::path output_dir;
    std::optional<std::filesystem::path> region_dir;
};

// The sub-directories of `dir` (none when it cannot be listed).
std::set<std::filesystem::path> sub_directories(const std::filesystem::path& dir) {
    std::set<std::filesystem::path> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            out.insert(it->path());
        }
    }
    return out;
}

// The one folder that is in `after` but not in `before`; none when that is not exactly one.
std::optional<std::filesystem::path> new_folder(const std::set<std::filesystem::path>& before,
                                                const std::set<std::filesystem::path>& after) {
    std::optional<std::filesystem::path> found;
    for (const auto& p : after) {
        if (before.count(p) == 0) {
            if (found) {
                return std::nullopt;
            }
            found = p;
        }
    }
    return found;
}

Task<Result<Exported, std::string>> download_sequence(const OsmDownloadSettings& settings,
                                                      const MessageSender& sender, const Job& job) {
    // 1.
    report(sender, DownloadMessage::progress("Connecting to OpenStreetMap API..."));
    co_await core::runtime::sleep_for(settings.step_wait);

    // 2.
    const auto storage = settings.storage ? settings.storage() : StorageManager::create();
    const std::filesystem::path cache_dir = osm_cache_dir(storage);

    // 3-4.
    osm::OsmMapConfig config;
    if (!settings.overpass_url.empty()) {
        config.overpass_url = settings.overpass_url;
    }
    config.cache_dir = cache_dir;
    config.bbox = osm::BoundingBox::from_center(job.latitude, job.longitude, job.radius_km);

    // 5.
    report(sender, DownloadMessage::progress("Querying map data (buildings, landmarks)..."));
    co_await core::runtime::sleep_for(settings.step_wait);

    // 6-7.
    osm::OsmMapLoader loader(std::move(config));
    auto data = co_await loader.download_map();
    if (!data.ok()) {
        KLOG_ERROR("OSM map download failed: {}", data.error());
        co_return err("Download failed: " + data.error());
    }

    // 8. Magnetic cells are not counted as features.
    KLOG_INFO("OSM map download successful");
    const auto features = data.value().visual_cells.size() + data.value().rf_cells.size();
    report(sender, DownloadMessage::progress(fmt::format("Processing {} features...", features)));
    co_await core::runtime::sleep_for(settings.step_wait);

    // 9-10.
    report(sender, DownloadMessage::progress("Exporting to map directory..."));
    const std::filesystem::path output_dir(job.output_dir);
    // The export does not name its region folder: it is the folder that appears.
    const auto folders_before = sub_directories(output_dir);
    auto exported = loader.export_to_map_directory(data.value(), output_dir);
    if (!exported.ok()) {
        KLOG_ERROR("OSM map export failed: {}", exported.error());
        co_return err("Export failed: " + exported.error());
    }
    KLOG_INFO("OSM map exported successfully to: {:?}", output_dir.string());
    co_return Exported{output_dir, new_folder(folders_before, sub_directories(output_dir))};
}

// Result has no empty state, so the outcome travels through an optional.
Task<void> run_sequence(const OsmDownloadSettings& settings, const MessageSender& sender,
                        const Job& job, std::optional<Result<Exported, std::string>>& out) {
    out.emplace(co_await download_sequence(settings, sender, job));
}

void worker(OsmDownloadSettings settings, MessageSender sender, Job job) {
    // 1.
    report(sender, DownloadMessage::progress("Initializing OSM download..."));
    // 2.
    auto runtime = core::runtime::Runtime::build();
    if (!runtime.ok()) {
        report(sender, DownloadMessage::failed("Failed to create runtime: " + runtime.error()));
        return;
    }
    // 3. Exactly one final message per download.
    std::optional<Result<Exported, std::string>> outcome;
    try {
        runtime.value().block_on(run_sequence(settings, sender, job, outcome));
    } catch (const std::exception& e) {
        outcome.emplace(err(std::string("Download failed: ") + e.what()));
    }
    if (!outcome) {
        outcome.emplace(err(std::string("Download failed: the download ended without a result")));
    }
    if (outcome->ok()) {
        Exported done = std::move(*outcome).value();
        report(sender,
               DownloadMessage::completed(std::move(done.output_dir), std::move(done.region_dir)));
    } else {
        report(sender, DownloadMessage::failed(std::move(*outcome).error()));
    }
    // 4. The runtime and the sender go with this frame.
}

}  // namespace

void set_message_wake(std::function<void()> wake) {
    MessageWake& slot = message_wake();
    std::lock_guard lock(slot.mutex);
    slot.wake = std::move(wake);
}

std::filesystem::path osm_cache_dir(const StorageResult<StorageManager>& storage) {
    if (storage.ok()) {
        auto base = storage.value().cache_dir();
        if (base.ok()) {
            std::filesystem::path dir = base.value() / "osm";
            // A failure shows later, when the download tries to write its cache file.
            (void)storage.value().ensure_dir(dir);
            return dir;
        }
    }
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        temp = "/tmp";
    }
    return temp / "tamberlyn-cache" / "osm";
}

OsmDownloadTask::OsmDownloadTask() : OsmDownloadTask(OsmDownloadSettings{}) {}

OsmDownloadTask::OsmDownloadTask(OsmDownloadSettings settings)
    : OsmDownloadTask(std::move(settings), MessageChannel::make()) {}

OsmDownloadTask::OsmDownloadTask(OsmDownloadSettings settings,
                                 std::pair<MessageSender, MessageReceiver> channel)
    : settings_(std::move(settings)),
      sender_(std::move(channel.first)),
      receiver_(std::move(channel.second)) {}

void OsmDownloadTask::start_download(std::string output_dir, double latitude, double longitude,
                                     double radius_km) {
    // 1. One download at a time: refused without a word.
    if (in_progress_) {
        return;
    }
    // 2.
    in_progress_ = true;
    Job job{std::move(output_dir), latitude, longitude, radius_km};
    try {
        std::thread(worker, settings_, sender_, std::move(job)).detach();
    } catch (const std::system_error& e) {
        // 3. Like every worker thread: no thread, no program.
        KLOG_ERROR("Failed to start the OSM download thread: {}", e.what());
        std::abort();
    }
}

std::optional<DownloadMessage> OsmDownloadTask::poll() {
    auto message = receiver_.try_recv();
    if (message && message->is_final()) {
        in_progress_ = false;
    }
    return message;
}

}  // namespace kestrin_core::gui::osm_downloader
