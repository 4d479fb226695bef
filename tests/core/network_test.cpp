/*
 * Tests NetworkManager, which keeps a priority queue of map download requests and starts at most
 * max_concurrent_downloads of them on a Runtime. Each download retries with doubling delays and
 * records a result and bandwidth statistics. All manager calls are tasks run with block_on, and
 * started downloads move forward only while the runtime is driven, so the fixture drains them
 * before it is torn down. time_scale shrinks every wait, which lets back-off and the processing
 * interval run in milliseconds. Some tests use an endpoint with no listener and others a local
 * Overpass test server.
 */
#include "core/network.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "maps/osm_loader.hpp"
#include "support/capture_sink.hpp"
#include "support/overpass_server.hpp"

namespace kestrin_core::core::network {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;
using runtime::Task;

// Nothing listens on port 1: every download fails at once with a refused connection.
constexpr const char* kDeadEndpoint = "http://127.0.0.1:1/api/interpreter";

// Builds a request with a fresh creation time and a small fixed area. Only the id and the priority
// vary between tests.
DownloadRequest request(std::string id, uint8_t priority) {
    DownloadRequest r;
    r.id = std::move(id);
    r.created_at = std::chrono::steady_clock::now();
    r.center_lat = 0.001;
    r.center_lon = 0.002;
    r.radius_m = 46.0;
    r.priority = priority;
    return r;
}

std::vector<std::string> ids_of(const std::vector<DownloadRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) {
        out.push_back(r.id);
    }
    return out;
}

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The runtime must exist before the manager, whose tasks it runs.
        auto built = Runtime::build();
        ASSERT_TRUE(built.ok());
        rt_ = std::make_unique<Runtime>(std::move(built).value());
        NetworkConfig config;
        config.overpass_url = kDeadEndpoint;
        // Scales every delay by 0.001, so a 1000 ms back-off waits about 1 ms.
        config.time_scale = 0.001;
        auto manager = NetworkManager::with_config(config);
        ASSERT_TRUE(manager.ok()) << manager.error();
        nm_ = manager.value();
    }

    // A runtime must not be dropped while one of its transfers is still in flight.
    void TearDown() override {
        if (nm_) {
            drain_downloads();
        }
    }

    template <class T>
    T run(Task<T> task) {
        return rt_->block_on(std::move(task));
    }

    // Ids put into the active list without a running download.
    void mark_active(std::vector<std::string> ids) {
        // Counted so that drain_downloads can tell these ids apart from real downloads, which do
        // leave the list.
        fake_active_ += ids.size();
        run(nm_->mark_active_for_tests(std::move(ids)));
    }

    // Drives the runtime until every started download has left the active list.
    void drain_downloads() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits until only the fake ids remain. The loop gives up after 10 s, and ASSERT_LT ends
        // the drain there.
        while (run(nm_->active_download_count()) > fake_active_) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            // Downloads progress only while the runtime runs, hence short 5 ms slices.
            rt_->run_for(5ms);
        }
    }

    std::unique_ptr<Runtime> rt_;
    std::shared_ptr<NetworkManager> nm_;
    std::size_t fake_active_ = 0;
};

TEST_F(NetworkTest, EqualPrioritiesKeepTheirArrivalOrder) {
    run(nm_->queue_prefetch_cell(request("first", 10)));
    run(nm_->queue_prefetch_cell(request("second", 9)));
    run(nm_->queue_prefetch_cell(request("third", 10)));
    // Higher priority comes first, and "first" stays ahead of "third" at equal priority 10.
    EXPECT_EQ(ids_of(run(nm_->queued_requests())),
              (std::vector<std::string>{"first", "third", "second"}));
    EXPECT_EQ(run(nm_->queue_length()), 3u);
}

TEST_F(NetworkTest, NewRequestLandsAfterEqualOrHigherAndBeforeLower) {
    for (auto [id, p] : std::vector<std::pair<std::string, uint8_t>>{
             {"a", 5}, {"b", 7}, {"c", 1}, {"d", 7}, {"e", 5}, {"f", 255}, {"g", 0}, {"h", 1}}) {
        run(nm_->queue_prefetch_cell(request(id, p)));
    }
    EXPECT_EQ(ids_of(run(nm_->queued_requests())),
              (std::vector<std::string>{"f", "b", "d", "a", "e", "c", "h", "g"}));
}

TEST_F(NetworkTest, ProcessNextReturnsNothingOnAnEmptyQueue) {
    EXPECT_FALSE(run(nm_->process_next()).has_value());
    EXPECT_EQ(run(nm_->active_download_count()), 0u);
}

TEST_F(NetworkTest, ThreeActiveIdsBlockProcessNext) {
    mark_active({"x", "y", "z"});
    run(nm_->queue_prefetch_cell(request("waiting", 10)));
    // With three ids active, which is the default limit, nothing starts and the request stays
    // queued.
    EXPECT_FALSE(run(nm_->process_next()).has_value());
    EXPECT_EQ(ids_of(run(nm_->queued_requests())), (std::vector<std::string>{"waiting"}));
    EXPECT_EQ(run(nm_->active_ids()), (std::vector<std::string>{"x", "y", "z"}));
}

TEST_F(NetworkTest, ProcessNextStartsTheFrontRequestWhileBelowTheLimit) {
    mark_active({"x", "y"});
    run(nm_->queue_prefetch_cell(request("low", 1)));
    run(nm_->queue_prefetch_cell(request("high", 9)));
    // The limit is three with two active, so the front request starts. That is the
    // highest-priority one, not the oldest.
    const auto started = run(nm_->process_next());
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(*started, "high");
    // The started id is appended to the end of the active list.
    EXPECT_EQ(run(nm_->active_ids()), (std::vector<std::string>{"x", "y", "high"}));
    EXPECT_EQ(ids_of(run(nm_->queued_requests())), (std::vector<std::string>{"low"}));
    // Now at the limit again.
    EXPECT_FALSE(run(nm_->process_next()).has_value());
}

TEST_F(NetworkTest, FailedDownloadLeavesStatisticsAndRecordsZeroBytes) {
    run(nm_->queue_prefetch_cell(request("doomed", 10)));
    // The download now runs in the background against the dead port.
    ASSERT_EQ(run(nm_->process_next()), std::optional<std::string>("doomed"));
    drain_downloads();
    const auto results = run(nm_->results());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].request_id, "doomed");
    EXPECT_FALSE(results[0].status.is_completed());
    // Checked only as a prefix, because the rest of the error text comes from the HTTP layer.
    EXPECT_EQ(results[0].status.error.rfind("OSM download failed: HTTP request failed: ", 0), 0u)
        << results[0].status.error;
    EXPECT_FALSE(results[0].data.has_value());
    EXPECT_EQ(results[0].bytes_downloaded, 0u);
    // A failed download leaves the bandwidth statistics at their start values.
    EXPECT_EQ(run(nm_->bandwidth_stats()), BandwidthStats{});
    EXPECT_TRUE(run(nm_->active_ids()).empty());
}

TEST_F(NetworkTest, ProcessorEndsWhenTheShutdownSignalTurnsTrue) {
    testing::ScopedCapture capture;
    run(nm_->queue_prefetch_cell(request("one", 10)));
    // The signal comes from another thread while block_on is still running the processor.
    std::thread stopper([nm = nm_] {
        std::this_thread::sleep_for(50ms);
        nm->request_shutdown();
    });
    // Interval 1000 ms at scale 0.001: a pass every millisecond until the signal arrives.
    run(nm_->process_continuously(1000));
    stopper.join();
    // Shows that the processor started a download before it stopped.
    EXPECT_EQ(run(nm_->queue_length()), 0u);  // the processor took the request meanwhile
    bool logged = false;
    for (const auto& r : capture.sink().records()) {
        if (r.message == "Download processor shutting down") {
            logged = true;
            EXPECT_EQ(r.level, core::log::Level::Info);
            EXPECT_EQ(r.target, "kestrin_core::core::network");
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(NetworkTest, ProcessorIdlesOnAnEmptyQueue) {
    std::thread stopper([nm = nm_] {
        std::this_thread::sleep_for(30ms);
        nm->request_shutdown();
    });
    // Must return once the signal arrives even though the processor never found work.
    run(nm_->process_continuously(1000));
    stopper.join();
    EXPECT_TRUE(run(nm_->results()).empty());
    EXPECT_EQ(run(nm_->bandwidth_stats()), BandwidthStats{});
}

// Downloads against the local Overpass server.
class NetworkServerTest : public NetworkTest {
  protected:
    // The server starts first so its endpoint is known. The manager built by the base SetUp is
    // replaced by one aimed at the server, with time scale 0.01.
    void SetUp() override {
        server_ = testing::OverpassServer::start();
        NetworkTest::SetUp();
        NetworkConfig config;
        config.overpass_url = server_->endpoint();
        config.time_scale = 0.01;
        auto manager = NetworkManager::with_config(config);
        ASSERT_TRUE(manager.ok()) << manager.error();
        nm_ = manager.value();
    }

    // Runs one request through process_next and waits for its result.
    DownloadResult download(DownloadRequest r) {
        run(nm_->queue_prefetch_cell(std::move(r)));
        EXPECT_TRUE(run(nm_->process_next()).has_value());
        drain_downloads();
        auto results = run(nm_->results());
        EXPECT_EQ(results.size(), 1u);
        // Returns an empty result when none came back, so the EXPECT above reports the problem and
        // the test goes on.
        return results.empty() ? DownloadResult{} : results.back();
    }

    std::unique_ptr<testing::OverpassServer> server_;
};

TEST_F(NetworkServerTest, FourFailedAttemptsBackOffLogAndRecordTheFailure) {
    server_->set_buildings_reply(testing::OverpassReply::with_status(500));
    testing::ScopedCapture capture;
    const auto result = download(request("failing", 10));

    // Four buildings queries; the landmarks query is never sent after a failed buildings one.
    EXPECT_EQ(server_->request_count(), 4u);
    const std::string cause =
        "OSM download failed: Overpass API returned error: 500 Internal Server Error";
    std::vector<std::string> retries;
    for (const auto& r : capture.sink().records()) {
        if (r.target == "kestrin_core::core::network") {
            EXPECT_EQ(r.level, core::log::Level::Debug);
            retries.push_back(r.message);
        }
    }
    // Three retry lines, because the fourth failure is final and gets none. The delay doubles from
    // retry_base_delay_ms: 1000, 2000, 4000.
    EXPECT_EQ(retries, (std::vector<std::string>{
                           "Download failed (attempt 1/4), retrying in 1000ms: " + cause,
                           "Download failed (attempt 2/4), retrying in 2000ms: " + cause,
                           "Download failed (attempt 3/4), retrying in 4000ms: " + cause}));

    // The waits took place: 1000 + 2000 + 4000 ms at scale 0.01.
    EXPECT_GE(result.duration, 70ms);
    EXPECT_EQ(result.request_id, "failing");
    // The final status keeps the error of the last attempt.
    EXPECT_EQ(result.status, DownloadStatus::failed(cause));
    EXPECT_FALSE(result.data.has_value());
    EXPECT_EQ(result.bytes_downloaded, 0u);
    EXPECT_EQ(run(nm_->bandwidth_stats()), BandwidthStats{});
    EXPECT_TRUE(run(nm_->active_ids()).empty());
}

TEST_F(NetworkServerTest, RecoversWhenALaterAttemptSucceeds) {
    server_->set_buildings_reply(
        testing::OverpassReply::json(testing::load_overpass_fixture("buildings.json")));
    server_->set_landmarks_reply(
        testing::OverpassReply::json(testing::load_overpass_fixture("landmarks.json")));
    // Pushed replies are answered first, in order, before the fixed replies. So two failed
    // attempts come before the real buildings and landmarks queries.
    server_->push_reply(testing::OverpassReply::with_status(503));
    server_->push_reply(testing::OverpassReply::with_status(429));
    testing::ScopedCapture capture;
    const auto result = download(request("flaky", 10));
    EXPECT_TRUE(result.status.is_completed()) << result.status.error;
    // Two failed queries, then the buildings and landmarks queries.
    EXPECT_EQ(server_->request_count(), 4u);  // two failures, then buildings and landmarks
    std::size_t retry_lines = 0;
    for (const auto& r : capture.sink().records()) {
        retry_lines += r.target == "kestrin_core::core::network" ? 1 : 0;
    }
    // One retry line per failed attempt.
    EXPECT_EQ(retry_lines, 2u);
}

TEST_F(NetworkServerTest, CompletedDownloadKeepsCompactJsonAndMovesTheStatistics) {
    server_->set_buildings_reply(
        testing::OverpassReply::json(testing::load_overpass_fixture("buildings.json")));
    server_->set_landmarks_reply(
        testing::OverpassReply::json(testing::load_overpass_fixture("landmarks.json")));
    const auto result = download(request("good", 10));
    ASSERT_TRUE(result.status.is_completed()) << result.status.error;
    ASSERT_TRUE(result.data.has_value());
    // The byte count is the length of the stored data, not of the raw server replies.
    EXPECT_EQ(result.bytes_downloaded, result.data->size());
    EXPECT_GT(result.bytes_downloaded, 0u);
    EXPECT_EQ(result.data->find('\n'), std::string::npos);  // compact

    // The bytes are the map data in its JSON form.
    auto parsed = maps::osm_loader::parse_map_data(*result.data);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The stored data round-trips: parsing it and writing it back as compact JSON gives the same
    // bytes.
    EXPECT_EQ(maps::osm_loader::to_compact_json(parsed.value()), *result.data);
    EXPECT_FALSE(parsed.value().visual_cells.empty());

    const auto stats = run(nm_->bandwidth_stats());
    EXPECT_EQ(stats.total_bytes, result.bytes_downloaded);
    EXPECT_EQ(stats.active_downloads, 0u);
    // The current rate divides by the download time, which is raised to at least 0.1 s.
    const double secs = std::max(std::chrono::duration<double>(result.duration).count(), 0.1);
    EXPECT_DOUBLE_EQ(stats.current_bytes_per_sec,
                     static_cast<double>(result.bytes_downloaded) / secs);
    EXPECT_GT(stats.average_bytes_per_sec, 0.0);
    // The average cannot be above the current rate here, because its time since start is at least
    // the download time.
    EXPECT_LE(stats.average_bytes_per_sec, stats.current_bytes_per_sec);
}

TEST_F(NetworkServerTest, DownloadQueriesTheRequestsBoxWithoutTheCache) {
    auto r = request("box", 10);
    r.center_lat = 37.7749;
    r.center_lon = -122.4194;
    r.radius_m = 2000.0;
    (void)download(r);
    const auto requests = server_->requests();
    // Two queries reached the server, so no cached data was used.
    ASSERT_EQ(requests.size(), 2u);
    const std::string box =
        maps::osm_loader::BoundingBox::from_center(37.7749, -122.4194, 2.0).box_text();
    EXPECT_NE(requests[0].body.find(box), std::string::npos) << requests[0].body;
    EXPECT_NE(requests[0].body.find("building"), std::string::npos);
}

// Inputs to one record_success call on fresh statistics, with the expected current and average
// rates.
struct StatsCase {
    const char* name;
    uint64_t bytes;
    std::chrono::milliseconds duration;
    std::chrono::milliseconds since_start;
    double current;
    double average;
};

class StatsTable : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatsTable, FirstCompletedDownload) {
    const auto& c = GetParam();
    BandwidthStats stats;
    // The last argument is the active download count, which is stored as given.
    stats.record_success(c.bytes, c.duration, c.since_start, 2);
    EXPECT_EQ(stats.total_bytes, c.bytes);
    EXPECT_DOUBLE_EQ(stats.current_bytes_per_sec, c.current);
    EXPECT_DOUBLE_EQ(stats.average_bytes_per_sec, c.average);
    EXPECT_EQ(stats.active_downloads, 2u);
}

INSTANTIATE_TEST_SUITE_P(Network, StatsTable,
                         ::testing::Values(
                             // 0.05 s is raised to 0.1 s.
                             StatsCase{"FiveHundredBytesInFiftyMs", 500, 50ms, 50ms, 5000.0,
                                       5000.0},
                             StatsCase{"TwoSeconds", 1000, 2000ms, 2500ms, 500.0, 400.0},
                             StatsCase{"ZeroBytesKeepsAverage", 0, 500ms, 500ms, 0.0, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BandwidthStats, AccumulatesOverDownloads) {
    BandwidthStats stats;
    stats.record_success(500, 50ms, 60ms, 1);
    // Current uses only this download, 1500 / 1.0 s. The average uses the running total, 2000 /
    // 1.0 s since start.
    stats.record_success(1500, 1000ms, 1000ms, 0);
    EXPECT_EQ(stats.total_bytes, 2000u);
    EXPECT_DOUBLE_EQ(stats.current_bytes_per_sec, 1500.0);
    EXPECT_DOUBLE_EQ(stats.average_bytes_per_sec, 2000.0);
    EXPECT_EQ(stats.active_downloads, 0u);
}

TEST(NetworkConfig, StartValues) {
    const NetworkConfig config;
    // This limit of three is what the active-list tests above depend on.
    EXPECT_EQ(config.max_concurrent_downloads, 3u);
    EXPECT_EQ(config.timeout_secs, 60u);
    EXPECT_FALSE(config.bandwidth_limit_bytes_per_sec.has_value());
    EXPECT_EQ(config.retry_base_delay_ms, 1000u);
    EXPECT_EQ(config.max_retries, 3u);
    EXPECT_TRUE(config.enable_compression);
    EXPECT_EQ(config.time_scale, 1.0);
}

}  // namespace
}  // namespace kestrin_core::core::network
