#include "KelvaneClient/KelvaneApiClient.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SecretStore.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/StandInConversionService.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace fs = std::filesystem;
using kelvane::KelvaneApiClient;
using kelvane::KelvaneError;
using kelvane::KelvaneErrorCase;
using testsupport::StandInResponse;

// Googletest builds a new fixture for each test, so the service and its job numbers start over;
// that is why tests can expect "job-1" for their first upload.
class KelvaneApiClientTest : public ::testing::Test {
protected:
    KelvaneApiClientTest() {
        // The quotes in the name put the escaping of the multipart header to the test.
        document = home.scratch() / "Quarterly \"final\".docx";
        // The length 16 takes in the literal's 15 characters and its closing NUL, so the document
        // holds a zero byte that C-string handling would lose.
        std::ofstream(document, std::ios::binary) << std::string("PK\x03\x04 docx bytes", 16);
    }

    KelvaneApiClient client(bool allowed = true) {
        kelvane::KelvaneConfiguration config;
        config.baseURL = service.baseUrl();
        config.apiKey = service.apiKey();
        config.timeoutInterval = 10;
        config.requestGate = [allowed] { return allowed; };
        return KelvaneApiClient(config);
    }

    // Returns jobFailed when nothing was thrown: the client never raises that case, so the
    // caller's comparison fails too. Exceptions of other types pass through to the test.
    KelvaneErrorCase uploadError() {
        try {
            client().upload(document, "pdf");
        } catch (const KelvaneError& e) {
            lastError = e.errorDescription();
            lastRetryAfter = e.retryAfter();
            lastStatus = e.statusCode();
            return e.errorCase();
        }
        ADD_FAILURE() << "upload succeeded";
        return KelvaneErrorCase::jobFailed;
    }

    testsupport::TempHome home;
    testsupport::StandInConversionService service;
    fs::path document;
    std::string lastError;
    // Starts at a value retryAfterSeconds can't produce, so a check made before any error was
    // caught can't pass by chance.
    int lastRetryAfter = -1;
    int lastStatus = -1;
};

TEST_F(KelvaneApiClientTest, UploadPollAndDownloadAgainstTheService) {
    auto c = client();
    auto job = c.upload(document, "pdf");
    EXPECT_EQ(job.jobId, "job-1");

    auto upload = service.requests().at(0);
    EXPECT_EQ(upload.header("x-api-key"), service.apiKey());
    auto fields = testsupport::StandInConversionService::multipartFields(upload);
    EXPECT_EQ(fields["output_format"], "pdf");
    // Compares all 16 bytes, the zero byte included, so a body cut short at it would show.
    EXPECT_EQ(fields["file"], std::string("PK\x03\x04 docx bytes", 16));
    EXPECT_EQ(fields["file.filename"], "Quarterly %22final%22.docx");  // quotes can't end the parameter
    EXPECT_EQ(fields["file.content-type"],
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");

    EXPECT_EQ(c.jobStatus(job.jobId).state, kelvane::KelvaneJobState::queued);
    EXPECT_EQ(c.jobStatus(job.jobId).state, kelvane::KelvaneJobState::processing);
    auto done = c.jobStatus(job.jobId);
    EXPECT_EQ(done.state, kelvane::KelvaneJobState::completed);
    EXPECT_EQ(done.outputFormat, "pdf");

    // Two folders are missing here, so the download has to create the whole chain.
    auto target = home.scratch() / "not" / "yet" / "there.pdf";
    c.download(job.jobId, target);
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), service.convertedPdf);
    // A single entry means that the partial file was renamed and not left beside the result.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(KelvaneApiClientTest, WithoutConsentNothingIsSent) {
    auto c = client(false);
    auto expectNotPermitted = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const KelvaneError& e) {
            EXPECT_EQ(e.errorCase(), KelvaneErrorCase::notPermitted);
            EXPECT_EQ(e.errorDescription(), "Not permitted: no consent to transfer files to the server");
        }
    };
    expectNotPermitted([&] { c.upload(document, "pdf"); });
    expectNotPermitted([&] { c.jobStatus("job-1"); });
    expectNotPermitted([&] { c.download("job-1", home.scratch() / "x.pdf"); });
    // All three calls end in perform() before it reaches http::send.
    EXPECT_TRUE(service.requests().empty());

    // The file is read before the gate is asked: an unreadable one is a network error.
    try {
        c.upload(home.scratch() / "missing.docx", "pdf");
        ADD_FAILURE();
    } catch (const KelvaneError& e) {
        EXPECT_EQ(e.errorCase(), KelvaneErrorCase::networkError);
    }
}

TEST_F(KelvaneApiClientTest, UploadStatusesMapToTheirErrors) {
    // An empty description leaves the text unchecked, and retryAfter is compared for serviceBusy
    // alone.
    struct Case {
        StandInResponse answer;
        KelvaneErrorCase expected;
        std::string description;
        int retryAfter = 0;
    };
    // The first two rows reach the same case by different ways, through "detail" and through the
    // plain body. The bytes ff fe are not UTF-8, so the message falls back to "Unknown error". A
    // 404 is a plain server error here, though it means jobNotFound for a status query.
    const Case cases[] = {
        {{400, {}, R"({"detail":"format unsupported here"})"}, KelvaneErrorCase::unsupportedFormat, "Unsupported format"},
        {{400, {}, "Dateityp nicht unterstützt"}, KelvaneErrorCase::unsupportedFormat, "Unsupported format"},
        {{400, {}, "broken upload"}, KelvaneErrorCase::uploadFailed, "Upload failed (400): broken upload"},
        {{400, {}, ""}, KelvaneErrorCase::uploadFailed, "Upload failed (400): "},
        {{400, {}, "\xff\xfe"}, KelvaneErrorCase::uploadFailed, "Upload failed (400): Unknown error"},
        {{401, {}, ""}, KelvaneErrorCase::unauthorized, "Invalid API key"},
        {{413, {}, ""}, KelvaneErrorCase::fileTooLarge, "File too large"},
        {{429, {}, ""}, KelvaneErrorCase::rateLimited, "Rate limit exceeded"},
        {{503, {{"Retry-After", "120"}}, ""}, KelvaneErrorCase::serviceBusy, "Service busy, retry after 120s", 120},
        {{503, {}, ""}, KelvaneErrorCase::serviceBusy, "Service busy, retry after 60s", 60},
        {{503, {{"Retry-After", "soon"}}, ""}, KelvaneErrorCase::serviceBusy, "", 60},
        {{503, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}, ""}, KelvaneErrorCase::serviceBusy, "", 60},
        {{503, {{"Retry-After", "-5"}}, ""}, KelvaneErrorCase::serviceBusy, "", 0},
        {{402, {}, ""}, KelvaneErrorCase::serverError, "Server error (402)"},
        {{404, {}, ""}, KelvaneErrorCase::serverError, "Server error (404)"},
        {{200, {}, "[1,2]"}, KelvaneErrorCase::uploadFailed, "Upload failed (0): Invalid JSON response"},
        {{200, {}, R"({"job_id":"j"})"}, KelvaneErrorCase::uploadFailed, "Upload failed (200): Unexpected response"},
    };
    for (const auto& c : cases) {
        service.scriptUploadAnswer(c.answer);
        EXPECT_EQ(uploadError(), c.expected) << c.answer.status << " " << c.answer.body;
        if (!c.description.empty()) {
            EXPECT_EQ(lastError, c.description);
        }
        if (c.expected == KelvaneErrorCase::serviceBusy) {
            EXPECT_EQ(lastRetryAfter, c.retryAfter);
        }
    }
    // Checked apart from the table because a parse_error is no KelvaneError and would pass
    // straight through uploadError().
    service.scriptUploadAnswer({200, {}, "not json"});
    EXPECT_THROW(client().upload(document, "pdf"), nlohmann::json::parse_error);
}

TEST_F(KelvaneApiClientTest, JobStatusAndDownloadFailures) {
    auto c = client();
    // Gives the case together with the status code; jobFailed with -1 stands for a call that threw
    // no KelvaneError.
    auto caseOf = [](auto&& call) {
        try {
            call();
        } catch (const KelvaneError& e) {
            return std::make_pair(e.errorCase(), e.statusCode());
        }
        return std::make_pair(KelvaneErrorCase::jobFailed, -1);
    };
    EXPECT_EQ(caseOf([&] { c.jobStatus("nope"); }).first, KelvaneErrorCase::jobNotFound);
    // A job id can't walk out of its path segment.
    EXPECT_EQ(caseOf([&] { c.jobStatus("../convert"); }).first, KelvaneErrorCase::jobNotFound);
    EXPECT_EQ(service.requests().back().target, "/api/v1/jobs/..%2Fconvert");

    auto job = c.upload(document, "pdf").jobId;
    service.failJob(job, "corrupt document");
    // A failed conversion is still an answered query: jobStatus returns normally, with the reason
    // in error, and doesn't throw.
    auto status = c.jobStatus(job);
    EXPECT_EQ(status.state, kelvane::KelvaneJobState::failed);
    EXPECT_EQ(status.error, "corrupt document");

    auto target = home.scratch() / "out.pdf";
    // Earlier content makes it visible if a failed download touches the destination.
    std::ofstream(target) << "previous";
    // "job-1" is the job failed above; the service refuses its result with 409, which must arrive
    // unchanged in the error.
    EXPECT_EQ(caseOf([&] { c.download("job-1", target); }), std::make_pair(KelvaneErrorCase::downloadFailed, 409));
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");  // untouched

    // No gate is set, so the request does go out and the refusal comes from the service's 401.
    kelvane::KelvaneConfiguration wrongKey;
    wrongKey.baseURL = service.baseUrl();
    wrongKey.apiKey = "tk_wrong";
    EXPECT_EQ(caseOf([&] { KelvaneApiClient(wrongKey).jobStatus(job); }).first, KelvaneErrorCase::unauthorized);
}

TEST_F(KelvaneApiClientTest, RefusesPlainHttpToOtherHostsAndKnowsItsMimeTypes) {
    kelvane::KelvaneConfiguration config;
    config.baseURL = "http://convert.example.com/";
    try {
        // endpoint() throws before anything is sent, so the test never contacts this host.
        KelvaneApiClient(config).jobStatus("job-1");
        ADD_FAILURE();
    } catch (const KelvaneError& e) {
        EXPECT_EQ(e.errorCase(), KelvaneErrorCase::invalidURL);
    }
    EXPECT_EQ(KelvaneApiClient::mimeType("REPORT.DOCX"), KelvaneApiClient::mimeType("report.docx"));
    EXPECT_EQ(KelvaneApiClient::mimeType("README"), "application/octet-stream");
    EXPECT_EQ(KelvaneApiClient::mimeType("deck.keynote"), "application/x-iwork-keynote-sffkey");
    // The detail is a number, not a string, so the whole body is returned as the message.
    EXPECT_EQ(KelvaneApiClient::errorMessage(R"({"detail": 3})"), R"({"detail": 3})");
}

TEST_F(KelvaneApiClientTest, TheApplicationConfigurationComesFromSettingsAndTheSecretStore) {
    platform::SettingsStore::standard().set(kelvane::KelvaneConfiguration::serviceUrlSettingsKey, service.baseUrl());
    // These literals must equal apiKeySecretService and apiKeySecretAccount: renaming either
    // constant would make this test fail, as keys stored under the old name would no longer be
    // found.
    platform::SecretStore().setSecret("kelvane", "apiKey", service.apiKey());
    auto config = kelvane::KelvaneConfiguration::fromSettings([] { return true; });
    EXPECT_EQ(config.timeoutInterval, 60);
    EXPECT_EQ(KelvaneApiClient(config).upload(document, "pdf").jobId, "job-1");

    // A damaged secret store gives no key (the service then refuses), not a failure.
    std::ofstream(platform::paths::secretsFile(), std::ios::trunc) << R"({"kelvane": {"apiKey": "x",}})";
    // JSON allows no comma before a closing brace, which is what makes the file unreadable; the
    // configuration must be built all the same.
    EXPECT_EQ(kelvane::KelvaneConfiguration::fromSettings([] { return true; }).apiKey, "");
}

TEST_F(KelvaneApiClientTest, JobIdsThatWouldNameAnotherRouteAreNoJobs) {
    auto c = client();
    for (const std::string id : {"", ".", ".."}) {
        // Status and download both pass the id through jobSegment, which throws before the gate is
        // asked and before download creates a folder.
        for (bool download : {false, true}) {
            try {
                if (download)
                    c.download(id, home.scratch() / "out.pdf");
                else
                    c.jobStatus(id);
                ADD_FAILURE() << "'" << id << "' was asked for";
            } catch (const KelvaneError& e) {
                EXPECT_EQ(e.errorCase(), KelvaneErrorCase::jobNotFound) << "'" << id << "'";
            }
        }
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(fs::exists(home.scratch() / "out.pdf"));
}

TEST_F(KelvaneApiClientTest, AnAnswerThatKeepsMovingIsNotCutOffAndLargeUploadsGetMoreTime) {
    // Real time, because the limits are the transfer library's own clocks. The
    // interval is half a second: five intervals (2.5 s) alone would end the
    // four-second answer below, the eight seconds that the upload's size earns
    // at the slowest accepted rate do not.
    std::ofstream(document, std::ios::binary | std::ios::trunc)
        << std::string(static_cast<std::size_t>(8 * KelvaneApiClient::minimumBytesPerSecond), 'x');
    const std::string answer = R"({"job_id":"job-slow","status_url":"/x"})";
    // The answer has 39 characters, so each gets 4000 / 39 = 102 ms, about 3.98 s in all. Every
    // gap stays below the 0.5 s stall limit, and the total fits into 2.5 s plus the 8 s earned by
    // 8 * 65536 = 524288 bytes. The 202 also shows that an upload accepts other 2xx statuses than
    // 200.
    service.scriptUploadAnswer({202, {}, answer, std::chrono::milliseconds(4000 / answer.size())});
    kelvane::KelvaneConfiguration config;
    config.baseURL = service.baseUrl();
    config.apiKey = service.apiKey();
    config.timeoutInterval = 0.5;
    EXPECT_EQ(KelvaneApiClient(config).upload(document, "pdf").jobId, "job-slow");
}
