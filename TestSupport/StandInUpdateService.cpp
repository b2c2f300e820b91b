/*
 * Answers HTTP requests from a table of JSON records keyed by the product name cut out of the
 * target. The server's handler calls answer(), which reads the table and the forced status under
 * the same mutex the setters take, so a test can change either between requests.
 */
#include "TestSupport/StandInUpdateService.hpp"

namespace testsupport {

namespace {

constexpr std::string_view prefix = "/v1/products/";
constexpr std::string_view suffix = "/latest";

std::optional<std::string> productOf(const std::string& target) {
    // The size test rejects an empty product and keeps prefix and suffix from overlapping:
    // "/v1/products/abc/latest" has 23 characters, less 13 and 7 leaves "abc".
    if (target.rfind(prefix, 0) != 0 || target.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0) return std::nullopt;
    return target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
}

} // namespace

StandInUpdateService::StandInUpdateService() : server([this](const StandInRequest& r) { return answer(r); }) {}

std::size_t StandInUpdateService::latestRequestCount(const std::string& product) const {
    std::size_t count = 0;
    // Counts by target alone, whatever the method or the status answered; a target that doesn't
    // parse is nullopt and equals no product.
    for (const auto& request : server.requests())
        if (productOf(request.target) == product) ++count;
    return count;
}

void StandInUpdateService::setLatest(const std::string& product, nlohmann::json record) {
    std::lock_guard lock(mutex);
    latest[product] = std::move(record);
}

void StandInUpdateService::failWith(std::optional<int> status) {
    std::lock_guard lock(mutex);
    failure = status;
}

StandInResponse StandInUpdateService::answer(const StandInRequest& request) {
    std::lock_guard lock(mutex);
    // A forced status outranks the path and method checks.
    if (failure) return {*failure, {}, ""};
    const auto product = productOf(request.target);
    if (request.method != "GET" || !product || !latest.count(*product)) return {404, {}, "{}"};
    return {200, {{"Content-Type", "application/json"}}, latest[*product].dump()};
}

} // namespace testsupport
