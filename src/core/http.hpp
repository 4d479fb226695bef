// HTTPS client on libcurl for the runtime of core/runtime.hpp.
//
//   auto client = HttpClient::build(ClientConfig{std::chrono::seconds(60)});
//   if (!client) { /* client.error(): why it could not be built */ }
//   auto r = co_await client->post(url, body, {{"Content-Type", "text/plain"}});
//   if (!r) { r.error().kind: Send (no response head) or Body (head fine, body failed) }
//   r->status, r->body (empty and never read when the status is not 2xx)
//
// A transfer runs on a helper thread (run_blocking); the awaiting task's runtime keeps serving
// other tasks. TLS peers and host names are always verified (libcurl's defaults, never turned
// off). Only http and https are allowed; redirects are not followed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace kestrin_core::core::http {

struct ClientConfig {
    // Whole-request limit: connecting, sending, the response head and the body.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
    // Bytes of a 2xx body kept in memory; a longer body fails the transfer as a Body error.
    uint64_t max_body_bytes = UINT64_MAX;
};

struct Response {
    int status = 0;
    std::string body;  // the whole body; empty when status is outside 200..299
};

struct HttpError {
    enum class Kind {
        Send,  // not sent, or no response head (network, TLS, time-out, bad URL)
        Body,  // the head arrived with a 2xx status but the body could not be read (also a
               // body above the limit, or the time-out running out while it was read)
    };
    Kind kind;
    std::string text;  // the client's description
};

using Header = std::pair<std::string, std::string>;

class HttpClient {
  public:
    // Fails with libcurl's description when the library or a transfer handle cannot be set up.
    static Result<HttpClient, std::string> build(ClientConfig config = {});

    const ClientConfig& config() const { return config_; }

    // POSTs `body` unchanged (not form-encoded) with the given headers.
    runtime::Task<Result<Response, HttpError>> post(std::string url, std::string body,
                                                    std::vector<Header> headers) const;

    // The same transfer, blocking the calling thread (used by post on its helper thread).
    Result<Response, HttpError> post_blocking(const std::string& url, const std::string& body,
                                              const std::vector<Header>& headers) const;

  private:
    explicit HttpClient(ClientConfig config) : config_(config) {}
    ClientConfig config_;
};

// The status as its three-digit number, a blank and its standard reason phrase ("429 Too Many
// Requests"), or "<unknown status code>" in place of the phrase.
std::string status_text(int status);
// The standard reason phrase, or empty when there is none.
std::string_view reason_phrase(int status);

}  // namespace kestrin_core::core::http
