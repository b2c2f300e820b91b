#pragma once
// A stand-in for the update service on 127.0.0.1: GET
// /v1/products/<product>/latest answers the test's latest-version record for
// that product as JSON (404 for other products and paths), or a scripted
// status. Every request is recorded.

#include "TestSupport/StandInHttpServer.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class StandInUpdateService {
public:
    StandInUpdateService();

    /// "http://127.0.0.1:<port>/": the update service base URL to configure.
    std::string baseUrl() const { return server.baseUrl(); }
    std::vector<StandInRequest> requests() const { return server.requests(); }
    /// How many latest-version requests arrived for `product`.
    std::size_t latestRequestCount(const std::string& product) const;

    /// The record answered for `product` ({"version", "build", ...}).
    void setLatest(const std::string& product, nlohmann::json record);
    /// Answers every request with this status and an empty body from now on;
    /// nothing: answer the records again.
    void failWith(std::optional<int> status);

private:
    StandInResponse answer(const StandInRequest& request);

    mutable std::mutex mutex;
    std::map<std::string, nlohmann::json> latest; // guarded by mutex
    std::optional<int> failure;                   // guarded by mutex
    StandInHttpServer server;                     // last: answers only once the rest exists
};

} // namespace testsupport
