// The document endpoints on folders indexed by the real engine: lookup by
// path (deepest folder, normalised paths, names that are not UTF-8), metadata, stored thumbnails,
// OCR rectangles per page, the text of PDFs and of text documents short and
// long, and removal from the index one by one or in bulk.
#include "IndexedFolders.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/api/documents/DocumentHandler.hpp"
#include "Trovix/api/documents/DocumentPageTexts.hpp"
#include "Trovix/api/documents/ExportHandler.hpp"
#include "Trovix/api/documents/SearchHandler.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::errorMessage;
using testing::jsonOf;

// Each test gets a freshly indexed folder holding exactly two documents, a two-page PDF and a
// one-line text file. Tests that count documents or expect an empty index at the end depend on
// that number, so a third file here would change their figures.
class DocumentEndpointsTest : public ::testing::Test {
protected:
    // The files are written before index() runs, because idOf() dereferences the item of a name
    // straight away and nothing indexes this folder a second time.
    DocumentEndpointsTest() {
        fs::create_directories(belege);
        testsupport::writeTextPdf(belege / "zahnarzt.pdf", {"Quittung Zahnarzt", "Wurzelkanal Behandlung"});
        // The name is written with the single character U+00C4. The path test asks for it as A
        // followed by the combining U+0308 and expects to reach this same file.
        testing::writeText(belege / "\u00c4rger.txt", "Kaffeemaschine Reparatur");
        manager = engine.index(belege);
    }
    // The id the endpoints take is the item's combined hash in decimal. The lookup result is
    // dereferenced unchecked, so the name must belong to an indexed file directly in `belege`, and
    // the id has to be fetched before the document is removed from the index.
    std::string idOf(const std::string& name) {
        return std::to_string(manager->itemForUrl((belege / name).string())->combinedHash());
    }
    // Taking a pointer to a const member function lets one helper drive metadata, thumbnails,
    // rectangles and removal. The id travels apart from the query parameters, as apiRequest()
    // takes the two separately.
    ApiResponse get(ApiResponse (DocumentHandler::*operation)(const ApiRequest&) const, const std::string& id,
                    std::map<std::string, std::string> query = {}) {
        return (documents.*operation)(apiRequest({{"id", id}}, std::move(query)));
    }

    // The order of declaration matters: `documents` is built from engine.context() and `belege`
    // from engine.home, so the engine must be constructed first and is destroyed last.
    testing::IndexedFolders engine;
    DocumentHandler documents{engine.context()};
    fs::path belege = engine.home.home() / "Belege";
    std::shared_ptr<indexing::BalancedDataManager> manager;
};

TEST_F(DocumentEndpointsTest, findsADocumentByPathInTheDeepestFolder) {
    // The subfolder is indexed as a folder of its own inside `belege`, so u.txt lies below two
    // known folders and the answer has to name the inner one.
    testing::writeText(belege / "Unter" / "u.txt", "Gartenzaun");
    engine.index(belege / "Unter");
    // Written after both index runs: the file exists on disk but has no item. It gets the same
    // answer as fehlt.txt, which does not exist at all.
    testing::writeText(belege / "neu.txt", "noch nicht indexiert");
    const auto byPath = [&](const std::string& path) { return documents.documentByPath(apiRequest({}, {{"path", path}})); };

    struct PathCase {
        std::string path;
        int status;
        std::string answer; ///< the folder found, or the error message
    };
    // The folder itself does not count as inside. Appending "x" gives ".../Belegex/zahnarzt.pdf",
    // which shares the leading characters but not the folder, so a bare string prefix test would
    // fail here. "Unter/../zahnarzt.pdf" must be normalised before the deepest folder is chosen:
    // its raw text starts with the inner folder, yet the file belongs to the outer one.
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

TEST_F(DocumentEndpointsTest, aNameThatIsNotUtf8IsGivenOutInAFormByWhichItIsFoundAgain) {
    const fs::path folder = engine.home.home() / "Alt";
    // A hex escape runs on for as long as hex digits follow. Here 'm' and '.' end the two escapes;
    // a letter from a to f in their place would be swallowed into the byte.
    const fs::path file = folder / "n\xE4me \xFF.txt"; // Latin-1, as an older system wrote it
    testing::writeText(file, "Leuchtturm");
    const auto old = engine.index(folder);
    const std::string id = std::to_string(old->itemForUrl(file.string())->combinedHash());
    const std::string form = (folder / "n\uFFFDE4me \uFFFDFF.txt").string();

    const auto meta = jsonOf(get(&DocumentHandler::metadata, id));
    EXPECT_EQ(meta["file_path"], form);
    EXPECT_EQ(meta["file_name"], "n\uFFFDE4me \uFFFDFF.txt");
    const auto byPath = [&](const std::string& path) {
        return documents.documentByPath(apiRequest({}, {{"path", path}}));
    };
    // The given-out form is sent back as a client would send it and must lead to the id computed
    // from the raw bytes of the name.
    const auto found = byPath(form);
    ASSERT_EQ(found.statusCode, 200) << found.body.value_or("");
    EXPECT_EQ(jsonOf(found)["id"], id);
    EXPECT_EQ(jsonOf(found)["file_path"], form);
    EXPECT_EQ(errorMessage(byPath((folder / "n\uFFFDme \uFFFD.txt").string())), "File is not indexed yet")
        << "the replaced name tells no bytes apart";
}

TEST_F(DocumentEndpointsTest, describesADocumentAlsoWhenItsFileIsGone) {
    const std::string id = idOf("zahnarzt.pdf");
    // A leading plus sign is accepted, and metadata repeats the id as it was written. The text
    // endpoint differs: it answers with the plain number.
    const auto meta = jsonOf(get(&DocumentHandler::metadata, "+" + id));
    EXPECT_EQ(meta["id"], "+" + id);
    EXPECT_EQ(meta["file_type"], "pdf");
    EXPECT_EQ(meta["file_size"], fs::file_size(belege / "zahnarzt.pdf"));
    EXPECT_EQ(meta["page_count"], 2);
    EXPECT_EQ(meta["processing_state"], "complete");
    EXPECT_EQ(meta["ocr_text_available"], true);
    EXPECT_TRUE(meta.contains("created_at"));
    EXPECT_EQ(meta["folder"]["path"], belege.string());

    // Only the file goes; the folder is not indexed again, so the item is still found. The size is
    // left out of the answer then, while the name is still given.
    fs::remove(belege / "zahnarzt.pdf");
    const auto gone = jsonOf(get(&DocumentHandler::metadata, id));
    EXPECT_FALSE(gone.contains("file_size"));
    EXPECT_EQ(gone["file_name"], "zahnarzt.pdf");

    // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold. The 7 below is well
    // formed but belongs to no document, hence the different message.
    for (const auto* invalid : {"abc", "-1", "4294967296", ""})
        EXPECT_EQ(errorMessage(get(&DocumentHandler::metadata, invalid)), "Invalid document ID") << invalid;
    EXPECT_EQ(errorMessage(get(&DocumentHandler::metadata, "7")), "Document not found");
}

TEST_F(DocumentEndpointsTest, servesStoredThumbnailsAndRectanglesPerPage) {
    const std::string id = idOf("zahnarzt.pdf");
    const auto first = get(&DocumentHandler::thumbnail, id);
    ASSERT_EQ(first.statusCode, 200) << first.body.value_or("");
    EXPECT_EQ(first.headers, (std::map<std::string, std::string>{{"Content-Type", "image/png"}}));
    // These are the eight bytes that begin a PNG file, so the body itself is checked and not just
    // the content type that announces it.
    EXPECT_TRUE(first.body->starts_with("\x89PNG\r\n\x1a\n"));
    // Page 0 and an unreadable page both fall back to the first thumbnail, whereas 5, a proper
    // number past the end, is an error. The text endpoint treats 0 differently and returns no page
    // for it.
    EXPECT_EQ(get(&DocumentHandler::thumbnail, id, {{"page", "0"}}).body, first.body) << "page 0 reads the first";
    EXPECT_EQ(get(&DocumentHandler::thumbnail, id, {{"page", "x"}}).body, first.body);
    EXPECT_EQ(errorMessage(get(&DocumentHandler::thumbnail, id, {{"page", "5"}})), "Thumbnail not available for page 5");

    // Joins the rectangles of a page so that a word can be searched without knowing which
    // rectangle holds it.
    const auto texts = [](const Json& page) {
        std::string joined;
        for (const auto& rect : page["rects"]) joined += rect["text"].get<std::string>() + " ";
        return joined;
    };
    const auto second = jsonOf(get(&DocumentHandler::ocrRects, id, {{"page", "2"}}));
    ASSERT_EQ(second["pages"].size(), 1u);
    EXPECT_EQ(second["pages"][0]["page"], 2);
    // The search word is in lower case although the PDF was written with "Wurzelkanal": the
    // rectangles carry folded text.
    EXPECT_NE(texts(second["pages"][0]).find("wurzelkanal"), std::string::npos) << second.dump();
    // Points are [x, y] with y growing upwards. Index 0 is the lower left corner and index 3 the
    // upper left, so the first y must be the smaller.
    for (const auto& rect : second["pages"][0]["rects"]) {
        ASSERT_EQ(rect["points"].size(), 4u);
        EXPECT_LT(rect["points"][0][1].get<double>(), rect["points"][3][1].get<double>()) << "lower left is below upper left";
    }
    // A page past the end is no error here, unlike for thumbnails: it is listed with an empty set
    // of rectangles.
    EXPECT_EQ(jsonOf(get(&DocumentHandler::ocrRects, id, {{"page", "3"}})),
              Json::parse(R"({"id":")" + id + R"(","pages":[{"page":3,"rects":[]}]})"));
    const auto all = jsonOf(get(&DocumentHandler::ocrRects, id));
    ASSERT_EQ(all["pages"].size(), 2u);
    EXPECT_EQ(all["pages"][0]["page"], 1);
    EXPECT_NE(texts(all["pages"][0]).find("zahnarzt"), std::string::npos);
}

// The folder counts a document complete from its record's newest version,
// which the catalogue's maps by identity take only at their next flush (on
// the manual clock: the lag stays open here). Its pages answer meanwhile:
// the pages of a document whose older version had none counted are there.
TEST_F(DocumentEndpointsTest, aDocumentCountedCompleteAnswersItsPagesBeforeTheCatalogueCatchesUp) {
    // Copied by value, because the item held by the manager is replaced below and this complete
    // version is put back afterwards.
    const auto counted = *manager->itemForUrl((belege / "zahnarzt.pdf").string());
    ASSERT_EQ(counted.totalPageCount(), 2);
    const std::string id = std::to_string(counted.combinedHash());
    // Puts an older version in place first, not yet processed and with -1 for pages not counted,
    // so that the catalogue holds something outdated to answer from.
    engine.replaceItem(*manager, testing::withState(counted, PimItemProcessingStates::readyForProcessing, -1));
    manager->pimItemsDict().addPimItem(counted); // not flushed
    // The two are the PDF in its newest version and the fixture's text document. Without this
    // check the test could pass without the lag it is about.
    ASSERT_EQ(manager->processingStateCounts()[PimItemProcessingStates::complete], 2);

    for (const char* page : {"1", "2"}) {
        const auto thumbnail = get(&DocumentHandler::thumbnail, id, {{"page", page}});
        EXPECT_EQ(thumbnail.statusCode, 200) << page << ": " << thumbnail.body.value_or("");
    }
    const auto metadata = jsonOf(get(&DocumentHandler::metadata, id));
    EXPECT_EQ(metadata["processing_state"], "complete") << metadata.dump();
    EXPECT_EQ(metadata["page_count"], 2) << metadata.dump();
}

TEST_F(DocumentEndpointsTest, givesTheTextOfOnePageOrOfAll) {
    const SearchHandler search{engine.context()};
    const std::string id = idOf("zahnarzt.pdf");
    const auto text = [&](const std::string& documentId, std::map<std::string, std::string> query = {}) {
        return search.documentText(apiRequest({{"id", documentId}}, std::move(query)));
    };
    // The sign and the leading zero are accepted, and the answer carries the id in its plain form.
    // Page 2 comes back with a line feed where the fixture passed a space, so the expected text is
    // the extracted one and not the input.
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
    // Numbers that match no page (0, -5, 3) yield an empty list, and the form is then reported as
    // "normalized". "x" is no number and counts as no page given, so both pages come. The page
    // count stays 2 throughout.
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

/// `count` numbered lines of `text`, each ended by a line feed.
std::string numberedLines(int count, const std::string& text) {
    std::string lines;
    // For two lines of "a" this gives "Zeile 1 a\nZeile 2 a\n". The last line also ends in a line
    // feed, which the expected texts below have to drop.
    for (int i = 1; i <= count; ++i) lines += "Zeile " + std::to_string(i) + " " + text + "\n";
    return lines;
}

TEST(DocumentTextOfTextDocumentsTest, aTextDocumentIsReadWholeAsItsOnePage) {
    // Long texts are indexed from their characters and store no lines; a short
    // one stores only the lines that fit on its one drawn page.
    testing::IndexedFolders engine;
    const fs::path texte = engine.home.home() / "Texte";
    const std::string oneLine = "Wartungsvertrag Kaffeemaschine, Rate 12,50 EUR";
    const std::string hundred = numberedLines(100, "Wartung");
    const std::string tenThousand = numberedLines(10000, "Protokoll der Wartung, Druck 1,5 bar");
    // The carriage return and line feed at the end are not part of the expected page text, which
    // is `oneLine` alone.
    testing::writeText(texte / "eine.txt", oneLine + "\r\n");
    testing::writeText(texte / "hundert.md", hundred);
    testing::writeText(texte / "zehntausend.txt", tenThousand);
    // 200000 lines of this text come to about 6.5 million bytes. The assertion below guards that
    // margin, since a smaller file would be indexed and the case would test something else.
    testing::writeText(texte / "gross.txt", numberedLines(200000, "fuenf Megabyte Text"));
    ASSERT_GT(fs::file_size(texte / "gross.txt"), 5'000'000u);
    const auto manager = engine.index(texte);
    const SearchHandler search{engine.context()};
    const auto idOf = [&](const std::string& name) {
        return std::to_string(manager->itemForUrl((texte / name).string())->combinedHash());
    };
    const auto text = [&](const std::string& name, std::map<std::string, std::string> query = {}) {
        return jsonOf(search.documentText(apiRequest({{"id", idOf(name)}}, std::move(query))));
    };
    const auto pagesOf = [](const std::string& whole) { return Json::array({Json{{"page", 1}, {"text", whole}}}); };
    // The endpoint returns a text without its final line feed, so exactly one character is cut;
    // the line feeds between lines stay.
    const auto withoutLastLineFeed = [](const std::string& lines) { return lines.substr(0, lines.size() - 1); };

    struct TextCase {
        std::string name;
        std::map<std::string, std::string> query;
        Json pages;
        std::string form;
        int pageCount;
    };
    // Page 1 and no page give the same whole text. Pages 2 and 0 select nothing, which again is
    // reported as "normalized", while the count stays 1. The oversized file still has an item, so
    // the answer is an empty list with page count -1 and not an error.
    const std::vector<TextCase> cases{
        {"eine.txt", {}, pagesOf(oneLine), "original", 1},
        {"hundert.md", {}, pagesOf(withoutLastLineFeed(hundred)), "original", 1},
        {"zehntausend.txt", {}, pagesOf(withoutLastLineFeed(tenThousand)), "original", 1},
        {"zehntausend.txt", {{"page", "1"}}, pagesOf(withoutLastLineFeed(tenThousand)), "original", 1},
        {"zehntausend.txt", {{"page", "2"}}, Json::array(), "normalized", 1},
        {"zehntausend.txt", {{"page", "0"}}, Json::array(), "normalized", 1},
        // Over the text processor's size limit: not indexed, so no text either.
        {"gross.txt", {}, Json::array(), "normalized", -1},
    };
    for (const auto& c : cases) {
        // The query's first entry is read only when there is one. The trace names the case,
        // because the rows share these expectations.
        SCOPED_TRACE(c.name + (c.query.empty() ? "" : " page " + c.query.begin()->second));
        const auto body = text(c.name, c.query);
        EXPECT_EQ(body["pages"], c.pages);
        EXPECT_EQ(body["text_form"], c.form);
        EXPECT_EQ(body["page_count"], c.pageCount);
    }

    const ExportHandler exports{engine.context()};
    const auto exported =
        jsonOf(exports.exportDocuments(apiRequest({}, {}, Json{{"document_ids", {idOf("zehntausend.txt")}}}.dump())));
    EXPECT_EQ(exported["documents"][0]["pages"], pagesOf(withoutLastLineFeed(tenThousand)));
    EXPECT_EQ(exported["documents"][0]["text_form"], "original");

    // A long text whose file can't be read any more comes from the full-text
    // store, in the folded form it is searched in.
    const auto stored = *manager->itemForUrl((texte / "zehntausend.txt").string());
    // The copy differs from the stored item only in its path, which names a file that was not
    // written. Id and hashes are kept, so the text can still be looked up. documentPageTexts() is
    // called directly because the endpoints take an id and would resolve it to the real file.
    const PimItem moved(stored.id(), (texte / "fort.txt").string(), stored.fileName(), stored.combinedHash(),
                        stored.contentHash(), stored.totalPageCount(), stored.fileModifiedDate(),
                        stored.fileCreatedDate(), stored.fileContentCreatedDate(), stored.type(),
                        stored.searchResultType(), stored.processingState(), stored.rootFolderUrl(), stored.mailbox(),
                        stored.indexedDate());
    const auto assembled = documentPageTexts({moved, manager, texte.string()}, std::nullopt);
    // This has to stop the test on failure, since std::get throws when the variant holds its other
    // alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<processing::AssembledPageText>>(assembled));
    const auto& fromStore = std::get<std::vector<processing::AssembledPageText>>(assembled);
    ASSERT_EQ(fromStore.size(), 1u);
    // Page indexes count from 0 here, while the JSON answers count pages from 1.
    EXPECT_EQ(fromStore[0].pageIndex, 0);
    EXPECT_EQ(fromStore[0].form, processing::DocumentTextForm::normalized);
    EXPECT_NE(fromStore[0].text.find("protokoll der wartung"), std::string::npos);
    EXPECT_NE(fromStore[0].text.find("1.5 bar"), std::string::npos) << "decimal comma folded";

    // A text grown past the size limit since it was indexed is not read from
    // its file any more (not even whole into memory): the index answers.
    testing::writeText(texte / "hundert.md", numberedLines(200000, "fuenf Megabyte Text"));
    // The folder is not indexed again, so the index still holds the hundred old lines. "Megabyte"
    // occurs only in the new content and "Wartung" only in the old, which tells the source apart
    // without comparing the whole text.
    const auto grown = text("hundert.md");
    ASSERT_EQ(grown["pages"].size(), 1u) << grown.dump().substr(0, 200);
    EXPECT_EQ(grown["pages"][0]["text"].get<std::string>().find("Megabyte"), std::string::npos);
    EXPECT_NE(grown["pages"][0]["text"].get<std::string>().find("Wartung"), std::string::npos)
        << grown.dump().substr(0, 200);
}

TEST_F(DocumentEndpointsTest, removesDocumentsFromTheIndexAndLeavesTheirFiles) {
    // Both ids are fetched up front, because idOf() needs an item that the removals below take
    // away.
    const std::string pdf = idOf("zahnarzt.pdf");
    const std::string text = idOf("\u00c4rger.txt");

    // The same id 101 times is still too many: the limit counts entries, not different documents.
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

    // The repeated id is removed at its first place and reported as not found at its second. "x"
    // can't be an id, yet it lands in the same list and does not fail the request. The order of
    // the request is kept.
    EXPECT_EQ(jsonOf(documents.bulkDelete(apiRequest({}, {}, Json{{"document_ids", {text, "x", text}}}.dump()))),
              (Json{{"removed", {text}}, {"not_found", {"x", text}}}));
    EXPECT_TRUE(fs::exists(belege / "\u00c4rger.txt"));
    // The PDF went through the single removal and the text file through the bulk one, so none of
    // the fixture's items may be left.
    EXPECT_TRUE(manager->allItems().empty());
}

} // namespace
} // namespace trovix::api
