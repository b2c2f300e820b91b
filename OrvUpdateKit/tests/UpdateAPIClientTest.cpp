#include "OrvUpdateKit/UpdateAPIClient.hpp"

#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <functional>

using orv::UpdateAPIClient;
using orv::UpdateError;
using orv::UpdateErrorKind;

namespace {

// Gives std::nullopt when the call returns normally, so a missing failure shows up as a mismatch.
// An exception of another type is not caught and fails the test.
std::optional<UpdateErrorKind> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const UpdateError& error) {
        return error.kind;
    }
    return std::nullopt;
}

} // namespace

TEST(UpdateAPIClientTest, AsksForTheProductsLatestVersionInTheUsersLanguages) {
    testsupport::StandInUpdateService service;
    service.setLatest("trovix", {{"version", "2.1.0"},
                                 {"build", 210},
                                 {"downloadUrl", "https://store.example/trovix"},
                                 {"releaseNotes", "Schneller."},
                                 {"minimumBuild", 150},
                                 {"minimumBuildDeadline", "2030-01-02T03:04:05Z"}});
    const UpdateAPIClient client(service.baseUrl(), {"de_DE.UTF-8", "en_GB", "C"}, 10);

    const auto latest = client.fetchLatestVersion("trovix");

    EXPECT_EQ(latest.version, "2.1.0");
    EXPECT_EQ(latest.build, 210);
    EXPECT_EQ(latest.downloadUrl, "https://store.example/trovix");
    EXPECT_EQ(latest.releaseNotes, "Schneller.");
    EXPECT_EQ(latest.minimumBuild, 150);
    EXPECT_EQ(latest.minimumBuildDeadline, orv::parseUtcTimestamp("2030-01-02T03:04:05Z"));
    // Asserted, not just expected, because the next line indexes the first request.
    ASSERT_EQ(service.requests().size(), 1u);
    const auto request = service.requests()[0];
    EXPECT_EQ(request.target, "/v1/products/trovix/latest");
    // The encoding suffix goes and the underscore becomes a hyphen, so "de_DE.UTF-8" is sent as
    // de-DE. The second language gets q=0.9, and "C" is not sent at all.
    EXPECT_EQ(request.header("accept-language"), "de-DE, en-GB;q=0.9");
    EXPECT_EQ(request.header("accept"), "application/json");
}

TEST(UpdateAPIClientTest, AnswersThatAreNotALatestVersionRecordFailWithTheirKind) {
    testsupport::StandInUpdateService service;
    const UpdateAPIClient client(service.baseUrl(), {"en"}, 10);
    struct Case {
        const char* name;
        nlohmann::json record;
        UpdateErrorKind kind;
    };
    // Every record but the array has a version, so the named defect is what makes it fail. The
    // fraction 2.5 must not be cut to 2, and the last record is complete except for its deadline
    // text.
    const Case cases[] = {
        {"no build", {{"version", "2.0"}}, UpdateErrorKind::undecodableAnswer},
        {"build as text", {{"version", "2.0"}, {"build", "200"}}, UpdateErrorKind::undecodableAnswer},
        {"build as fraction", {{"version", "2.0"}, {"build", 2.5}}, UpdateErrorKind::undecodableAnswer},
        {"not an object", nlohmann::json::array({1, 2}), UpdateErrorKind::undecodableAnswer},
        {"malformed deadline",
         {{"version", "2.0"}, {"build", 2}, {"minimumBuild", 2}, {"minimumBuildDeadline", "soon"}},
         UpdateErrorKind::undecodableAnswer},
    };
    for (const auto& c : cases) {
        service.setLatest("trovix", c.record);
        EXPECT_EQ(errorOf([&] { client.fetchLatestVersion("trovix"); }), c.kind) << c.name;
    }
    // No record was set for this product, so the service itself refuses.
    EXPECT_EQ(errorOf([&] { client.fetchLatestVersion("other"); }), UpdateErrorKind::serverError);
    service.failWith(503);
    EXPECT_EQ(errorOf([&] { client.fetchLatestVersion("trovix"); }), UpdateErrorKind::serverError);
}

TEST(UpdateAPIClientTest, SpeaksOnlyToHttpsOrALoopbackStandIn) {
    testsupport::StandInUpdateService service;
    const std::string port = service.baseUrl().substr(std::string("http://127.0.0.1:").size());
    // The last base uses the live port, so a request that slipped through would reach the service
    // and be counted below. Its query string would swallow a path appended to it.
    const std::string bases[] = {"http://updates.example/", "ftp://127.0.0.1/", "", "http://127.0.0.1:" + port + "?x="};
    for (const auto& base : bases) {
        // Built outside errorOf: a bad base is reported by the fetch, not by the constructor.
        const UpdateAPIClient client(base, {"en"}, 10);
        EXPECT_EQ(errorOf([&] { client.fetchLatestVersion("trovix"); }), UpdateErrorKind::invalidEndpoint) << base;
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST(UpdateAPIClientTest, AServiceThatCannotBeReachedIsANetworkError) {
    std::string base;
    {
        // Destroyed at the end of this block, which leaves an address where the service no longer
        // listens.
        testsupport::StandInUpdateService gone;
        base = gone.baseUrl();
    }
    const UpdateAPIClient client(base, {"en"}, 10);
    EXPECT_EQ(errorOf([&] { client.fetchLatestVersion("trovix"); }), UpdateErrorKind::networkError);
}
