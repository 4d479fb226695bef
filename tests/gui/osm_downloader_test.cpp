/*
 * Tests the OSM download support: a channel that several senders can share, the rule that picks
 * the OSM cache directory, and a background download task that runs against a recorded Overpass
 * server. Each fixture test gets its own server and temporary directory. It starts a download,
 * then drains the messages with collect, which polls the way a frame loop does until a final
 * message arrives. The tests check the message texts, the files left on disk, the server's request
 * count and the downloader's log records. A wake hook installed with set_message_wake is checked
 * as the loop's wake-up signal, then reset to an empty function so later tasks run without it.
 */
#include "gui/osm_downloader.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "maps/osm_loader.hpp"
#include "support/capture_sink.hpp"
#include "support/osm_download_settings.hpp"
#include "support/overpass_server.hpp"
#include "support/recorded_overpass.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::gui::osm_downloader {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::storage::StorageError;
using core::storage::StorageManager;
using core::storage::StorageResult;

// ---- the channel ----

TEST(MessageChannel, DeliversInOrderFromSeveralSenders) {
    // Each of the four producers gets its own copy of tx and sends values encoded as p * 1000 + i.
    // The receiver decodes the sender as v / 1000 and the sequence number as v % 1000, so 2047 is
    // sender 2's value 47.
    auto [tx, rx] = Channel<int>::make();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([sender = tx, p] {
            for (int i = 0; i < 100; ++i) {
                ASSERT_TRUE(sender.send(p * 1000 + i));
            }
        });
    }
    // All producers are joined before any receiving, so try_recv drains a complete queue and stops
    // only when it is empty. The count must then be 4 * 100 = 400.
    for (auto& t : producers) {
        t.join();
    }
    // Each entry starts at -1 so that a sender's first value, 0, passes the greater-than check.
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = rx.try_recv()) {
        const int p = *v / 1000;
        EXPECT_GT(*v % 1000, last[p]);  // each sender's order is kept
        last[p] = *v % 1000;
        ++count;
    }
    EXPECT_EQ(count, 400);
}

TEST(MessageChannel, SendFailsOnceTheReceiverIsGone) {
    auto channel = Channel<std::string>::make();
    auto tx = channel.first;
    { auto rx = std::move(channel.second); }
    // The receiver was moved into the block above and destroyed at its closing brace, so send has
    // no reader left and returns false.
    EXPECT_FALSE(tx.send("lost"));
}

TEST(MessageChannel, ReceiveWithTimeoutEndsWhenEverySenderIsGone) {
    auto [tx, rx] = Channel<int>::make();
    // The only sender is moved into the thread, so once the thread ends no sender remains.
    std::thread late([sender = std::move(tx)]() mutable {
        std::this_thread::sleep_for(20ms);
        sender.send(7);
    });
    EXPECT_EQ(rx.recv_for(5s), std::optional<int>(7));
    late.join();
    // After the join the sender is gone, so recv_for must return empty promptly instead of waiting
    // the full 5 s. The under-1 s bound checks this.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(rx.recv_for(5s).has_value());  // no sender left: returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// ---- the cache directory rule ----

TEST(OsmCacheDir, UsesThePerUserCacheDirectoryAndCreatesIt) {
    testing::TempDir tmp;
    const auto storage = StorageManager::from_parts(
        core::user_dirs::ProjectDirs{tmp / "data", tmp / "cache"}, std::nullopt);
    // With a working storage manager the directory is the cache directory plus "osm", and it is
    // created on disk.
    const fs::path dir = osm_cache_dir(storage);
    EXPECT_EQ(dir, tmp / "cache" / "osm");
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(OsmCacheDir, FallsBackToTheTemporaryDirectoryWithoutCreatingIt) {
    testing::TempDir tmp;
    // Pointing TMPDIR at the test directory makes temp_directory_path resolve inside it, so the
    // two path checks below must agree.
    testing::ScopedEnv env("TMPDIR", tmp.path().c_str());
    // With a storage error instead of a manager, the fallback path under the temporary directory
    // is returned but never created.
    const StorageResult<StorageManager> none = err(
        StorageError{StorageError::Kind::ProjectDirsFailed, "Failed to initialize ProjectDirs"});
    const fs::path dir = osm_cache_dir(none);
    EXPECT_EQ(dir, fs::temp_directory_path() / "tamberlyn-cache" / "osm");
    EXPECT_EQ(dir, tmp / "tamberlyn-cache" / "osm");
    EXPECT_FALSE(fs::exists(dir));
}

TEST(OsmCacheDir, ACreationFailureStillNamesTheDirectory) {
    testing::TempDir tmp;
    // A plain file named "cache" makes creating cache/osm fail, yet osm_cache_dir still returns
    // that path rather than reporting the failure.
    testing::write_file(tmp / "cache", "a file, not a folder");
    const auto storage = StorageManager::from_parts(
        core::user_dirs::ProjectDirs{tmp / "data", tmp / "cache"}, std::nullopt);
    EXPECT_EQ(osm_cache_dir(storage), tmp / "cache" / "osm");
}

// ---- the worker ----

std::string text_of(const DownloadMessage& m) {
    // Flattens a message into "kind: text". The last branch uses std::get, so anything that is
    // neither Progress nor Completed is taken to be Failed.
    if (const auto* p = std::get_if<DownloadMessage::Progress>(&m.value)) {
        return "progress: " + p->text;
    }
    if (const auto* c = std::get_if<DownloadMessage::Completed>(&m.value)) {
        return "completed: " + c->map_dir.string();
    }
    return "failed: " + std::get<DownloadMessage::Failed>(m.value).text;
}

class OsmDownloaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh server per test keeps request_count limited to that test's own downloads.
        server_ = testing::start_recorded_overpass();
        // The maps directory must exist up front because tests list it or check that it is empty.
        fs::create_directories(maps_dir());
    }

    fs::path maps_dir() const { return tmp_ / "maps"; }
    fs::path cache_dir() const { return tmp_ / "cache" / "osm"; }

    // step_wait is the pause between worker steps. The 1 ms default keeps tests fast, and the data
    // and cache roots place the download cache at cache_dir().
    OsmDownloadSettings settings(std::chrono::milliseconds step_wait = 1ms) const {
        return testing::download_settings(*server_, {tmp_ / "data", tmp_ / "cache"}, step_wait);
    }

    // Frame-loop style: one message per poll until the final one; checks the flag on the way.
    std::vector<std::string> collect(OsmDownloadTask& task) {
        std::vector<std::string> texts;
        // The 20 s deadline stops a hung worker from blocking the test. The flag must read true on
        // every poll before the final message and false right after poll returns the final one.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_TRUE(task.in_progress());
            auto m = task.poll();
            if (!m) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            texts.push_back(text_of(*m));
            if (m->is_final()) {
                EXPECT_FALSE(task.in_progress());
                return texts;
            }
        }
        ADD_FAILURE() << "no final message";
        return texts;
    }

    testing::TempDir tmp_;
    std::unique_ptr<testing::OverpassServer> server_;
};

// The expected sequence for a successful download is five progress texts, the fourth carrying the
// processed feature count, then completion with the output directory.
std::vector<std::string> good_messages(std::size_t features, const std::string& dir) {
    return {"progress: Initializing OSM download...",
            "progress: Connecting to OpenStreetMap API...",
            "progress: Querying map data (buildings, landmarks)...",
            "progress: Processing " + std::to_string(features) + " features...",
            "progress: Exporting to map directory...",
            "completed: " + dir};
}

TEST_F(OsmDownloaderTest, GoodDownloadSendsSixMessagesAndExportsIntoARegionFolder) {
    testing::ScopedCapture capture;
    // A 100 ms step wait makes the worker's pauses long enough to measure from outside.
    OsmDownloadTask task(settings(100ms));
    EXPECT_FALSE(task.in_progress());
    const std::string out = maps_dir().string();
    const auto start = std::chrono::steady_clock::now();
    task.start_download(out, 37.7749, -122.4194, 0.5);
    const auto texts = collect(task);
    // Three 100 ms waits: after connecting, after querying and after processing.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    // The processing count is visual plus RF cells of the converted data (the cache holds it).
    const auto box = maps::osm_loader::BoundingBox::from_center(37.7749, -122.4194, 0.5);
    const auto cached = maps::osm_loader::parse_map_data(
        testing::read_file(cache_dir() / maps::osm_loader::cache_file_name(box)));
    ASSERT_TRUE(cached.ok()) << cached.error();
    // The processed count is visual plus RF cells of the cached data. Magnetic cells are present,
    // since the next check requires some, but they are not counted.
    const std::size_t features =
        cached.value().visual_cells.size() + cached.value().rf_cells.size();
    EXPECT_GT(cached.value().magnetic_cells.size(), 0u);
    EXPECT_EQ(texts, good_messages(features, out));

    // Completed names the given directory; the map files lie in one region folder inside it.
    std::vector<fs::path> regions;
    // Exactly one entry, the region folder, must appear in the maps directory.
    for (const auto& e : fs::directory_iterator(maps_dir())) {
        regions.push_back(e.path());
    }
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_TRUE(fs::exists(regions[0] / "visual" / "visual_map.json"));

    std::vector<std::string> own;
    // Only records with the downloader's target are compared. The export message quotes the path.
    for (const auto& r : capture.sink().records()) {
        if (r.target == "kestrin_core::gui::osm_downloader") {
            own.push_back(r.message);
        }
    }
    EXPECT_EQ(own, (std::vector<std::string>{"OSM map download successful",
                                             "OSM map exported successfully to: \"" + out + "\""}));
}

TEST_F(OsmDownloaderTest, DownloadFromTheCacheSendsTheSameSixMessages) {
    OsmDownloadTask task(settings());
    const std::string out = maps_dir().string();
    task.start_download(out, 48.0, 11.0, 0.3);
    const auto first = collect(task);
    ASSERT_EQ(first.size(), 6u);
    // The first download made two server requests. The repeat is served from the cache file,
    // leaves the count at 2 and yields identical texts, including the feature count.
    EXPECT_EQ(server_->request_count(), 2u);

    task.start_download(out, 48.0, 11.0, 0.3);
    EXPECT_EQ(collect(task), first);
    EXPECT_EQ(server_->request_count(), 2u);  // served from the cache file
}

TEST_F(OsmDownloaderTest, FailingServerGivesThreeProgressMessagesThenDownloadFailed) {
    // A 500 reply to the buildings query ends the run after the querying step. The UI text starts
    // "Download failed:", while the Error-level log starts "OSM map download failed:", and nothing
    // is written to the maps directory.
    server_->set_buildings_reply(testing::OverpassReply::with_status(500));
    testing::ScopedCapture capture;
    OsmDownloadTask task(settings());
    task.start_download(maps_dir().string(), 10.0, 20.0, 1.0);
    const auto texts = collect(task);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "progress: Initializing OSM download...",
                         "progress: Connecting to OpenStreetMap API...",
                         "progress: Querying map data (buildings, landmarks)...",
                         "failed: Download failed: Overpass API returned error: 500 Internal "
                         "Server Error"}));
    bool logged = false;
    for (const auto& r : capture.sink().records()) {
        if (r.target == "kestrin_core::gui::osm_downloader") {
            EXPECT_EQ(r.level, core::log::Level::Error);
            EXPECT_EQ(r.message,
                      "OSM map download failed: Overpass API returned error: 500 Internal Server "
                      "Error");
            logged = true;
        }
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(fs::is_empty(maps_dir()));
}

TEST_F(OsmDownloaderTest, UnwritableOutputGivesFiveProgressMessagesThenExportFailed) {
    // A plain file as the output path lets download and processing succeed but makes export fail.
    // The result is five progress messages, then the failure, and the cache file survives.
    const fs::path not_a_dir = tmp_ / "plain-file";
    testing::write_file(not_a_dir, "x");
    OsmDownloadTask task(settings());
    task.start_download(not_a_dir.string(), 10.0, 20.0, 0.2);
    const auto texts = collect(task);
    ASSERT_EQ(texts.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(texts[i].rfind("progress: ", 0), 0u) << texts[i];
    }
    EXPECT_EQ(texts[4], "progress: Exporting to map directory...");
    EXPECT_EQ(texts[5].rfind("failed: Export failed: ", 0), 0u) << texts[5];
    // The cache file written by the download stays.
    const auto box = maps::osm_loader::BoundingBox::from_center(10.0, 20.0, 0.2);
    EXPECT_TRUE(fs::exists(cache_dir() / maps::osm_loader::cache_file_name(box)));
}

// The frame loop sleeps until an event. Driven like it (take messages only after a wake-up),
// every message arrives: each delivered message wakes the loop once, after it can be taken.
// Without the hook the worker reports all the same.
TEST_F(OsmDownloaderTest, EveryMessageWakesTheFrameLoopAfterItArrives) {
    struct Wakes {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t count = 0;
    };
    // The hook captures the shared_ptr, so the counter outlives any call into the hook.
    auto wakes = std::make_shared<Wakes>();
    set_message_wake([wakes] {
        {
            std::lock_guard lock(wakes->mutex);
            ++wakes->count;
        }
        wakes->changed.notify_all();
    });
    OsmDownloadTask task(settings());
    task.start_download(maps_dir().string(), 37.7749, -122.4194, 0.5);
    std::vector<std::string> texts;
    bool final_seen = false;
    std::size_t handled = 0;  // wake-ups acted on
    // Messages are taken only after a new wake-up, then drained in full. Because each wake follows
    // its message, the number taken is at least the number of wakes handled.
    while (!final_seen) {
        {
            std::unique_lock lock(wakes->mutex);
            ASSERT_TRUE(wakes->changed.wait_for(lock, 20s, [&] { return wakes->count > handled; }))
                << "no wake-up after " << texts.size() << " messages";
            handled = wakes->count;
        }
        while (auto m = task.poll()) {
            texts.push_back(text_of(*m));
            final_seen = final_seen || m->is_final();
        }
        // Each wake-up follows its message, so the messages taken keep up with them.
        EXPECT_GE(texts.size(), handled);
    }
    EXPECT_EQ(texts.size(), 6u);
    {
        std::unique_lock lock(wakes->mutex);
        // One drain can take several messages before their wakes fire, so this waits for all six
        // wakes and then checks that there are no extra ones.
        EXPECT_TRUE(wakes->changed.wait_for(lock, 20s, [&] { return wakes->count >= 6; }));
        EXPECT_EQ(wakes->count, 6u);
    }
    // Setting an empty hook removes it, so the quiet task's six messages leave the count at 6.
    set_message_wake({});

    OsmDownloadTask quiet(settings());
    quiet.start_download(maps_dir().string(), 37.7749, -122.4194, 0.5);
    EXPECT_EQ(collect(quiet).size(), 6u);
    std::lock_guard lock(wakes->mutex);
    EXPECT_EQ(wakes->count, 6u);
}

TEST_F(OsmDownloaderTest, SecondStartWhileBusySendsNothing) {
    // A 30 ms delay on the buildings reply keeps the first worker busy while the second
    // start_download is made.
    server_->set_buildings_reply(
        testing::OverpassReply::slow(testing::load_overpass_fixture("buildings.json"), 30ms));
    OsmDownloadTask task(settings());
    const std::string out = maps_dir().string();
    task.start_download(out, 1.0, 2.0, 0.2);
    ASSERT_TRUE(task.in_progress());
    task.start_download((tmp_ / "elsewhere").string(), 3.0, 4.0, 0.2);
    EXPECT_TRUE(task.in_progress());
    const auto texts = collect(task);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts.back(), "completed: " + out);
    // Nothing else arrives: no second worker was started.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(task.try_recv().has_value());
    EXPECT_EQ(server_->request_count(), 2u);
    EXPECT_FALSE(fs::exists(tmp_ / "elsewhere"));
}

TEST_F(OsmDownloaderTest, WorkerDoesNotClearTheFlag) {
    OsmDownloadTask task(settings());
    task.start_download(maps_dir().string(), 5.0, 6.0, 0.2);
    std::vector<DownloadMessage> all;
    while (all.empty() || !all.back().is_final()) {
        // Reading the receiver directly bypasses poll, so the flag stays set until
        // clear_in_progress resets it.
        auto m = task.receiver().recv_for(20s);
        ASSERT_TRUE(m.has_value());
        all.push_back(std::move(*m));
    }
    EXPECT_TRUE(task.in_progress());  // only the frame loop clears it
    task.clear_in_progress();
    EXPECT_FALSE(task.in_progress());
}

}  // namespace
}  // namespace kestrin_core::gui::osm_downloader
