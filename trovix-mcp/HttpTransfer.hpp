#pragma once
// HttpTransfer.hpp — one HTTP request of the bridge over libcurl, run on the
// calling thread and cancellable from any other thread at any time (also
// before it starts). Plain http only; no proxy, no redirects, no cookies, no
// cache: the peer is the application on a known host.

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace trovix::bridge {

struct HttpRequest {
    std::string method = "GET"; ///< "GET" or "POST"
    std::string url;
    std::vector<std::string> headers; ///< "Name: value"
    std::string body;                 ///< sent for POST
    /// The whole transfer ends after this long.
    std::chrono::milliseconds totalTimeout{300'000};
    /// The transfer fails when no byte moves, either way, for this long (0:
    /// no idle limit); measured from the last byte, not averaged.
    std::chrono::seconds idleTimeout{0};
};

struct HttpResult {
    enum class Kind { response, cancelled, failed };
    Kind kind = Kind::failed;
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers; ///< names lower-cased, of the final response
    std::string error;                          ///< failed: what went wrong, as libcurl words it
    /// failed: whether the request may have reached the peer (a connection was
    /// made and sending began); false means nothing was sent.
    bool requestSent = false;

    /// The value of header `lowerCaseName`, or empty.
    std::string header(const std::string& lowerCaseName) const;
};

class HttpTransfer {
public:
    explicit HttpTransfer(HttpRequest request);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    /// Runs the request to its end; call once. Blocks the calling thread.
    HttpResult perform();
    /// Makes a running or future `perform` end at once with `cancelled`. Any thread.
    void cancel();

private:
    HttpRequest request;
    void* multi; // CURLM*, alive as long as the object so `cancel` can always wake it
    std::atomic<bool> cancelled{false};
};

} // namespace trovix::bridge
