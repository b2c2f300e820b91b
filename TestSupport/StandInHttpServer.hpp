#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that stands in for remote services in
// tests (conversion, sync, update and support services). It listens on a free
// port, answers every request through the test's handler and records what it
// received. One connection at a time is enough for our clients; bodies need a
// Content-Length (our client always sends one). A response can trickle its body
// a byte at a time, to show how clients treat slow or stalled transfers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct StandInRequest {
    std::string method;
    std::string target;                          ///< path and query as sent
    std::map<std::string, std::string> headers;  ///< names lower-cased
    std::string body;

    std::string header(const std::string& lowerCaseName) const;
};

struct StandInResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// When set, the body is sent one byte at a time with this pause before
    /// every byte after the first (the server's destructor cuts a pause short).
    std::chrono::milliseconds pauseBetweenBytes{0};
};

class StandInHttpServer {
public:
    using Handler = std::function<StandInResponse(const StandInRequest&)>;

    /// Starts listening at once; the handler runs on the server's thread.
    explicit StandInHttpServer(Handler handler);
    ~StandInHttpServer();
    StandInHttpServer(const StandInHttpServer&) = delete;
    StandInHttpServer& operator=(const StandInHttpServer&) = delete;

    std::uint16_t port() const;
    /// "http://127.0.0.1:<port>/"
    std::string baseUrl() const;
    /// Every request received so far, oldest first.
    std::vector<StandInRequest> requests() const;
    /// Replaces the handler.
    void setHandler(Handler handler);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace testsupport
