#include "support/overpass_server.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestrin_core::testing {

OverpassReply OverpassReply::json(std::string body) {
    OverpassReply r;
    r.body = std::move(body);
    return r;
}

OverpassReply OverpassReply::with_status(int code, std::string body) {
    OverpassReply r;
    r.status = code;
    r.body = std::move(body);
    return r;
}

OverpassReply OverpassReply::slow(std::string body, std::chrono::milliseconds delay_per_chunk,
                                  std::size_t chunks) {
    OverpassReply r;
    r.kind = Kind::Slow;
    r.body = std::move(body);
    r.delay = delay_per_chunk;
    // At least one chunk, because the handler divides the body size by chunks.
    r.chunks = std::max<std::size_t>(chunks, 1);
    return r;
}

OverpassReply OverpassReply::truncated(std::string body, std::size_t keep_bytes) {
    OverpassReply r;
    r.kind = Kind::Truncated;
    // Clamped so that at least one byte of a non-empty body is withheld, and computed before body
    // is moved from. Example: a 10-byte body with keep_bytes 50 keeps 9.
    r.keep_bytes = std::min(keep_bytes, body.size() == 0 ? 0 : body.size() - 1);
    r.body = std::move(body);
    return r;
}

OverpassReply OverpassReply::chunked(std::string body) {
    OverpassReply r;
    r.kind = Kind::Chunked;
    r.body = std::move(body);
    return r;
}

OverpassReply OverpassReply::garbage() {
    return json("<html><body>rate limited, try later</body></html>");
}

OverpassReply OverpassReply::empty_elements() {
    return json(
        R"({"version":0.6,"generator":"Overpass API","osm3s":{"copyright":"test"},"elements":[]})");
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    // Header names compare without regard to case, as HTTP treats them; the first match in the
    // headers' iteration order wins.
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) ==
                          std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [k, v] : headers) {
        if (same(k, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// mutex guards the two replies, the scripted queue and the received list, which both the server
// thread and the test thread touch; stopping is atomic so that providers can read it without the
// lock.
struct OverpassServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    OverpassReply buildings = OverpassReply::empty_elements();
    OverpassReply landmarks = OverpassReply::empty_elements();
    std::deque<OverpassReply> scripted;
    std::vector<ReceivedRequest> received;
};

namespace {

// A key and a certificate for 127.0.0.1, signed by themselves, valid for one hour.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        // An exception is thrown when the key or certificate cannot be created, before any field
        // is set.
        if (key == nullptr || cert == nullptr) {
            throw std::runtime_error("cannot create a test key or certificate");
        }
        // The value 2 means X.509 version 3, which the extension added below requires.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from a minute in the past, so small clock differences do not reject it at once.
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equals subject, which makes the certificate self-signed.
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        // The IP entry lets clients that check the server address against the certificate accept
        // it; if the extension cannot be built, the certificate is used without it.
        if (X509_EXTENSION* san =
                X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
            X509_add_ext(cert, san, -1);
            X509_EXTENSION_free(san);
        }
        if (X509_sign(cert, key, EVP_sha256()) == 0) {
            throw std::runtime_error("cannot sign the test certificate");
        }
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Sleeps in small steps so that stopping the server never waits out a long delay.
bool pause(const std::atomic<bool>& stopping, std::chrono::milliseconds d) {
    // Polls the flag every 2 ms. A zero delay skips the loop and only reports the flag.
    auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
        if (stopping) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !stopping;
}

}  // namespace

OverpassServer::OverpassServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    // Idle keep-alive connections are closed after one second.
    impl_->server->set_keep_alive_timeout(1);
    impl_->server->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.body = req.body;
        for (const auto& [k, v] : req.headers) {
            rec.headers.emplace(k, v);
        }
        OverpassReply reply;
        {
            // The request is recorded before the reply is chosen, so requests() lists it even when
            // the reply is later cut short. The lock is released first because reply_for takes the
            // same non-recursive mutex.
            std::lock_guard lock(impl_->mutex);
            impl_->received.push_back(rec);
        }
        reply = reply_for(req.body);
        res.status = reply.status;
        // The body is shared with the provider lambdas, which can run after this handler returns.
        auto body = std::make_shared<std::string>(reply.body);
        switch (reply.kind) {
            case OverpassReply::Kind::Full:
                res.set_content(*body, reply.content_type);
                break;
            case OverpassReply::Kind::Slow: {
                // Example: a 10-byte body in 3 chunks gives a step of 4, so the writes are 4, 4
                // and 2 bytes, with a pause before the second and the third.
                const std::size_t step = std::max<std::size_t>(1, body->size() / reply.chunks + 1);
                auto* stopping = &impl_->stopping;
                res.set_content_provider(
                    body->size(), reply.content_type,
                    [body, step, delay = reply.delay, stopping](size_t offset, size_t length,
                                                                httplib::DataSink& sink) {
                        // No pause comes before the first piece. A stop during a pause ends the
                        // reply by returning false.
                        if (offset > 0 && !pause(*stopping, delay)) {
                            return false;
                        }
                        sink.write(body->data() + offset, std::min(step, length));
                        return true;
                    });
                break;
            }
            case OverpassReply::Kind::Chunked: {
                // Sent in pieces of 1 MiB; reaching the end calls done(), and a failed write is
                // returned so the server stops writing.
                constexpr std::size_t kChunk = std::size_t{1} << 20;
                res.set_chunked_content_provider(
                    reply.content_type, [body, kChunk](size_t offset, httplib::DataSink& sink) {
                        if (offset >= body->size()) {
                            sink.done();
                            return true;
                        }
                        return sink.write(body->data() + offset,
                                          std::min(kChunk, body->size() - offset));
                    });
                break;
            }
            case OverpassReply::Kind::Truncated: {
                const std::size_t keep = reply.keep_bytes;
                res.set_content_provider(
                    body->size(), reply.content_type,
                    [body, keep](size_t offset, size_t, httplib::DataSink& sink) {
                        // Example: with 10 bytes announced and keep 4, the client gets 4 bytes and
                        // then the connection closes; a keep of 0 sends nothing.
                        if (offset < keep) {
                            sink.write(body->data() + offset, keep - offset);
                        }
                        return false;  // drop the connection here
                    });
                break;
            }
        }
    });
    // The system picks the port.
    port_ = impl_->server->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("the test server cannot bind 127.0.0.1");
    }
    impl_->thread = std::thread([srv = impl_->server.get()] { srv->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so do not hand the server out before that.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl_->server->is_running()) {
        if (std::chrono::steady_clock::now() > give_up) {
            // Destroying a joinable std::thread during the throw would terminate the process, so
            // it is detached first.
            impl_->thread.detach();
            throw std::runtime_error("the test server did not start listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::unique_ptr<OverpassServer> OverpassServer::start() {
    auto impl = std::make_unique<Impl>();
    impl->server = std::make_unique<httplib::Server>();
    return std::unique_ptr<OverpassServer>(new OverpassServer(std::move(impl)));
}

std::unique_ptr<OverpassServer> OverpassServer::start_tls() {
    // The key and certificate are freed when this function returns.
    SelfSigned credentials;
    auto impl = std::make_unique<Impl>();
    // The server context takes its own references to the key and the certificate.
    auto ssl = std::make_unique<httplib::SSLServer>(credentials.cert, credentials.key);
    if (!ssl->is_valid()) {
        throw std::runtime_error("the TLS test server has no valid context");
    }
    impl->server = std::move(ssl);
    auto server = std::unique_ptr<OverpassServer>(new OverpassServer(std::move(impl)));
    // Set after construction; endpoint reads it to choose the https scheme.
    server->tls_ = true;
    return server;
}

OverpassServer::~OverpassServer() {
    // Set before stop(), so slow replies leave their pauses instead of holding up the join.
    impl_->stopping = true;
    impl_->server->stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::string OverpassServer::endpoint() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           "/api/interpreter";
}

void OverpassServer::set_buildings_reply(OverpassReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->buildings = std::move(reply);
}

void OverpassServer::set_landmarks_reply(OverpassReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->landmarks = std::move(reply);
}

void OverpassServer::push_reply(OverpassReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripted.push_back(std::move(reply));
}

OverpassReply OverpassServer::reply_for(const std::string& body) {
    std::lock_guard lock(impl_->mutex);
    // Each scripted reply serves exactly one request, in the order it was pushed.
    if (!impl_->scripted.empty()) {
        OverpassReply r = std::move(impl_->scripted.front());
        impl_->scripted.pop_front();
        return r;
    }
    // Any body containing the substring "building" gets the buildings reply and every other body
    // gets the landmarks reply; both are copied, so they answer any number of requests.
    return body.find("building") != std::string::npos ? impl_->buildings : impl_->landmarks;
}

std::vector<ReceivedRequest> OverpassServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy, so the caller can read it while the server keeps recording.
    return impl_->received;
}

std::size_t OverpassServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received.size();
}

void OverpassServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->received.clear();
}

std::string load_overpass_fixture(std::string_view name) {
    // The fixture is read from the source tree named by a build-time macro, not from the working
    // directory, and binary mode keeps its bytes unchanged.
    std::filesystem::path path =
        std::filesystem::path(TAMBERLYN_SOURCE_DIR) / "tests" / "data" / "overpass" / name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing test fixture " + path.string());
    }
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace kestrin_core::testing
