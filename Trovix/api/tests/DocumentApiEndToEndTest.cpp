// The document endpoints end to end, over HTTP only: an application on fresh
// XDG folders, one folder the user granted holding generated documents (a
// PDF with a text layer, a scanned PDF only OCR can read, a text file),
// added through the API, processed by the real indexing engine; then search,
// text, metadata, thumbnail, OCR rectangles, export, upload and download,
// refused paths, removal and the counts per state; and scans fed in turned,
// found by their words.
//
// The test speaks to an ApplicationUnderTest, once for each kind: the real
// ApiServer with the real indexing engine in this process, and the trovix
// program itself started offscreen on the same folders; the test reads and
// writes nothing but HTTP, the documents folder, the bookmark store and the
// settings file.
#include "InProcessApi.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/CollidingNames.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/LoggedApiPort.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/StoredApiToken.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

/// The application whose API the test drives.
class ApplicationUnderTest {
public:
    virtual ~ApplicationUnderTest() = default;
    virtual std::uint16_t port() const = 0;
    virtual std::string token() const = 0;
};

/// The real server and indexing engine in this process.
class InProcessApplication final : public ApplicationUnderTest {
public:
    std::uint16_t port() const override { return api.port(); }
    std::string token() const override { return api.token(); }

private:
    testing::InProcessApi api;
};

/// The trovix program, offscreen, on the test's XDG folders, with its API
/// server on a loopback port that was free (it says in its log where it
/// listens); its token is read from the secret store.
class ProgramApplication final : public ApplicationUnderTest {
public:
    ProgramApplication() {
        platform::SettingsStore settings(platform::paths::settingsFile());
        settings.set(SettingsKeys::apiServerEnabledKey, true);
        settings.set(SettingsKeys::apiServerPortKey, static_cast<std::int64_t>(testsupport::freeLoopbackPort()));
        settings.set(SettingsKeys::apiServerAllowLanKey, false);
        child = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{testsupport::trovixProgram().string()},
            std::map<std::string, std::optional<std::string>>{{"QT_QPA_PLATFORM", "offscreen"},
                                                              {"OMP_THREAD_LIMIT", "1"},
                                                              // No remote update service is reached.
                                                              {"https_proxy", "http://127.0.0.1:9"},
                                                              {"HTTPS_PROXY", "http://127.0.0.1:9"},
                                                              {"no_proxy", "127.0.0.1,localhost"}});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((token_ = testsupport::storedApiToken()).empty() || (port_ = loggedPort.current()) == 0) {
            if (std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // paces the polling only
        }
    }
    ~ProgramApplication() override {
        child->sendSignal(SIGTERM);
        EXPECT_EQ(child->wait(std::chrono::seconds(60)), 0) << child->errorOutput();
    }
    std::uint16_t port() const override { return port_; }
    std::string token() const override { return token_; }

private:
    testsupport::LoggedApiPort loggedPort; // marked before the child starts
    std::uint16_t port_ = 0;
    std::unique_ptr<testsupport::ChildProcess> child;
    std::string token_;
};

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    Json json() const { return Json::parse(body); }
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

std::string percentEncoded(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02X", c);
        out += escaped;
    }
    return out;
}

std::string sha256(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

enum class Target { inProcess, program };

class DocumentApiEndToEndTest : public ::testing::TestWithParam<Target> {
protected:
    void SetUp() override {
        folder = home.home() / "Belege";
        fs::create_directories(folder);
        testsupport::writeTextPdf(folder / "zahnarzt.pdf", {"Quittung Zahnarzt", "Wurzelkanal Behandlung"});
        testsupport::writeScannedPdf(folder / "scan.pdf", {"Hausrat Versicherung"});
        std::ofstream(folder / "notiz.txt") << "Kaffeemaschine Reparatur am Montag";

        // What the user did earlier in the application: chose the folder and
        // switched file transfer on.
        ASSERT_TRUE(SecurityBookmarks().saveBookmark(folder));
        platform::SettingsStore(platform::paths::settingsFile()).set(SettingsKeys::apiFileTransferEnabledKey, true);

        if (GetParam() == Target::inProcess)
            app = std::make_unique<InProcessApplication>();
        else
            app = std::make_unique<ProgramApplication>();
    }
    void TearDown() override { app.reset(); }

    Reply call(std::string_view method, const std::string& target, std::string_view body = {},
               std::string_view contentType = "application/json") const {
        std::string request = std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(app->port()) + "\r\nAuthorization: Bearer " + app->token() + "\r\n";
        if (!body.empty())
            request += "Content-Type: " + std::string(contentType) + "\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
        request += "\r\n";
        request += body;
        const auto raw = testsupport::rawHttpExchange(app->port(), request);
        return Reply{raw.status, raw.headers, raw.body};
    }
    Reply post(const std::string& target, const Json& body) const { return call("POST", target, body.dump()); }

    /// Asks `probe` until it is true; false when it isn't within the deadline.
    static bool eventually(const std::function<bool()>& probe, std::chrono::seconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!probe()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // paces the polling only
        }
        return true;
    }

    /// Waits until the folder `folderId` counts `documents`, all completed,
    /// and nothing is processed any more.
    bool allCompleted(const std::string& folderId, int documents) const {
        return eventually(
            [&] {
                const auto stats = call("GET", "/api/v1/folders/" + folderId + "/stats").json();
                return stats["total_files"] == documents && stats["by_state"].value("completed", 0) == documents &&
                       call("GET", "/api/v1/processing/progress").json()["is_processing"] == false;
            },
            std::chrono::seconds(300));
    }

    /// The search's results for a query over the folder.
    Json search(const std::string& query) const {
        const auto reply = post("/api/v1/search", {{"query", query}, {"folders", {folder.string()}}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json()["results"];
    }

    testsupport::TempHome home;
    fs::path folder;
    std::unique_ptr<ApplicationUnderTest> app;
};

TEST_P(DocumentApiEndToEndTest, documentsOfAGrantedFolderAreSearchedReadTransferredAndRemoved) {
    // Adding: an ungranted folder is refused with nothing registered.
    fs::create_directories(home.home() / "Fremd");
    EXPECT_EQ(post("/api/v1/folders", {{"path", (home.home() / "Fremd").string()}}).status, 403);
    const auto added = post("/api/v1/folders", {{"path", folder.string() + "/"}});
    ASSERT_EQ(added.status, 201) << added.body;
    const std::string folderId = added.json()["id"];
    EXPECT_EQ(added.json()["path"], folder.string());

    // Processing settles: three documents, all finished, nothing queued.
    Json stats;
    ASSERT_TRUE(eventually(
        [&] {
            const auto reply = call("GET", "/api/v1/folders/" + folderId + "/stats");
            if (reply.status != 200) return false;
            stats = reply.json();
            const auto progress = call("GET", "/api/v1/processing/progress").json();
            return stats["total_files"] == 3 && stats["by_state"].value("completed", 0) == 3 &&
                   progress["is_processing"] == false;
        },
        std::chrono::seconds(300)))
        << stats.dump();

    // Search: a word of the text layer with its page; a word only OCR reads.
    const auto textHits = search("wurzelkanal");
    ASSERT_EQ(textHits.size(), 1u) << textHits.dump();
    EXPECT_EQ(textHits[0]["file_name"], "zahnarzt.pdf");
    EXPECT_EQ(textHits[0]["pages"], Json::array({2}));
    EXPECT_EQ(textHits[0]["page_count"], 2);
    EXPECT_NE(textHits[0]["snippet"].get<std::string>().find("wurzelkanal"), std::string::npos) << textHits.dump();
    const auto scanHits = search("versicherung");
    ASSERT_EQ(scanHits.size(), 1u) << scanHits.dump();
    EXPECT_EQ(scanHits[0]["file_name"], "scan.pdf");
    EXPECT_EQ(scanHits[0]["pages"], Json::array({1}));
    // A NUL inside a word of the query separates words as a blank does: it
    // neither cuts the query nor glues a one-letter word to the one before.
    const auto nulHits = search(std::string("kaffeemaschine\0x reparatur", 26));
    ASSERT_EQ(nulHits.size(), 1u) << nulHits.dump();
    EXPECT_EQ(nulHits[0]["file_name"], "notiz.txt");
    EXPECT_TRUE(search(std::string("kaffeemaschine\0x wurzelkanal", 28)).empty()); // every word still counts
    const std::string pdfId = textHits[0]["id"];
    const std::string scanId = scanHits[0]["id"];

    // Text, metadata, thumbnail, rectangles.
    const auto text = call("GET", "/api/v1/documents/" + pdfId + "/text").json();
    ASSERT_EQ(text["pages"].size(), 2u) << text.dump();
    EXPECT_NE(text["pages"][1]["text"].get<std::string>().find("Wurzelkanal"), std::string::npos);
    EXPECT_EQ(text["page_count"], 2);
    EXPECT_EQ(text["text_form"], "original");
    const auto meta = call("GET", "/api/v1/documents/+" + pdfId).json();
    EXPECT_EQ(meta["id"], "+" + pdfId);
    EXPECT_EQ(meta["processing_state"], "complete");
    EXPECT_EQ(meta["file_size"], fs::file_size(folder / "zahnarzt.pdf"));
    EXPECT_EQ(meta["ocr_text_available"], true);
    EXPECT_EQ(meta["folder"]["id"], folderId);
    const auto thumbnail = call("GET", "/api/v1/documents/" + scanId + "/thumbnail?page=1");
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_EQ(thumbnail.header("content-type"), "image/png");
    EXPECT_TRUE(thumbnail.body.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(call("GET", "/api/v1/documents/" + scanId + "/thumbnail?page=7").json()["error"]["message"],
              "Thumbnail not available for page 7");
    // A text-layer PDF's thumbnail is not stored but drawn when asked for.
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
        EXPECT_EQ(entry.path().filename().string().find("zahnarzt.pdf_thumbmage"), std::string::npos) << entry.path();
    const auto pdfThumbnail = call("GET", "/api/v1/documents/" + pdfId + "/thumbnail?page=2");
    EXPECT_EQ(pdfThumbnail.status, 200);
    ASSERT_TRUE(pdfThumbnail.body.starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(pdfThumbnail.body.substr(16, 4), std::string("\0\0\0\xc8", 4)) << "200 pixels wide";
    EXPECT_EQ(call("GET", "/api/v1/documents/" + pdfId + "/thumbnail?page=3").status, 404);
    const auto noteHits = search("kaffeemaschine");
    ASSERT_EQ(noteHits.size(), 1u) << noteHits.dump();
    const auto noteThumbnail = call("GET", "/api/v1/documents/" + noteHits[0]["id"].get<std::string>() + "/thumbnail");
    EXPECT_EQ(noteThumbnail.status, 200) << "a short text's thumbnail is drawn when asked for";
    EXPECT_TRUE(noteThumbnail.body.starts_with("\x89PNG\r\n\x1a\n"));
    const auto rects = call("GET", "/api/v1/documents/" + scanId + "/ocr-rects").json();
    ASSERT_EQ(rects["pages"].size(), 1u) << rects.dump();
    std::string recognised;
    for (const auto& rect : rects["pages"][0]["rects"]) {
        recognised += rect["text"].get<std::string>() + " ";
        ASSERT_EQ(rect["points"].size(), 4u);
        for (const auto& point : rect["points"]) {
            EXPECT_GE(point[0].get<double>(), 0.0);
            EXPECT_LE(point[1].get<double>(), 1.0);
        }
    }
    EXPECT_NE(recognised.find("versicherung"), std::string::npos) << recognised;

    // Export: JSON lists what it skipped, CSV only the exported rows.
    const auto exported = post("/api/v1/export", {{"document_ids", {pdfId, "x"}}}).json();
    EXPECT_EQ(exported["exported"], 1);
    EXPECT_EQ(exported["skipped"], Json::parse(R"([{"id":"x","reason":"not_found"}])"));
    EXPECT_EQ(exported["documents"][0]["pages"][1]["page"], 2);
    const auto csv = post("/api/v1/export", {{"document_ids", {pdfId}}, {"format", "csv"}, {"include_metadata", false}});
    EXPECT_EQ(csv.header("content-type"), "text/csv; charset=utf-8");
    EXPECT_TRUE(csv.body.starts_with("id,page,text\n" + pdfId + ",1,")) << csv.body;

    // Upload twice: the second is stored under a free name; download gives the same bytes.
    const std::string bytes = "Hochgeladene Notiz ueber den Gartenzaun\n";
    const std::string uploadTarget = "/api/v1/documents/upload?folder_id=" + folderId + "&filename=" +
                                     percentEncoded("Hochgeladen.txt");
    const auto first = call("POST", uploadTarget, bytes, "application/octet-stream");
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(first.json()["renamed"], false);
    const auto second = call("POST", uploadTarget, bytes, "application/octet-stream").json();
    EXPECT_EQ(second["renamed"], true);
    EXPECT_EQ(second["file_name"], "Hochgeladen 1.txt");
    EXPECT_EQ(second["sha256"], sha256(bytes));
    EXPECT_EQ(testsupport::fileBytes(folder / "Hochgeladen 1.txt"), bytes);
    std::string secondId;
    ASSERT_TRUE(eventually(
        [&] {
            const auto found = call("GET", "/api/v1/documents/by-path?path=" +
                                               percentEncoded((folder / "Hochgeladen 1.txt").string()));
            if (found.status == 200) secondId = found.json()["id"];
            return found.status == 200 && call("GET", "/api/v1/documents/" + secondId).status == 200;
        },
        std::chrono::seconds(120)));
    const auto download = call("GET", "/api/v1/documents/" + secondId + "/file");
    ASSERT_EQ(download.status, 200) << download.body;
    EXPECT_EQ(download.body, bytes);
    EXPECT_EQ(download.header("x-content-sha256"), sha256(bytes));
    EXPECT_EQ(download.header("content-disposition"),
              "attachment; filename=\"Hochgeladen 1.txt\"; filename*=UTF-8''Hochgeladen%201.txt");

    // A subpath that climbs out is refused before anything is written.
    const auto before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    const auto climbing = call("POST", uploadTarget + "&subpath=" + percentEncoded("../x"), bytes,
                               "application/octet-stream");
    EXPECT_EQ(climbing.status, 400);
    EXPECT_EQ(climbing.json()["error"]["message"],
              "Unusable subpath '../x': '.' and '..' are not allowed. Nothing was written.");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), before);
    EXPECT_FALSE(fs::exists(home.home() / "x"));

    // Removal: once, then unknown; the file stays. Bulk removal reports each id.
    ASSERT_TRUE(eventually([&] { return call("GET", "/api/v1/folders/" + folderId + "/stats").json()["total_files"] == 5; },
                           std::chrono::seconds(120)));
    EXPECT_EQ(call("DELETE", "/api/v1/documents/" + pdfId).json()["message"], "Document removed from index");
    EXPECT_EQ(call("DELETE", "/api/v1/documents/" + pdfId).status, 404);
    EXPECT_TRUE(fs::exists(folder / "zahnarzt.pdf"));
    EXPECT_TRUE(search("wurzelkanal").empty());
    const auto bulk = post("/api/v1/documents/bulk/delete", {{"document_ids", {scanId, "x", scanId}}}).json();
    EXPECT_EQ(bulk["removed"], Json::array({scanId}));
    EXPECT_EQ(bulk["not_found"], Json::array({"x", scanId}));

    // The counts per state follow.
    const auto after = call("GET", "/api/v1/folders/" + folderId + "/stats").json();
    EXPECT_EQ(after["total_files"], 3);
    const auto overall = call("GET", "/api/v1/processing/stats").json();
    EXPECT_EQ(overall["total_documents"], 3);
    EXPECT_EQ(overall["folders"][0]["folder_id"], folderId);
}

TEST_P(DocumentApiEndToEndTest, twoFilesWhoseCombinedHashesCollideAreTwoDocuments) {
    // Names whose paths and modification second compute one combined hash.
    const WallTime second(std::chrono::seconds(1'700'000'000));
    const auto [firstName, otherName] = testsupport::collidingFileNames(folder, "Report-20", ".txt", second);
    std::ofstream(folder / firstName) << "quarterly zorvakbrem figures";
    std::ofstream(folder / otherName) << "annual quiltuxfen figures";
    for (const auto& name : {firstName, otherName}) ula::setFileModificationDate(folder / name, second);

    std::string folderId;
    const auto indexed = [&] {
        const auto added = post("/api/v1/folders", {{"path", folder.string()}});
        ASSERT_EQ(added.status, 201) << added.body;
        folderId = added.json()["id"];
        ASSERT_TRUE(allCompleted(folderId, 5));
    };
    const auto byPath = [&](const std::string& name) {
        return call("GET", "/api/v1/documents/by-path?path=" + percentEncoded((folder / name).string()));
    };
    const auto onlyHit = [&](const std::string& word) -> Json {
        const auto hits = search(word);
        EXPECT_EQ(hits.size(), 1u) << word << " " << hits.dump();
        return hits.empty() ? Json::object() : hits[0];
    };

    indexed();
    const Json firstHit = onlyHit("zorvakbrem");
    const Json otherHit = onlyHit("quiltuxfen");
    EXPECT_EQ(firstHit["file_name"], firstName);
    EXPECT_EQ(otherHit["file_name"], otherName);
    EXPECT_EQ(onlyHit("annual")["file_name"], otherName);
    EXPECT_NE(firstHit["id"], otherHit["id"]);
    for (const auto& [name, hit] : {std::pair{firstName, firstHit}, std::pair{otherName, otherHit}}) {
        const auto record = byPath(name);
        ASSERT_EQ(record.status, 200) << record.body;
        EXPECT_EQ(record.json()["id"], hit["id"]);
        EXPECT_EQ(record.json()["file_name"], name);
        EXPECT_EQ(record.json()["processing_state"], "complete");
    }

    // The application starts again: the identities are the stored ones.
    app.reset();
    if (GetParam() == Target::inProcess)
        app = std::make_unique<InProcessApplication>();
    else
        app = std::make_unique<ProgramApplication>();
    indexed();
    EXPECT_EQ(byPath(otherName).json()["id"], otherHit["id"]);
    EXPECT_EQ(onlyHit("quiltuxfen")["id"], otherHit["id"]);

    // Removing one leaves the other.
    EXPECT_EQ(call("DELETE", "/api/v1/documents/" + firstHit["id"].get<std::string>()).status, 200);
    EXPECT_TRUE(search("zorvakbrem").empty());
    EXPECT_EQ(onlyHit("quiltuxfen")["file_name"], otherName);
    EXPECT_EQ(byPath(otherName).json()["id"], otherHit["id"]);
}

TEST_P(DocumentApiEndToEndTest, scansFedInTurnedAreFoundByTheirWordsWithTheirBoxesOnThePage) {
    // One image-only scan per quarter turn, each with a word of its own; the
    // page is 420 × 300 points upright, 300 × 420 sideways.
    const struct {
        int turns;
        const char* word;
    } scans[] = {{0, "Fahrradschloss"}, {1, "Gartenschlauch"}, {2, "Kuechenwaage"}, {3, "Zahnbuerste"}};
    const testsupport::PdfPageStyle page{.width = 420, .height = 300, .fontSize = 18};
    for (const auto& scan : scans)
        testsupport::writeTurnedScannedPdf(folder / ("turned-" + std::to_string(scan.turns) + ".pdf"),
                                           std::string("Quittung ") + scan.word +
                                               "\nBetrag 4711 Euro bis Ende Mai\nZahlbar innerhalb von "
                                               "dreissig Tagen\nBitte bewahren Sie diesen Beleg auf",
                                           scan.turns, page);
    const auto added = post("/api/v1/folders", {{"path", folder.string()}});
    ASSERT_EQ(added.status, 201) << added.body;
    const std::string folderId = added.json()["id"];
    ASSERT_TRUE(allCompleted(folderId, 7));

    for (const auto& scan : scans) {
        const std::string word = ula::lowercased(scan.word);
        const auto hits = search(word);
        ASSERT_EQ(hits.size(), 1u) << scan.turns << " " << hits.dump();
        EXPECT_EQ(hits[0]["file_name"], "turned-" + std::to_string(scan.turns) + ".pdf");
        // The line's box lies along the text as the page shows it: across
        // an upright page or one on its head, down a page on its side.
        const auto rects = call("GET", "/api/v1/documents/" + hits[0]["id"].get<std::string>() + "/ocr-rects").json();
        ASSERT_EQ(rects["pages"].size(), 1u) << rects.dump();
        const bool sideways = scan.turns % 2 == 1;
        const double pageWidth = sideways ? page.height : page.width;
        const double pageHeight = sideways ? page.width : page.height;
        bool found = false;
        for (const auto& rect : rects["pages"][0]["rects"]) {
            if (rect["text"].get<std::string>().find(word) == std::string::npos) continue;
            found = true;
            double left = 1, right = 0, bottom = 1, top = 0;
            for (const auto& point : rect["points"]) {
                left = std::min(left, point[0].get<double>());
                right = std::max(right, point[0].get<double>());
                bottom = std::min(bottom, point[1].get<double>());
                top = std::max(top, point[1].get<double>());
            }
            const double across = (right - left) * pageWidth;
            const double down = (top - bottom) * pageHeight;
            EXPECT_EQ(down > across, sideways) << scan.turns << ": " << rect.dump();
        }
        EXPECT_TRUE(found) << scan.turns << ": " << rects.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Applications, DocumentApiEndToEndTest, ::testing::Values(Target::inProcess, Target::program),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return info.param == Target::inProcess ? "inProcess" : "program";
                         });

} // namespace
} // namespace trovix::api
