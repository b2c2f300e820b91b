// HttpTransfer.cpp — a libcurl easy handle driven by its own multi handle, so a
// blocking transfer wakes at once when another thread cancels it
// (curl_multi_wakeup) instead of at the next progress tick.
#include "trovix-mcp/HttpTransfer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace trovix::bridge {

namespace {

using Clock = std::chrono::steady_clock;

struct Collected {
    std::string body;
    std::map<std::string, std::string> headers;
    bool requestSent = false;
    /// When the last byte moved, either way (the idle limit counts from here).
    Clock::time_point lastActivity = Clock::now();
    curl_off_t received = 0;
    curl_off_t sent = 0;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
    auto& collected = *static_cast<Collected*>(user);
    collected.body.append(data, size * count);
    collected.lastActivity = Clock::now();
    return size * count;
}

// Notes when bytes of the request go out or bytes of the body come in.
int noteProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& collected = *static_cast<Collected*>(user);
    if (received != collected.received || sent != collected.sent) {
        collected.received = received;
        collected.sent = sent;
        collected.lastActivity = Clock::now();
    }
    return 0;
}

// Keeps the headers of the last response only: a status line starts a new set.
size_t collectHeader(char* data, size_t size, size_t count, void* user) {
    auto& collected = *static_cast<Collected*>(user);
    collected.lastActivity = Clock::now();
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {
        collected.headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        const auto first = value.find_first_not_of(" \t");
        value =
            first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(" \t") - first + 1);
        collected.headers[name] = value;
    }
    return size * count;
}

// libcurl calls this once the connection stands and right before it sends the
// request: from here on the peer may have received it.
int markSent(void* user, char*, char*, int, int) {
    static_cast<Collected*>(user)->requestSent = true;
    return CURL_PREREQFUNC_OK;
}

using Easy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using Headers = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

} // namespace

std::string HttpResult::header(const std::string& lowerCaseName) const {
    auto it = headers.find(lowerCaseName);
    return it == headers.end() ? std::string() : it->second;
}

HttpTransfer::HttpTransfer(HttpRequest r) : request(std::move(r)), multi(curl_multi_init()) {}

HttpTransfer::~HttpTransfer() {
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void HttpTransfer::cancel() {
    cancelled = true;
    if (multi) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

HttpResult HttpTransfer::perform() {
    HttpResult result;
    if (cancelled) {
        result.kind = HttpResult::Kind::cancelled;
        return result;
    }
    Easy easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy || !multi) {
        result.error = "cannot create an HTTP transfer";
        return result;
    }
    Collected collected;
    char errorText[CURL_ERROR_SIZE] = {};
    Headers headers(nullptr, curl_slist_free_all);
    for (const auto& header : request.headers) headers.reset(curl_slist_append(headers.release(), header.c_str()));
    // Bodies go out whole with their length; no "Expect: 100-continue" round trip.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_PROXY, ""); // the application is reached directly, never through a proxy
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &collected);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &collected);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, markSent);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &collected);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.totalTimeout.count()));
    // The idle limit is kept here, not with libcurl's low-speed limit: that one
    // averages the speed over several seconds and ends a stalled transfer
    // seconds late (66 s for 60).
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, noteProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &collected);
    if (request.method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }

    auto* m = static_cast<CURLM*>(multi);
    collected.lastActivity = Clock::now();
    curl_multi_add_handle(m, e);
    CURLcode code = CURLE_OK;
    bool done = false;
    bool idle = false;
    while (!done && !cancelled) {
        int running = 0;
        if (curl_multi_perform(m, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                done = true;
            }
        }
        if (done) break;
        auto wait = std::chrono::milliseconds(1000);
        if (request.idleTimeout.count() > 0) {
            const auto left = collected.lastActivity + request.idleTimeout - Clock::now();
            if (left <= Clock::duration::zero()) {
                idle = true;
                break;
            }
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(left));
        }
        curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    curl_multi_remove_handle(m, e);

    if (!done && cancelled) {
        result.kind = HttpResult::Kind::cancelled;
        return result;
    }
    if (idle) {
        result.error = "Operation timed out: no data for " + std::to_string(request.idleTimeout.count()) + " seconds";
        result.requestSent = collected.requestSent;
        return result;
    }
    if (code != CURLE_OK) {
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
        result.requestSent = collected.requestSent;
        return result;
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    result.kind = HttpResult::Kind::response;
    result.status = static_cast<int>(status);
    result.body = std::move(collected.body);
    result.headers = std::move(collected.headers);
    return result;
}

} // namespace trovix::bridge
