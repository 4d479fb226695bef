/*
 * Sends HTTP POST requests through libcurl with a per-client timeout and a limit on the response
 * body, either blocking or as a task. post_blocking makes a fresh easy handle on each call and
 * points the header and body callbacks at one Transfer record, which they fill with the final
 * status, the body, and whether the limit was passed. After the transfer it ranks the outcomes: a
 * failed status comes back as a plain Response with an empty body, then the body limit is
 * reported, then libcurl errors. post runs post_blocking through runtime::run_blocking, and
 * reason_phrase and status_text turn status codes into text.
 */
#include "core/http.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace kestrin_core::core::http {

namespace {

// libcurl's global setup runs once per process under call_once. Its result is kept, so a failed
// setup also fails every later build.
CURLcode global_init() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code;
}

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared by on_header and on_body for one transfer, reached through the user pointer that
// libcurl passes back to them.
struct Transfer {
    CURL* handle = nullptr;
    bool head_done = false;  // a final (non-1xx) response head has arrived
    long status = 0;
    std::string body;
    uint64_t max_body = UINT64_MAX;
    bool too_large = false;  // the body passed max_body and the transfer was stopped
};

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

// libcurl calls this once per header line, including the blank line that ends each head. Only a
// final head sets the status: after 100 Continue and then 200 OK, the first blank line reads 100
// and is passed over, and the second records 200. A code under 100, such as 0 when none was
// parsed, also counts as final.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The blank line ends a head; 1xx heads are followed by the real one.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long code = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200 || code < 100) {
            t->status = code;
            t->head_done = true;
        }
    }
    return n;
}

// When on_header has not yet marked a final head, the status is read from the handle here.
// Returning CURL_WRITEFUNC_ERROR makes libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->head_done) {
        long code = 0;
        curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &code);
        t->status = code;
        t->head_done = true;
    }
    if (!is_success(t->status)) {
        return CURL_WRITEFUNC_ERROR;  // the body of a failed status is not read
    }
    // Compared as the room left rather than as a sum, and body.size() never exceeds max_body here,
    // so the subtraction cannot wrap. For example, limit 10, 8 bytes held and 3 arriving: 3 > 2
    // stops the transfer.
    if (size * count > t->max_body - t->body.size()) {
        t->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, size * count);
    return size * count;
}

// libcurl's general text for the code, with the error buffer's detail appended when it adds
// something different.
std::string describe(CURLcode rc, const char* detail) {
    std::string base = curl_easy_strerror(rc);
    if (detail != nullptr && detail[0] != '\0' && base != detail) {
        return fmt::format("{}: {}", base, detail);
    }
    return base;
}

}  // namespace

Result<HttpClient, std::string> HttpClient::build(ClientConfig config) {
    if (CURLcode rc = global_init(); rc != CURLE_OK) {
        return err(fmt::format("libcurl initialisation failed: {}", curl_easy_strerror(rc)));
    }
    // Checks that a handle can be made at all before the client is handed out; the probe is freed
    // on return.
    std::unique_ptr<CURL, EasyDeleter> probe(curl_easy_init());
    if (!probe) {
        return err(std::string("libcurl could not create a transfer handle"));
    }
    if (config.timeout.count() <= 0) {
        return err(std::string("the request timeout must be positive"));
    }
    return HttpClient(config);
}

Result<Response, HttpError> HttpClient::post_blocking(const std::string& url,
                                                      const std::string& body,
                                                      const std::vector<Header>& headers) const {
    // Errors before any response head count as Send errors.
    auto send_error = [](std::string text) {
        return err(HttpError{HttpError::Kind::Send, std::move(text)});
    };
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
        return send_error("libcurl could not create a transfer handle");
    }
    CURL* h = easy.get();
    // Each pair becomes one "name: value" line in the list, and the list is freed after the
    // transfer.
    curl_slist* raw_list = nullptr;
    for (const auto& [name, value] : headers) {
        raw_list = curl_slist_append(raw_list, fmt::format("{}: {}", name, value).c_str());
    }
    // No "Expect: 100-continue" round trip before the body.
    raw_list = curl_slist_append(raw_list, "Expect:");
    std::unique_ptr<curl_slist, ListDeleter> list(raw_list);

    Transfer t;
    t.handle = h;
    t.max_body = config_.max_body_bytes;
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    // set stops at the first failing option and keeps its code, so the error reported is the first
    // one. The error buffer is set first so that later failures can fill it.
    CURLcode setup = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (setup == CURLE_OK) {
            setup = curl_easy_setopt(h, opt, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, errbuf.data());
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(config_.timeout.count()));
    // The limit is passed to libcurl only when it fits a signed 64-bit length. The default
    // UINT64_MAX does not fit, which leaves on_body as the only check.
    if (config_.max_body_bytes <= static_cast<uint64_t>(INT64_MAX)) {
        // Refuses a declared length above the limit before any of the body arrives.
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config_.max_body_bytes));
    }
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDS, body.data());
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_HTTPHEADER, list.get());
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &t);
    if (setup != CURLE_OK) {
        return send_error(describe(setup, errbuf.data()));
    }

    // libcurl reads the POST body from body.data() in place during this call, so body must stay
    // alive until the call returns.
    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_FILESIZE_EXCEEDED) {
        // The declared length was refused with the head; a failed status is still only that.
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && !is_success(code)) {
            return Response{static_cast<int>(code), std::string()};
        }
        t.too_large = true;
    }
    // Checked before the limit and before libcurl errors: on_body aborts the transfer on a failed
    // status, so rc is then a write error that must not hide the status.
    if (t.head_done && !is_success(t.status)) {
        return Response{static_cast<int>(t.status), std::string()};
    }
    if (t.too_large) {
        return err(HttpError{HttpError::Kind::Body,
                             fmt::format("the response body is larger than the limit of {} bytes",
                                         config_.max_body_bytes)});
    }
    // Failures after the head arrived are Body errors, earlier ones Send errors. For example, a
    // 1500 ms timeout after the head reads "timed out after 1.5 s while reading the response body
    // (...)".
    if (rc != CURLE_OK) {
        auto text = describe(rc, errbuf.data());
        if (rc == CURLE_OPERATION_TIMEDOUT && t.head_done) {
            text = fmt::format("timed out after {:g} s while reading the response body ({})",
                               std::chrono::duration<double>(config_.timeout).count(), text);
        }
        if (t.head_done) {
            return err(HttpError{HttpError::Kind::Body, std::move(text)});
        }
        return send_error(std::move(text));
    }
    // A successful transfer that saw no body chunk and no final head leaves the status to be read
    // from the handle.
    if (!t.head_done) {
        long code = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
        t.status = code;
        if (!is_success(code)) {
            return Response{static_cast<int>(code), std::string()};
        }
    }
    return Response{static_cast<int>(t.status), std::move(t.body)};
}

runtime::Task<Result<Response, HttpError>> HttpClient::post(std::string url, std::string body,
                                                            std::vector<Header> headers) const {
    // The job holds its own copy of the client and of the arguments, so nothing it captures refers
    // to this object or to the caller's strings while the transfer runs.
    HttpClient self = *this;
    // Named, not a temporary inside the co_await expression (g++ 12 destroys those twice).
    auto job = [self, url = std::move(url), body = std::move(body), headers = std::move(headers)] {
        return self.post_blocking(url, body, headers);
    };
    // The helper's task is bound to a name too: its argument then dies before the wait, not in
    // the frame's teardown when the runtime is dropped mid-transfer.
    auto transfer = runtime::run_blocking(std::move(job));
    auto result = co_await std::move(transfer);
    co_return result;
}

// The standard phrase for a status code, or an empty view for a code not listed.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

// Three digits, zero-padded, then the phrase: 404 gives "404 Not Found", and 7 gives "007 <unknown
// status code>".
std::string status_text(int status) {
    auto phrase = reason_phrase(status);
    return fmt::format("{:03} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace kestrin_core::core::http
