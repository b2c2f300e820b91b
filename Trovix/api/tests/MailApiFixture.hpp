#pragma once
// The mail routes on the real server over a real mail index: one generated
// Mail folder (TestSupport/MailFolderFixture), indexed once per suite by the
// real indexer; each test gets a fresh home holding a copy of that index,
// the Mail folder as its Mail root, and a mail host whose indexer is the
// test's own (on the manual clock, no follow-up runs) and which counts the
// cloud passes it is asked for. The indexer's passes wait at their start
// while the host's gate is closed, as it is unless a test opens it, so a
// route that starts the indexer never races the test.

#include "TestApi.hpp"

#include "TestSupport/MailFolderFixture.hpp"
#include "Trovix/api/mail/MailApiHost.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace trovix::api::testing {

/// Holds every indexing pass at its opening of the Envelope Index while closed.
class PassGate {
public:
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex);
            closed = false;
        }
        changed.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !closed; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
};

class TestMailHost : public MailApiHost {
public:
    explicit TestMailHost(platform::SettingsStore& settings)
        : MailApiHost(settings), gate(std::make_shared<PassGate>()), mailIndexer(options(settings, gate)) {}

    mail::AppleMailIndexer& indexer() override { return mailIndexer; }
    void startCloudPass() override { ++cloudPasses; }

    std::shared_ptr<PassGate> gate;
    std::atomic<int> cloudPasses{0};

private:
    static mail::AppleMailIndexer::Options options(platform::SettingsStore& settings, std::shared_ptr<PassGate> gate) {
        mail::AppleMailIndexer::Options o;
        o.defaults = &settings;
        o.parallelism = 2;
        o.schedulesFollowUps = false;
        o.openSnapshotReader = [gate](const std::filesystem::path& url) {
            gate->pass();
            return std::make_unique<mail::EnvelopeIndexReader>(url);
        };
        return o;
    }

    mail::AppleMailIndexer mailIndexer; // last: its passes use the gate
};

class MailApiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suiteHome = new testsupport::TempHome();
        folder = new testsupport::MailFolderFixture(testsupport::writeMailFolder(suiteHome->scratch() / "Mail"));
        testsupport::ManualTime time;
        {
            mail::AppleMailIndexer::Options options;
            options.mailRoot = [] { return folder->mailRoot; };
            options.parallelism = 2;
            options.schedulesFollowUps = false;
            mail::AppleMailIndexer indexer(std::move(options));
            mail::MailFtsSqlite fts(time.clock);
            // Passes 100 s apart, past every retry back-off, until the index covers the catalogue.
            for (int pass = 0; pass < 8 && !fts.getIndexState().fullyCovered; ++pass) {
                indexer.runPass({});
                time.advance(100);
            }
        }
        indexedDirectory = new std::filesystem::path(mail::mailIndexDirectory());
    }
    static void TearDownTestSuite() {
        delete indexedDirectory;
        delete folder;
        delete suiteHome;
    }

    /// `adjust` may change the server's options before it starts (the MCP
    /// tests route /mcp in).
    explicit MailApiTest(const std::function<void(ApiServerOptions&)>& adjust = {}) {
        std::filesystem::create_directories(mail::mailIndexDirectory());
        std::filesystem::copy(*indexedDirectory, mail::mailIndexDirectory(),
                              std::filesystem::copy_options::recursive);
        mail::MailRootBookmark::shared().saveAndActivate(folder->mailRoot);
        host = std::make_shared<TestMailHost>(settings());
        host->gate->close();
        auto options = api.options();
        options.settings = &settings();
        options.mailHost = host;
        if (adjust) adjust(options);
        api.start(std::move(options));
    }
    ~MailApiTest() override {
        host->gate->open(); // a waiting pass ends when the server and its host go
        mail::MailRootBookmark::shared().deactivate();
    }

    /// The settings every mail route reads and writes (and the Mail root's record).
    static platform::SettingsStore& settings() { return platform::SettingsStore::standard(); }
    /// What the settings file holds now.
    static nlohmann::json storedSettings() {
        std::ifstream in(platform::paths::settingsFile());
        return nlohmann::json::parse(in);
    }

    testsupport::RawHttpResponse get(const std::string& target) const { return api.get(target); }
    testsupport::RawHttpResponse post(const std::string& target, const std::string& body = "") const {
        const std::string headers = body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return api.exchange(api.request("POST", target, headers, body));
    }
    /// The JSON body of a 200 answer (ordered as written).
    nlohmann::ordered_json json(const testsupport::RawHttpResponse& response) const {
        EXPECT_EQ(response.status, 200) << response.body;
        return nlohmann::ordered_json::parse(response.body);
    }
    nlohmann::ordered_json getJson(const std::string& target) const { return json(get(target)); }
    /// The error body's message of an answer with `status`.
    std::string errorMessage(const testsupport::RawHttpResponse& response, int status) const {
        EXPECT_EQ(response.status, status) << response.body;
        return nlohmann::json::parse(response.body)["error"]["message"];
    }

    static std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) keys.push_back(key);
        return keys;
    }

    static testsupport::TempHome* suiteHome;
    static testsupport::MailFolderFixture* folder;
    static std::filesystem::path* indexedDirectory;

    TestApi api;
    std::shared_ptr<TestMailHost> host;
};

inline testsupport::TempHome* MailApiTest::suiteHome = nullptr;
inline testsupport::MailFolderFixture* MailApiTest::folder = nullptr;
inline std::filesystem::path* MailApiTest::indexedDirectory = nullptr;

} // namespace trovix::api::testing
