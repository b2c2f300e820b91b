// The export endpoint on a folder indexed by the real engine: the request's
// checks, which documents are exported or skipped, and the three formats.
#include "IndexedFolders.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/api/documents/ExportHandler.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace trovix::api {
namespace {

using testing::apiRequest;
using testing::errorMessage;
using testing::jsonOf;

TEST(ExportRenderingTest, textAndCsvFormsOfExportedDocuments) {
    using Document = ExportHandler::Document;
    // Page 2 is missing on purpose while the page count is 3: the count describes the document,
    // the list only the pages that have text.
    Document withPages;
    withPages.id = "1";
    withPages.withMetadata = true;
    withPages.fileName = "Bericht, final.pdf";
    withPages.filePath = "/a/Bericht, final.pdf";
    withPages.fileType = "pdf";
    withPages.pageCount = 3;
    withPages.pages = std::vector<ExportHandler::Page>{{1, "Er sagte \"ja\""}, {3, "Ende"}};
    // Neither pages nor a page count are set, which is the form of a document without text.
    Document empty;
    empty.id = "2";
    empty.withMetadata = true;
    empty.fileName = "leer.txt";
    empty.filePath = "/a/leer.txt";
    empty.fileType = "txt";

    // Page headings use the stored page numbers, so the gap from 1 to 3 stays visible. A blank
    // line separates two documents, and one without pages gets "(no text)".
    EXPECT_EQ(ExportHandler::renderText({withPages, empty}),
              "=== Bericht, final.pdf ===\n\n--- Page 1 ---\nEr sagte \"ja\"\n\n--- Page 3 ---\nEnde\n"
              "\n=== leer.txt ===\n\n(no text)\n");
    // Each page becomes a row that repeats the metadata. A document without pages still gets one
    // row, with page count, page and text left blank. Fields with a comma or a quote are quoted,
    // and quotes inside them are doubled.
    EXPECT_EQ(ExportHandler::renderCsv({withPages, empty}, true),
              "id,file_name,file_path,file_type,page_count,page,text\n"
              "1,\"Bericht, final.pdf\",\"/a/Bericht, final.pdf\",pdf,3,1,\"Er sagte \"\"ja\"\"\"\n"
              "1,\"Bericht, final.pdf\",\"/a/Bericht, final.pdf\",pdf,3,3,Ende\n"
              "2,leer.txt,/a/leer.txt,txt,,,\n");
    // Without metadata the text heading falls back to the id, and the false flag drops the four
    // metadata columns from the CSV header and rows.
    Document bare;
    bare.id = "x";
    EXPECT_EQ(ExportHandler::renderCsv({bare}, false), "id,page,text\nx,,\n");
    EXPECT_EQ(ExportHandler::renderText({bare}), "=== x ===\n\n(no text)\n");
    EXPECT_EQ(ExportHandler::renderText({}), "");
    // A lone carriage return is enough to force quoting, since a reader could take it for the end
    // of a row.
    EXPECT_EQ(ExportHandler::csvField("a\rb"), "\"a\rb\"");
}

class ExportEndpointTest : public ::testing::Test {
protected:
    // The order matters: the files have to exist before the folder is indexed, and an id can be
    // looked up only through the manager that indexing returns.
    ExportEndpointTest() {
        fs::create_directories(belege);
        // The second page is blank, so that the export has a page to leave out.
        testsupport::writeTextPdf(belege / "drei.pdf", {"Erste Seite", "", "Dritte Seite"});
        testing::writeText(belege / "notiz", "ohne Endung");
        testing::writeText(belege / "b.txt", "Gartenzaun");
        manager = engine.index(belege);
        pdf = id("drei.pdf");
    }
    // The result of the lookup is dereferenced without a check, so this works only for files the
    // index holds. The id is the item's combined hash in decimal, the form the requests use.
    std::string id(const std::string& name) {
        return std::to_string(manager->itemForUrl((belege / name).string())->combinedHash());
    }
    // Serialises the body, so that the handler parses it from text as it would a real request.
    ApiResponse exportBody(const Json& body) { return exports.exportDocuments(apiRequest({}, {}, body.dump())); }

    // Must be declared before the handler and the path, which are both initialised from it.
    testing::IndexedFolders engine;
    ExportHandler exports{engine.context()};
    fs::path belege = engine.home.home() / "Belege";
    std::shared_ptr<indexing::BalancedDataManager> manager;
    std::string pdf;
};

TEST_F(ExportEndpointTest, theRequestIsCheckedBeforeAnyDocumentIsLookedUp) {
    EXPECT_EQ(errorMessage(exports.exportDocuments(apiRequest())), "Missing JSON body");
    struct RequestCase {
        Json body;
        std::string message;
    };
    // The limit counts entries and not distinct documents: 101 copies of one valid id are refused.
    // Format names are case-sensitive, so "JSON" fails even though the id is good.
    const std::vector<RequestCase> cases{
        {Json::object(), "Invalid JSON body: missing field `document_ids`."},
        {{{"document_ids", {1}}}, "Invalid JSON body: field `document_ids[0]` must be a string, but is a number."},
        {{{"document_ids", Json::array()}}, "document_ids must not be empty"},
        {{{"document_ids", std::vector<std::string>(101, pdf)}}, "Maximum 100 document IDs per request"},
        {{{"document_ids", {pdf}}, {"format", "JSON"}}, "Invalid format: JSON. Must be json, text, or csv"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorMessage(exportBody(c.body)), c.message) << c.body.dump();
    // Exactly 100 ids are accepted. Ids that match nothing don't fail the request; they still
    // count in the total.
    EXPECT_EQ(jsonOf(exportBody({{"document_ids", std::vector<std::string>(100, "x")}}))["total"], 100);
}

TEST_F(ExportEndpointTest, exportsFinishedDocumentsAndSkipsTheOthers) {
    const std::string text = id("b.txt");
    // The file was indexed normally; putting its item back into a processing state makes it known
    // but unfinished, which has to give a different reason than an unknown id.
    engine.replaceItem(*manager, testing::withState(*manager->itemForUrl((belege / "b.txt").string()),
                                                    PimItemProcessingStates::textFileProcessing));
    // Six ids: the PDF twice is exported twice, the other four are skipped, so 2 + 4 = 6. "abc" is
    // no number, "-1" is negative, and 4294967296 is 2^32, one above the largest 32-bit value. All
    // three count as not found instead of failing the request.
    const auto answer = jsonOf(exportBody({{"document_ids", {pdf, "abc", "-1", "4294967296", text, pdf}}}));
    EXPECT_EQ(answer["total"], 6);
    EXPECT_EQ(answer["exported"], 2);
    EXPECT_EQ(answer["skipped"], Json::parse(R"([{"id":"abc","reason":"not_found"},{"id":"-1","reason":"not_found"},
        {"id":"4294967296","reason":"not_found"},{"id":")" + text + R"(","reason":"not_processed"}])"));
    const auto& document = answer["documents"][0];
    EXPECT_EQ(document["id"], pdf);
    EXPECT_EQ(document["file_type"], "pdf");
    EXPECT_EQ(document["page_count"], 3);
    EXPECT_EQ(document["processing_state"], "completed");
    // The blank second page is left out and the others keep their numbers, while the page count
    // above stays 3.
    EXPECT_EQ(document["pages"], Json::parse(R"([{"page":1,"text":"Erste Seite"},{"page":3,"text":"Dritte Seite"}])"));
    EXPECT_EQ(document["text_form"], "original");
    // Duplicate ids aren't merged; the second copy is complete and equal to the first.
    EXPECT_EQ(answer["documents"][1], document);

    // A file without extension isn't processed; were it finished, its type would be empty.
    engine.replaceItem(*manager, testing::withState(*manager->itemForUrl((belege / "notiz").string()),
                                                    PimItemProcessingStates::complete));
    const auto noExtension = jsonOf(exportBody({{"document_ids", {id("notiz")}}, {"include_ocr_text", false}}));
    // The list of skipped documents is absent, not empty, when nothing was skipped.
    EXPECT_FALSE(noExtension.contains("skipped"));
    EXPECT_EQ(noExtension["documents"][0]["file_type"], "");
    EXPECT_FALSE(noExtension["documents"][0].contains("pages"));
    EXPECT_FALSE(noExtension["documents"][0].contains("text_form"));
    const auto textOnly = jsonOf(exportBody({{"document_ids", {pdf}}, {"include_metadata", false}}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : textOnly["documents"][0].items()) keys.push_back(key);
    // Iterating a JSON object of this library yields its keys in sorted order, so the list can be
    // compared directly. Only the id and the text fields remain without metadata.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "pages", "text_form"}));
}

TEST_F(ExportEndpointTest, textAndCsvCarryOnlyTheExportedDocuments) {
    // The unknown id leaves no trace here: the text form has no counterpart to the JSON list of
    // skipped documents.
    const auto text = exportBody({{"document_ids", {pdf, "x"}}, {"format", "text"}});
    EXPECT_EQ(text.headers.at("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(text.body, "=== drei.pdf ===\n\n--- Page 1 ---\nErste Seite\n\n--- Page 3 ---\nDritte Seite\n");
    // Exporting nothing is still a success. The CSV keeps its header row, with the metadata
    // columns that are included by default, whereas the text form is empty.
    const auto csv = exportBody({{"document_ids", {"x"}}, {"format", "csv"}});
    EXPECT_EQ(csv.statusCode, 200);
    EXPECT_EQ(csv.headers.at("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.body, "id,file_name,file_path,file_type,page_count,page,text\n");
    EXPECT_EQ(exportBody({{"document_ids", {"x"}}, {"format", "text"}}).body, "");
}

} // namespace
} // namespace trovix::api
