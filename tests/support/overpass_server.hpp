// A local Overpass interpreter for tests: a real HTTP (or HTTPS) server on 127.0.0.1 with an
// ephemeral port that answers POSTed queries from recorded bodies and records what it received.
//
//   auto server = OverpassServer::start();                    // or start_tls()
//   server->set_buildings_reply(OverpassReply::json(load_fixture("buildings.json")));
//   server->set_landmarks_reply(OverpassReply::with_status(429));
//   OsmMapConfig config{server->endpoint(), std::nullopt, box};
//   ...
//   auto requests = server->requests();                        // in arrival order
//
// A query naming "building" gets the buildings reply, any other the landmarks reply, unless
// scripted replies were pushed: those are used first, one per request, in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrin_core::testing {

struct OverpassReply {
    enum class Kind {
        Full,       // status and body as given
        Slow,       // status 200; the body in `chunks` chunks, waiting `delay` between them
        Truncated,  // status 200; Content-Length of the whole body, then only `keep_bytes`
        Chunked,    // status 200; the body in chunked transfer coding, so no length up front
    };
    Kind kind = Kind::Full;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    std::size_t chunks = 4;
    std::size_t keep_bytes = 0;

    static OverpassReply json(std::string body);
    static OverpassReply with_status(int code, std::string body = "{\"error\":\"scripted\"}");
    static OverpassReply slow(std::string body, std::chrono::milliseconds delay_per_chunk,
                              std::size_t chunks = 4);
    static OverpassReply truncated(std::string body, std::size_t keep_bytes);
    static OverpassReply chunked(std::string body);
    static OverpassReply garbage();         // 200 with a body that is not JSON
    static OverpassReply empty_elements();  // 200 with "elements": [] and other keys
};

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;  // names as sent
    // First value of a header, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class OverpassServer {
  public:
    // Plain HTTP; throws std::runtime_error when the server cannot listen.
    static std::unique_ptr<OverpassServer> start();
    // HTTPS with a self-signed certificate for 127.0.0.1 made when the server starts (no client
    // trusts it).
    static std::unique_ptr<OverpassServer> start_tls();
    ~OverpassServer();
    OverpassServer(const OverpassServer&) = delete;
    OverpassServer& operator=(const OverpassServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/api/interpreter" (https for the TLS variant).
    std::string endpoint() const;

    void set_buildings_reply(OverpassReply reply);
    void set_landmarks_reply(OverpassReply reply);
    void push_reply(OverpassReply reply);
    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();

  private:
    struct Impl;
    explicit OverpassServer(std::unique_ptr<Impl> impl);
    OverpassReply reply_for(const std::string& body);

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    bool tls_ = false;
};

// A recorded body from tests/data/overpass/ (throws when missing).
std::string load_overpass_fixture(std::string_view name);

}  // namespace kestrin_core::testing
