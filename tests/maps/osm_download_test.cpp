// The download sequence against a real Overpass server on 127.0.0.1.
#include <filesystem>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "maps/osm_loader.hpp"
#include "support/capture_sink.hpp"
#include "support/overpass_server.hpp"
#include "support/recorded_overpass.hpp"
#include "support/temp_dir.hpp"

namespace kestrin_core::maps::osm_loader {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::runtime::Runtime;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::load_overpass_fixture;
using testing::OverpassReply;
using testing::OverpassServer;
using ::testing::StartsWith;

// Log target of the loader; lines() keeps only records with this target.
constexpr std::string_view kTarget = "kestrin_core::maps::osm_loader";

// Each test gets a fresh recorded Overpass server, a log capture, a temporary directory and a
// runtime; download() builds a new loader per call, so repeated calls share only the server, the
// cache directory and the captured log.
class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override { server_ = testing::start_recorded_overpass(); }

    // Points the loader at the local server, with an optional cache directory and the fixture's
    // box.
    OsmMapConfig config(std::optional<fs::path> cache = std::nullopt) const {
        return OsmMapConfig{server_->endpoint(), std::move(cache), box_};
    }

    Result<OsmMapData, std::string> download(const OsmMapConfig& c) {
        OsmMapLoader loader(c);
        // Runs the loader's asynchronous download to completion on the fixture's runtime.
        return rt_.block_on(loader.download_map());
    }

    // "LEVEL message" of the loader's records, in order.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& r : capture_.sink().records()) {
            // Filtering by target keeps records from other components from shifting the expected
            // positions.
            if (r.target == kTarget) {
                out.push_back(std::string(core::log::level_name(r.level)) + " " + r.message);
            }
        }
        return out;
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    testing::ScopedCapture capture_;
    std::unique_ptr<OverpassServer> server_;
    BoundingBox box_ = BoundingBox::from_center(37.7749, -122.4194, 2.0);
    Runtime rt_ = std::move(Runtime::build()).value();
    testing::TempDir tmp_;
};

// The buildings query goes first and the landmarks query second, each as a text/plain POST to
// /api/interpreter; the substring pins the bounding box as min_lat, min_lon, max_lat, max_lon at
// full double precision.
TEST_F(DownloadTest, BuildingsThenLandmarksWithTheExactRequests) {
    auto r = download(config());
    ASSERT_TRUE(r.ok()) << r.error();
    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].body, buildings_query(box_));
    EXPECT_EQ(requests[1].body, landmarks_query(box_));
    for (const auto& q : requests) {
        EXPECT_EQ(q.method, "POST");
        EXPECT_EQ(q.path, "/api/interpreter");
        EXPECT_EQ(q.header("Content-Type"), "text/plain");
    }
    EXPECT_THAT(requests[0].body,
                HasSubstr("way[\"building\"](37.756881981981984,-122.44219539948453,"
                          "37.79291801801802,-122.39660460051546);"));

    // The result is the three conversions of the two recorded answers.
    auto buildings = parse_overpass_response(load_overpass_fixture("buildings.json"));
    auto landmarks = parse_overpass_response(load_overpass_fixture("landmarks.json"));
    ASSERT_TRUE(buildings.ok() && landmarks.ok());
    EXPECT_EQ(r->visual_cells, OsmMapLoader::convert_to_visual_cells(buildings->elements,
                                                                     landmarks->elements, box_));
    EXPECT_EQ(r->rf_cells, OsmMapLoader::convert_to_rf_cells(buildings->elements, box_));
    EXPECT_EQ(r->magnetic_cells,
              OsmMapLoader::convert_to_magnetic_cells(buildings->elements, box_));
    EXPECT_EQ(r->visual_cells.size(), 5U + 4U);
    EXPECT_EQ(r->magnetic_cells.size(), 9U);
}

// The RF count is taken from the result rather than fixed, since it depends on how the buildings
// fall into squares.
TEST_F(DownloadTest, WithoutACacheEveryLineIsLoggedInOrder) {
    auto r = download(config());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string endpoint = server_->endpoint();
    EXPECT_THAT(
        lines(),
        ElementsAre("INFO Starting OSM map download for bbox: " + box_.debug(),
                    "INFO Querying Overpass API for buildings...",
                    "DEBUG Executing Overpass query to: " + endpoint,
                    "DEBUG Received 9 elements from Overpass API",
                    "INFO Retrieved 9 buildings from Overpass API",
                    "INFO Querying Overpass API for landmarks...",
                    "DEBUG Executing Overpass query to: " + endpoint,
                    "DEBUG Received 4 elements from Overpass API",
                    "INFO Retrieved 4 landmarks from Overpass API",
                    "INFO Converting OSM data to map format...", "INFO Converted 9 visual cells",
                    "INFO Converted " + std::to_string(r->rf_cells.size()) + " RF cells",
                    "INFO Converted 9 magnetic cells",
                    "INFO OSM map download complete successfully"));
    // Pins the start of the box's debug text, which the first line embeds.
    EXPECT_THAT(lines()[0], HasSubstr("BoundingBox { min_lat: 37.756881981981984, "));
}

// On a miss the cache check and miss are logged right after the start line, and the cache write
// comes just before the completion line; on the later hit no request is sent, only three lines are
// logged, and the data equals the downloaded data.
TEST_F(DownloadTest, ACacheMissDownloadsAndWritesTheCacheThenAHitSendsNothing) {
    const auto cache = tmp_ / "cache" / "osm";
    auto first = download(config(cache));
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(server_->request_count(), 2U);
    const auto file = cache / cache_file_name(box_);
    ASSERT_TRUE(fs::exists(file));
    auto logged = lines();
    EXPECT_EQ(logged[1], "DEBUG Checking cache directory: \"" + cache.string() + "\"");
    EXPECT_EQ(logged[2], "DEBUG Cache miss, downloading from API");
    EXPECT_EQ(logged[logged.size() - 2], "INFO Cached OSM map to: \"" + cache.string() + "\"");

    // Clears the log and the request record so the second download's lines and requests are
    // checked on their own.
    capture_.sink().clear();
    server_->clear_requests();
    auto second = download(config(cache));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(server_->request_count(), 0U);
    EXPECT_THAT(lines(), ElementsAre("INFO Starting OSM map download for bbox: " + box_.debug(),
                                     "DEBUG Checking cache directory: \"" + cache.string() + "\"",
                                     "INFO Loaded OSM map from cache"));
}

// A plain file where the cache directory's parent should be makes directory creation fail; the
// download still succeeds, with exactly one warning across all log targets.
TEST_F(DownloadTest, AnUnwritableCacheOnlyWarns) {
    testing::write_file(tmp_ / "blocker", "file, not a folder");
    auto r = download(config(tmp_ / "blocker" / "osm"));
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> warnings;
    for (const auto& rec : capture_.sink().records()) {
        if (rec.level == Level::Warn) {
            warnings.push_back(rec.message);
        }
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_THAT(warnings[0], StartsWith("Failed to cache OSM map: Failed to create cache "
                                        "directory: "));
    EXPECT_EQ(lines().back(), "INFO OSM map download complete successfully");
}

// A 429 on the buildings query stops the download before the landmarks query and before any cache
// write; the returned text says "returned error" while the single ERROR line says "returned error
// status".
TEST_F(DownloadTest, RateLimitedBuildingsEndTheDownloadBeforeLandmarks) {
    server_->set_buildings_reply(OverpassReply::with_status(429));
    const auto cache = tmp_ / "osm";
    auto r = download(config(cache));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Overpass API returned error: 429 Too Many Requests");
    ASSERT_EQ(server_->request_count(), 1U);
    EXPECT_EQ(server_->requests()[0].body, buildings_query(box_));
    EXPECT_FALSE(fs::exists(cache / cache_file_name(box_)));
    auto logged = lines();
    EXPECT_EQ(logged.back(), "ERROR Overpass API returned error status: 429 Too Many Requests");
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("ERROR", 0) == 0; }),
              1);
}

// name becomes the test's name suffix, landmarks is the reply given to the second query, and
// prefix is the expected start of the error.
struct FailureCase {
    const char* name;
    OverpassReply landmarks;
    const char* prefix;
};
class LandmarkFailureTest : public DownloadTest,
                            public ::testing::WithParamInterface<FailureCase> {};
// With the buildings query answered normally, a failing landmarks answer still fails the whole
// download after both requests, writes no cache file and logs exactly one ERROR.
TEST_P(LandmarkFailureTest, FailsWithTheQueryText) {
    server_->set_landmarks_reply(GetParam().landmarks);
    auto r = download(config(tmp_ / "osm"));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith(GetParam().prefix));
    EXPECT_EQ(server_->request_count(), 2U);
    EXPECT_FALSE(fs::exists(tmp_ / "osm" / cache_file_name(box_)));  // no cache write
    auto logged = lines();
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& l) { return l.rfind("ERROR", 0) == 0; }),
              1);  // logged once, by the query
}
// Covers HTTP statuses including one with no standard reason, a body cut at 300 bytes, non-JSON, a
// missing elements field and a latitude too large for a double.
INSTANTIATE_TEST_SUITE_P(
    Answers, LandmarkFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", OverpassReply::with_status(404),
                    "Overpass API returned error: 404 Not Found"},
        FailureCase{"ServerError", OverpassReply::with_status(500),
                    "Overpass API returned error: 500 Internal Server Error"},
        FailureCase{"UnknownStatus", OverpassReply::with_status(599, "{}"),
                    "Overpass API returned error: 599 <unknown status code>"},
        FailureCase{"CutShort",
                    OverpassReply::truncated(load_overpass_fixture("landmarks.json"), 300),
                    "Failed to parse JSON response: "},
        FailureCase{"Garbage", OverpassReply::garbage(), "Failed to parse JSON response: "},
        FailureCase{"NoElements", OverpassReply::json(R"({"version":0.6})"),
                    "Failed to parse JSON response: missing field `elements`"},
        // A 401-digit latitude is past the double range: no cell at infinity, no cache file.
        FailureCase{"LatitudePastTheDoubleRange",
                    OverpassReply::json(R"({"elements": [{"type": "node", "id": 1, "lat": 1)" +
                                        std::string(400, '0') +
                                        R"(, "lon": 2, "tags": {"tourism": "museum"}}]})"),
                    "Failed to parse JSON response: invalid value: integer "
                    "`10000000000000000000000000000000... (401 digits)` out of range for a 64-bit "
                    "float at elements[0].lat"}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer above the size bound fails the download with the bound in the text, whether the
// server announces its length (refused before the body) or streams it in chunks (cut at the
// bound); the landmarks query is not sent. (An answer of the bound itself is read: the HTTP
// client's tests show the boundary with a small bound.)
TEST_F(DownloadTest, AnAnswerAboveTheBoundFailsWithItsLimit) {
    // One byte past kMaxAnswerBytes, all spaces, so it fails on size before it could be parsed.
    const std::string huge(static_cast<std::size_t>(kMaxAnswerBytes) + 1, ' ');
    const std::string expected = fmt::format(
        "Failed to parse JSON response: the response body is larger than the limit of {} bytes",
        kMaxAnswerBytes);
    // Both ways of sending the body must fail with the same text; requests are cleared each time
    // so the count of 1 shows that only the buildings query was sent.
    for (const auto& reply : {OverpassReply::json(huge), OverpassReply::chunked(huge)}) {
        SCOPED_TRACE(reply.kind == OverpassReply::Kind::Chunked ? "chunked" : "with a length");
        server_->clear_requests();
        server_->set_buildings_reply(reply);
        auto r = download(config());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), expected);
        EXPECT_EQ(server_->request_count(), 1U);
        EXPECT_EQ(lines().back(), "ERROR " + expected);  // logged once, by the query
    }
}

// Two answers with empty element lists give a default OsmMapData, not an error.
TEST_F(DownloadTest, EmptyAnswersAreASuccessWithNoCells) {
    server_->set_buildings_reply(OverpassReply::empty_elements());
    server_->set_landmarks_reply(OverpassReply::empty_elements());
    auto r = download(config());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), OsmMapData{});
}

// The self-signed certificate fails the TLS handshake, so no request reaches the server; the error
// names the certificate and is logged once as ERROR with the same text.
TEST_F(DownloadTest, ASelfSignedEndpointIsARequestFailure) {
    auto tls = OverpassServer::start_tls();
    auto r = download(OsmMapConfig{tls->endpoint(), std::nullopt, box_});
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("HTTP request failed: "));
    EXPECT_THAT(r.error(), HasSubstr("certificate"));
    EXPECT_EQ(tls->request_count(), 0U);
    EXPECT_EQ(lines().back(), "ERROR " + r.error());
}

TEST_F(DownloadTest, NothingListeningIsARequestFailure) {
    // The server is started and destroyed in the inner scope, leaving a port with nothing
    // listening.
    int port = 0;
    {
        auto gone = OverpassServer::start();
        port = gone->port();
    }
    auto r = download(OsmMapConfig{"http://127.0.0.1:" + std::to_string(port) + "/api/interpreter",
                                   std::nullopt, box_});
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("HTTP request failed: "));
}

// Integer literals beyond 64 bits in the answer's float fields read as their nearest double;
// in the element id, the one integer field, they fail the answer.
TEST(OverpassAnswerTest, BigIntegersInFloatFieldsAndTheId) {
    // 1e20 is exact as a double; 36893488147419107329 is 2^65 + 4097 and lies just past half of
    // the 8192 spacing above 2^65, so it rounds up to 36893488147419111424; -1 followed by 299
    // zeros reads as -1e299.
    auto r = parse_overpass_response(R"({"elements": [
        {"type": "node", "id": 1, "lat": 100000000000000000000, "lon": -100000000000000000000},
        {"type": "way", "id": 2, "geometry": [{"lat": 1, "lon": 2},
            {"lat": 36893488147419107329, "lon": -1)" +
                                     std::string(299, '0') + R"(}]}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->elements.size(), 2u);
    EXPECT_EQ(r->elements[0].lat, 1e20);
    EXPECT_EQ(r->elements[0].lon, -1e20);
    ASSERT_TRUE(r->elements[1].geometry.has_value());
    const auto& g = *r->elements[1].geometry;
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[0], (OsmNode{1.0, 2.0}));
    EXPECT_EQ(g[1].lat, 36893488147419111424.0);
    EXPECT_EQ(g[1].lon, -1e299);

    // Past the double range (401 digits) the answer fails as one holding 1e400 does, instead of
    // converting to a cell at infinity that exports as null.
    const std::string past_double = "1" + std::string(400, '0');
    // The 401-digit value, its negative and 1e400 are all past the double range, and each fails
    // the answer.
    for (const std::string& lat : {past_double, "-" + past_double, std::string("1e400")}) {
        auto past = parse_overpass_response(R"({"elements": [
            {"type": "node", "id": 1, "lat": )" +
                                            lat + R"(, "lon": 2, "tags": {"tourism": "x"}}]})");
        EXPECT_FALSE(past.ok()) << lat.substr(0, 4);
    }

    // 2^64 is one past the largest 64-bit unsigned value, so the id fails, and the error gives the
    // element's path.
    auto id = parse_overpass_response(
        R"({"elements": [{"type": "node", "id": 18446744073709551616, "lat": 1, "lon": 2}]})");
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(),
              "invalid value: integer `18446744073709551616`, expected at most "
              "18446744073709551615 at elements[0].id");
}

// Default config uses the public Overpass interpreter and no cache directory.
TEST(OsmMapConfigTest, DefaultsToThePublicInterpreter) {
    EXPECT_EQ(OsmMapConfig{}.overpass_url, "https://overpass-api.de/api/interpreter");
    EXPECT_FALSE(OsmMapConfig{}.cache_dir.has_value());
}

}  // namespace
}  // namespace kestrin_core::maps::osm_loader
