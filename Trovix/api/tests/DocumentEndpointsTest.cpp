// The document endpoints on folders indexed by the real engine: lookup by
// path (deepest folder, normalised paths), metadata, stored thumbnails,
// OCR rectangles per page, and removal from the index one by one or in bulk.
#include "IndexedFolders.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/api/documents/DocumentHandler.hpp"
#include "Trovix/api/documents/SearchHandler.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::errorMessage;
using testing::jsonOf;

class DocumentEndpointsTest : public ::testing::Test {
protected:
    DocumentEndpointsTest() {
        fs::create_directories(belege);
        testsupport::writeTextPdf(belege / "zahnarzt.pdf", {"Quittung Zahnarzt", "Wurzelkanal Behandlung"});
        testing::writeText(belege / "\u00c4rger.txt", "Kaffeemaschine Reparatur");
        manager = engine.index(belege);
    }
    std::string idOf(const std::string& name) {
        return std::to_string(manager->itemForUrl((belege / name).string())->combinedHash());
    }
    ApiResponse get(ApiResponse (DocumentHandler::*operation)(const ApiRequest&) const, const std::string& id,
                    std::map<std::string, std::string> query = {}) {
        return (documents.*operation)(apiRequest({{"id", id}}, std::move(query)));
    }

    testing::IndexedFolders engine;
    DocumentHandler documents{engine.context()};
    fs::path belege = engine.home.home() / "Belege";
    std::shared_ptr<indexing::BalancedDataManager> manager;
};

TEST_F(DocumentEndpointsTest, findsADocumentByPathInTheDeepestFolder) {
    testing::writeText(belege / "Unter" / "u.txt", "Gartenzaun");
    engine.index(belege / "Unter");
    testing::writeText(belege / "neu.txt", "noch nicht indexiert");
    const auto byPath = [&](const std::string& path) { return documents.documentByPath(apiRequest({}, {{"path", path}})); };

    struct PathCase {
        std::string path;
        int status;
        std::string answer; ///< the folder found, or the error message
    };
    const std::vector<PathCase> cases{
        {"Belege/zahnarzt.pdf", 400, "Expected an absolute file path in query parameter 'path'"},
        {belege.string(), 404, "File is not inside a watched folder"},
        {belege.string() + "x/zahnarzt.pdf", 404, "File is not inside a watched folder"},
        {(belege / "neu.txt").string(), 404, "File is not indexed yet"},
        {(belege / "fehlt.txt").string(), 404, "File is not indexed yet"},
        {(belege / "Unter" / "u.txt").string(), 200, (belege / "Unter").string()},
        {(belege / "Unter" / ".." / "zahnarzt.pdf").string(), 200, belege.string()},
        {(belege / "A\u0308rger.txt").string(), 200, belege.string()},
    };
    for (const auto& c : cases) {
        const auto response = byPath(c.path);
        EXPECT_EQ(response.statusCode, c.status) << c.path;
        if (c.status == 200)
            EXPECT_EQ(jsonOf(response)["folder"]["path"], c.answer) << c.path;
        else
            EXPECT_EQ(errorMessage(response), c.answer) << c.path;
    }

    const auto pdf = jsonOf(byPath((belege / "zahnarzt.pdf").string()));
    EXPECT_EQ(pdf["id"], idOf("zahnarzt.pdf"));
    EXPECT_EQ(pdf["processing_state"], "complete");
    EXPECT_EQ(pdf["page_count"], 2);
    EXPECT_EQ(pdf["folder"]["id"], testing::folderIdOf(belege));
    EXPECT_TRUE(pdf.contains("indexed_at"));
}

TEST_F(DocumentEndpointsTest, describesADocumentAlsoWhenItsFileIsGone) {
    const std::string id = idOf("zahnarzt.pdf");
    const auto meta = jsonOf(get(&DocumentHandler::metadata, "+" + id));
    EXPECT_EQ(meta["id"], "+" + id);
    EXPECT_EQ(meta["file_type"], "pdf");
    EXPECT_EQ(meta["file_size"], fs::file_size(belege / "zahnarzt.pdf"));
    EXPECT_EQ(meta["page_count"], 2);
    EXPECT_EQ(meta["processing_state"], "complete");
    EXPECT_EQ(meta["ocr_text_available"], true);
    EXPECT_TRUE(meta.contains("created_at"));
    EXPECT_EQ(meta["folder"]["path"], belege.string());

    fs::remove(belege / "zahnarzt.pdf");
    const auto gone = jsonOf(get(&DocumentHandler::metadata, id));
    EXPECT_FALSE(gone.contains("file_size"));
    EXPECT_EQ(gone["file_name"], "zahnarzt.pdf");

    for (const auto* invalid : {"abc", "-1", "4294967296", ""})
        EXPECT_EQ(errorMessage(get(&DocumentHandler::metadata, invalid)), "Invalid document ID") << invalid;
    EXPECT_EQ(errorMessage(get(&DocumentHandler::metadata, "7")), "Document not found");
}

TEST_F(DocumentEndpointsTest, servesStoredThumbnailsAndRectanglesPerPage) {
    const std::string id = idOf("zahnarzt.pdf");
    const auto first = get(&DocumentHandler::thumbnail, id);
    ASSERT_EQ(first.statusCode, 200) << first.body.value_or("");
    EXPECT_EQ(first.headers, (std::map<std::string, std::string>{{"Content-Type", "image/png"}}));
    EXPECT_TRUE(first.body->starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(get(&DocumentHandler::thumbnail, id, {{"page", "0"}}).body, first.body) << "page 0 reads the first";
    EXPECT_EQ(get(&DocumentHandler::thumbnail, id, {{"page", "x"}}).body, first.body);
    EXPECT_EQ(errorMessage(get(&DocumentHandler::thumbnail, id, {{"page", "5"}})), "Thumbnail not available for page 5");

    const auto texts = [](const Json& page) {
        std::string joined;
        for (const auto& rect : page["rects"]) joined += rect["text"].get<std::string>() + " ";
        return joined;
    };
    const auto second = jsonOf(get(&DocumentHandler::ocrRects, id, {{"page", "2"}}));
    ASSERT_EQ(second["pages"].size(), 1u);
    EXPECT_EQ(second["pages"][0]["page"], 2);
    EXPECT_NE(texts(second["pages"][0]).find("wurzelkanal"), std::string::npos) << second.dump();
    for (const auto& rect : second["pages"][0]["rects"]) {
        ASSERT_EQ(rect["points"].size(), 4u);
        EXPECT_LT(rect["points"][0][1].get<double>(), rect["points"][3][1].get<double>()) << "lower left is below upper left";
    }
    EXPECT_EQ(jsonOf(get(&DocumentHandler::ocrRects, id, {{"page", "3"}})),
              Json::parse(R"({"id":")" + id + R"(","pages":[{"page":3,"rects":[]}]})"));
    const auto all = jsonOf(get(&DocumentHandler::ocrRects, id));
    ASSERT_EQ(all["pages"].size(), 2u);
    EXPECT_EQ(all["pages"][0]["page"], 1);
    EXPECT_NE(texts(all["pages"][0]).find("zahnarzt"), std::string::npos);
}

TEST_F(DocumentEndpointsTest, givesTheTextOfOnePageOrOfAll) {
    const SearchHandler search{engine.context()};
    const std::string id = idOf("zahnarzt.pdf");
    const auto text = [&](const std::string& documentId, std::map<std::string, std::string> query = {}) {
        return search.documentText(apiRequest({{"id", documentId}}, std::move(query)));
    };
    const auto all = jsonOf(text("+0" + id));
    EXPECT_EQ(all, (Json{{"id", id},
                         {"file_path", (belege / "zahnarzt.pdf").string()},
                         {"file_name", "zahnarzt.pdf"},
                         {"pages", Json::parse(R"([{"page":1,"text":"Quittung Zahnarzt"},
                                                   {"page":2,"text":"Wurzelkanal\nBehandlung"}])")},
                         {"page_count", 2},
                         {"text_form", "original"}}));

    struct PageCase {
        std::string page;
        std::vector<int> pages;
        std::string form;
    };
    const std::vector<PageCase> cases{
        {"2", {2}, "original"}, {"0", {}, "normalized"}, {"-5", {}, "normalized"},
        {"3", {}, "normalized"}, {"x", {1, 2}, "original"},
    };
    for (const auto& c : cases) {
        const auto body = jsonOf(text(id, {{"page", c.page}}));
        std::vector<int> pages;
        for (const auto& page : body["pages"]) pages.push_back(page["page"]);
        EXPECT_EQ(pages, c.pages) << c.page;
        EXPECT_EQ(body["text_form"], c.form) << c.page;
        EXPECT_EQ(body["page_count"], 2) << c.page;
    }
    for (const auto* invalid : {"abc", "-1", "4294967296"})
        EXPECT_EQ(errorMessage(text(invalid)), "Invalid document ID") << invalid;
    EXPECT_EQ(errorMessage(text("7")), "Document not found");
}

TEST_F(DocumentEndpointsTest, removesDocumentsFromTheIndexAndLeavesTheirFiles) {
    const std::string pdf = idOf("zahnarzt.pdf");
    const std::string text = idOf("\u00c4rger.txt");

    std::vector<std::string> many(101, text);
    const auto tooMany = documents.bulkDelete(apiRequest({}, {}, Json{{"document_ids", many}}.dump()));
    EXPECT_EQ(errorMessage(tooMany), "Maximum 100 document IDs per request");
    EXPECT_EQ(errorMessage(documents.bulkDelete(apiRequest({}, {}, R"({"document_ids":[1]})"))),
              "Invalid JSON body: field `document_ids[0]` must be a string, but is a number.");
    EXPECT_EQ(jsonOf(documents.bulkDelete(apiRequest({}, {}, R"({"document_ids":[]})"))),
              Json::parse(R"({"removed":[],"not_found":[]})"));
    EXPECT_EQ(get(&DocumentHandler::metadata, text).statusCode, 200) << "nothing was removed so far";

    EXPECT_EQ(jsonOf(get(&DocumentHandler::removeDocument, pdf)), Json::parse(R"({"message":"Document removed from index"})"));
    EXPECT_EQ(errorMessage(get(&DocumentHandler::removeDocument, pdf)), "Document not found");
    EXPECT_TRUE(fs::exists(belege / "zahnarzt.pdf"));

    EXPECT_EQ(jsonOf(documents.bulkDelete(apiRequest({}, {}, Json{{"document_ids", {text, "x", text}}}.dump()))),
              (Json{{"removed", {text}}, {"not_found", {"x", text}}}));
    EXPECT_TRUE(fs::exists(belege / "\u00c4rger.txt"));
    EXPECT_TRUE(manager->allItems().empty());
}

} // namespace
} // namespace trovix::api
