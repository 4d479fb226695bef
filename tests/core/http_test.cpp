/*
 * Tests the asynchronous HTTP client against a local OverpassServer that records requests and
 * plays queued replies. A fixture builds a client for each call and drives each post to completion
 * with Runtime::block_on. The cases cover the request as sent, failed statuses, connection and
 * certificate failures, refused URL schemes, truncated, slow and oversized bodies, the runtime
 * staying free during a transfer, dropping a runtime mid-transfer, and the status_text formatter.
 */
#include "core/http.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/overpass_server.hpp"

namespace kestrin_core::core::http {
namespace {

using namespace std::chrono_literals;
using runtime::Runtime;
using runtime::Task;
using ::testing::HasSubstr;
using testing::OverpassReply;
using testing::OverpassServer;
using ::testing::StartsWith;

class HttpClientTest : public ::testing::Test {
  protected:
    // Builds a fresh client with the given timeout on each call and blocks the fixture's runtime
    // until the post completes; the body defaults to a one-character query.
    Result<Response, HttpError> post(const std::string& url, std::string body = "q",
                                     std::chrono::milliseconds timeout = 10s) {
        auto client = HttpClient::build(ClientConfig{timeout});
        EXPECT_TRUE(client.ok());
        return rt_.block_on(client->post(url, std::move(body), {{"Content-Type", "text/plain"}}));
    }
    // Runtime::build returns a Result, and value() on the moved result takes the runtime out of
    // it.
    Runtime rt_ = std::move(Runtime::build()).value();
};

TEST_F(HttpClientTest, PostsTheBodyUnchangedWithTheGivenHeader) {
    auto server = OverpassServer::start();
    // The reply is queued before the request is made, so the server has it ready when the post
    // arrives.
    server->push_reply(OverpassReply::json(R"({"elements":[]})"));
    // The body holds quotes, "=" and "&", which form encoding would alter, so the byte-for-byte
    // comparison below proves that it went out raw.
    const std::string body = "[out:json];\nnode[\"a=b&c\"](1,2,3,4);\nout body;\n";
    auto r = post(server->endpoint(), body);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"elements":[]})");
    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/interpreter");
    EXPECT_EQ(requests[0].body, body);  // not form-encoded
    EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
    // No Expect header is sent, so the body is not held back waiting for a 100-continue answer.
    EXPECT_FALSE(requests[0].header("Expect").has_value());
}

TEST_F(HttpClientTest, AFailedStatusIsReportedWithoutItsBody) {
    auto server = OverpassServer::start();
    // A 429 with a 100000-byte body still counts as a completed request: the result is ok, the
    // status is set and the body is dropped.
    server->push_reply(OverpassReply::with_status(429, std::string(100000, 'x')));
    auto r = post(server->endpoint());
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->status, 429);
    EXPECT_TRUE(r->body.empty());
}

TEST_F(HttpClientTest, NothingListeningIsASendFailure) {
    // The server is started only to learn a port, then destroyed at the end of the block, so the
    // later connect finds nothing listening there.
    int port = 0;
    {
        auto server = OverpassServer::start();
        port = server->port();
    }
    auto r = post("http://127.0.0.1:" + std::to_string(port) + "/api/interpreter");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
    EXPECT_THAT(r.error().text, HasSubstr("connect"));
}

TEST_F(HttpClientTest, ASelfSignedCertificateIsRejected) {
    // The TLS server presents a self-signed certificate, so verification must fail with a Send
    // error that names the certificate.
    auto server = OverpassServer::start_tls();
    auto r = post(server->endpoint());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, HttpError::Kind::Send);
    EXPECT_THAT(r.error().text, HasSubstr("certificate"));
    EXPECT_EQ(server->request_count(), 0U);  // nothing was sent over the untrusted channel
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsUrlsAreFetched) {
    // Non-HTTP schemes, text that is not a URL, and the empty string all fail with a Send error.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "not a url", ""}) {
        auto r = post(url);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error().kind, HttpError::Kind::Send) << url;
    }
}

TEST_F(HttpClientTest, ABodyCutShortOrTooSlowIsABodyFailure) {
    auto server = OverpassServer::start();
    const std::string body = testing::load_overpass_fixture("buildings.json");
    // The reply stops after half of the fixture's bytes, which is a Body failure rather than a
    // Send failure.
    server->push_reply(OverpassReply::truncated(body, body.size() / 2));
    auto cut = post(server->endpoint());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().kind, HttpError::Kind::Body);

    // The head and a first chunk come at once; the rest would take 3 x 400 ms.
    server->push_reply(OverpassReply::slow(body, 400ms, 4));
    // The 500 ms budget runs out after the head and the first chunk are in but before the rest can
    // arrive, so the failure is classed as Body.
    auto slow = post(server->endpoint(), "q", 500ms);
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().kind, HttpError::Kind::Body);
    // "imeout" matches both "Timeout" and "timeout".
    EXPECT_THAT(slow.error().text, HasSubstr("imeout"));
    // Said in plain words: it ran out of time while the body came in.
    EXPECT_THAT(slow.error().text,
                StartsWith("timed out after 0.5 s while reading the response body ("));
}

// A 2xx body above the client's bound fails as a body failure naming the bound, announced by its
// length or streamed in chunks; a body of the bound itself is read whole.
TEST_F(HttpClientTest, ABodyAboveTheBoundIsABodyFailure) {
    auto server = OverpassServer::start();
    // The second ClientConfig value is the body bound, 1000 bytes here, the same number the error
    // text names.
    auto client = std::move(HttpClient::build(ClientConfig{10s, 1000})).value();
    // One bounded client serves every case, and each call blocks until the reply queued for that
    // case is handled.
    auto post_bounded = [&] { return rt_.block_on(client.post(server->endpoint(), "q", {})); };
    struct Case {
        const char* name;
        OverpassReply reply;
        bool fits;
    };
    const Case cases[] = {
        {"with a length, one over", OverpassReply::json(std::string(1001, 'x')), false},
        {"chunked, far over", OverpassReply::chunked(std::string(5u << 20, 'x')), false},
        {"with a length, at the bound", OverpassReply::json(std::string(1000, 'x')), true},
        {"chunked, at the bound", OverpassReply::chunked(std::string(1000, 'x')), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->push_reply(c.reply);
        auto r = post_bounded();
        if (c.fits) {
            ASSERT_TRUE(r.ok()) << r.error().text;
            EXPECT_EQ(r->body, c.reply.body);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().kind, HttpError::Kind::Body);
            // The exact error text is compared, so any change to its wording breaks every
            // oversized case.
            EXPECT_EQ(r.error().text, "the response body is larger than the limit of 1000 bytes");
        }
    }
    // A failed status is not a body, whatever its length.
    server->push_reply(OverpassReply::with_status(500, std::string(5000, 'x')));
    // This 500 has a 5000-byte body, five times the bound, and still returns ok with its status,
    // because the body of a failed status is not kept.
    auto failed = post_bounded();
    ASSERT_TRUE(failed.ok()) << failed.error().text;
    EXPECT_EQ(failed->status, 500);
}

TEST_F(HttpClientTest, ARequestDoesNotHoldTheRuntimeThread) {
    auto server = OverpassServer::start();
    // The reply is spread over three 40 ms gaps, which leaves room for several 5 ms ticks if the
    // post gives up the thread while it waits.
    server->push_reply(OverpassReply::slow(R"({"elements":[]})", 40ms, 4));
    auto client = std::move(HttpClient::build()).value();
    std::atomic<int> ticks{0};
    auto r = rt_.block_on([](HttpClient& c, std::string url,
                             std::atomic<int>& t) -> Task<Result<Response, HttpError>> {
        // The ticker is spawned on this coroutine's own executor, so its ticks show that the post
        // yields to other tasks on that executor.
        auto ex = co_await asio::this_coro::executor;
        // The stop flag is shared_ptr-owned, so the ticker keeps it alive even after this
        // coroutine returns.
        auto stop = std::make_shared<std::atomic<bool>>(false);
        Runtime::spawn_on(
            ex, [](std::atomic<int>& n, std::shared_ptr<std::atomic<bool>> s) -> Task<void> {
                while (!*s) {
                    ++n;
                    co_await runtime::sleep_for(5ms);
                }
            }(t, stop));
        auto result = co_await c.post(url, "q", {});
        *stop = true;
        co_return result;
    }(client, server->endpoint(), ticks));
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_GE(ticks.load(), 5);  // the ticker ran while the ~120 ms transfer was in flight
}

// Dropping a runtime while a transfer is still on its helper thread, or while the finished
// transfer's completion is still queued: the waiting task never resumes and nothing it owns is
// freed twice.
enum class DropWhen { Sending, CompletionQueued };

class HttpTeardownTest : public ::testing::TestWithParam<DropWhen> {};

// Each of three passes builds a runtime, starts a slow post on it, and destroys the runtime before
// the reply has finished; the client outlives every runtime and is copied into each task.
TEST_P(HttpTeardownTest, DroppingTheRuntimeMidTransferIsSafe) {
    auto server = OverpassServer::start();
    const std::string body = testing::load_overpass_fixture("buildings.json");
    auto client = std::move(HttpClient::build(ClientConfig{5s})).value();
    for (int pass = 0; pass < 3; ++pass) {
        server->push_reply(OverpassReply::slow(body, 20ms, 4));
        auto started = std::make_shared<std::atomic<bool>>(false);
        auto resumed = std::make_shared<std::atomic<bool>>(false);
        {
            auto rt = std::move(Runtime::build()).value();
            // Everything the task holds is its own (by-value parameters), as in the engine.
            rt.spawn([](HttpClient c, std::string url, std::string query,
                        std::shared_ptr<std::atomic<bool>> on_start,
                        std::shared_ptr<std::atomic<bool>> on_resume) -> Task<void> {
                // The headers are built inside the coroutine frame, so nothing the post uses
                // points into the test's stack.
                std::vector<Header> headers{{"Content-Type", "text/plain"}};
                on_start->store(true);
                auto r = co_await c.post(std::move(url), std::move(query), std::move(headers));
                on_resume->store(true);
                (void)r;
            }(client, server->endpoint(), std::string("q") + std::to_string(pass), started,
                                                                      resumed));
            // Drive the runtime only until the transfer is handed to its helper.
            while (!started->load()) {
                // The runtime advances in 1 ms slices; the extra slice after the loop lets the
                // post be issued.
                rt.run_for(1ms);
            }
            rt.run_for(1ms);
            // One 2 s deadline bounds both waits, so a stuck server fails the test instead of
            // hanging it.
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            auto wait_for = [&](auto done) {
                while (!done() && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(1ms);
                }
                return done();
            };
            ASSERT_TRUE(
                wait_for([&] { return server->request_count() > static_cast<std::size_t>(pass); }));
            if (GetParam() == DropWhen::CompletionQueued) {
                // The helper queues its completion and ends; nobody runs it.
                ASSERT_TRUE(wait_for([&] {
                    // The scope is left only once the BlockingThreads service reports a finished
                    // helper, so that helper's completion is still queued, unrun, when the runtime
                    // is destroyed.
                    return asio::use_service<runtime::detail::BlockingThreads>(rt.context())
                               .finished_count() > 0;
                }));
            }
        }
        // Once the runtime is gone, the coroutine must not have got past its co_await, whichever
        // moment the drop came at.
        EXPECT_FALSE(resumed->load());
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, HttpTeardownTest,
                         ::testing::Values(DropWhen::Sending, DropWhen::CompletionQueued));

// A zero timeout is refused when the client is built, not at the first request.
TEST_F(HttpClientTest, ClientBuildRejectsAZeroTimeout) {
    EXPECT_FALSE(HttpClient::build(ClientConfig{0ms}).ok());
}

struct StatusCase {
    int status;
    const char* text;
};

class StatusTextTest : public ::testing::TestWithParam<StatusCase> {};

// status_text joins the number to its standard reason phrase, or to "<unknown status code>" for
// numbers that have none, such as 299 and 599.
TEST_P(StatusTextTest, ShowsNumberAndStandardReason) {
    EXPECT_EQ(status_text(GetParam().status), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusTextTest,
                         ::testing::Values(StatusCase{429, "429 Too Many Requests"},
                                           StatusCase{404, "404 Not Found"},
                                           StatusCase{500, "500 Internal Server Error"},
                                           StatusCase{504, "504 Gateway Timeout"},
                                           StatusCase{418, "418 I'm a teapot"},
                                           StatusCase{299, "299 <unknown status code>"},
                                           StatusCase{599, "599 <unknown status code>"}));

}  // namespace
}  // namespace kestrin_core::core::http
