/*
 * Turns the requested ids into one answer in one of three shapes. exportDocuments resolves the ids
 * in request order and has exportDocument copy what was asked for into Document values, all of
 * which stay in memory until the last id is done. Only then does a renderer run over them. The
 * optional fields of Document carry the request's choices along, so what exportDocument fills in
 * must match what documentJson dereferences.
 */
#include "Trovix/api/documents/ExportHandler.hpp"

#include "Trovix/api/documents/ApiDateFormatter.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/DocumentPageTexts.hpp"
#include "Trovix/api/internal/DocumentPaths.hpp"
#include "Trovix/api/routes/RouteBodies.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/processing/PdfTextLayer.hpp"

namespace trovix::api {
namespace {

using Json = nlohmann::ordered_json;

/// The document as exported; nothing when its file must not be read (its
/// path now leads outside its folder).
std::optional<ExportHandler::Document> exportDocument(const std::string& id, const ApiDocumentLookup::Result& found,
                                                      const ExportBody& request) {
    const PimItem& item = found.pimItem;
    ExportHandler::Document document;
    document.id = id;
    document.withMetadata = request.withMetadata;
    if (request.withMetadata) {
        document.fileName = apiPathText(item.fileName());
        document.filePath = apiPathText(item.urlString());
        document.fileType = lowercasedPathExtension(item.urlString());
        // A negative count leaves pageCount empty, so the JSON omits the key and the CSV column
        // stays blank.
        if (item.totalPageCount() >= 0) document.pageCount = item.totalPageCount();
        // A creation date of exactly zero on the clock fails this test and is left out; the
        // modification date has no such test.
        if (item.fileCreatedDate() >= platform::WallTime(std::chrono::seconds(1)))
            document.createdAt = formatApiDate(item.fileCreatedDate());
        document.modifiedAt = formatApiDate(item.fileModifiedDate());
    }
    if (request.withText) {
        const auto texts = documentPageTexts(found, std::nullopt);
        // Drops the whole document, including the metadata already copied above.
        if (std::holds_alternative<UnreadableDocument>(texts)) return std::nullopt;
        const auto& assembled = std::get<std::vector<processing::AssembledPageText>>(texts);
        // Makes the list present before any page is added: a document without text then exports an
        // empty "pages" array, while an absent list means text was not requested.
        document.pages.emplace();
        for (const auto& page : assembled) document.pages->push_back({page.pageIndex + 1, page.text});
        document.textForm = processing::rawValue(processing::PdfTextLayer::overallForm(assembled));
    }
    return document;
}

// The bare dereferences rely on exportDocument: withMetadata implies name, path, type and
// modification date, and present pages imply textForm. Page count and creation date may be missing
// even then, so they are tested.
Json documentJson(const ExportHandler::Document& document) {
    Json json;
    json["id"] = document.id;
    if (document.withMetadata) {
        json["file_name"] = *document.fileName;
        json["file_path"] = *document.filePath;
        json["file_type"] = *document.fileType;
        if (document.pageCount) json["page_count"] = *document.pageCount;
        // Can be a constant because exportDocuments lets no item through whose state is not
        // complete.
        json["processing_state"] = "completed";
        if (document.createdAt) json["created_at"] = *document.createdAt;
        json["modified_at"] = *document.modifiedAt;
    }
    if (document.pages) {
        Json pages = Json::array();
        for (const auto& page : *document.pages) pages.push_back(Json{{"page", page.page}, {"text", page.text}});
        json["pages"] = std::move(pages);
        json["text_form"] = *document.textForm;
    }
    return json;
}

} // namespace

std::string ExportHandler::csvField(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string quoted = "\"";
    // Doubles inner quotes while copying: a"b,c comes out as "a""b,c", and a value without any of
    // the four characters never gets here.
    for (const char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string ExportHandler::renderText(const std::vector<Document>& documents) {
    std::string out;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const auto& document = documents[i];
        // Each block already ends in a line feed, so one more gives the empty line between
        // documents.
        if (i > 0) out += '\n';
        out += "=== " + document.fileName.value_or(document.id) + " ===\n";
        if (!document.pages || document.pages->empty()) {
            out += "\n(no text)\n";
            continue;
        }
        for (const auto& page : *document.pages)
            out += "\n--- Page " + std::to_string(page.page) + " ---\n" + page.text + "\n";
    }
    return out;
}

std::string ExportHandler::renderCsv(const std::vector<Document>& documents, bool withMetadata) {
    std::string out = withMetadata ? "id,file_name,file_path,file_type,page_count,page,text\n" : "id,page,text\n";
    for (const auto& document : documents) {
        // Holds the leading columns, each with its comma, and is repeated on every page row. A
        // document without pages still gets one row: id 7 without metadata gives "7,,", which
        // keeps the three columns of the header.
        std::string lead = csvField(document.id) + ",";
        if (withMetadata)
            lead += csvField(document.fileName.value_or("")) + "," + csvField(document.filePath.value_or("")) + "," +
                    csvField(document.fileType.value_or("")) + "," +
                    (document.pageCount ? std::to_string(*document.pageCount) : std::string()) + ",";
        if (!document.pages || document.pages->empty()) {
            out += lead + ",\n";
            continue;
        }
        for (const auto& page : *document.pages)
            out += lead + std::to_string(page.page) + "," + csvField(page.text) + "\n";
    }
    return out;
}

ApiResponse ExportHandler::exportDocuments(const ApiRequest& request) const {
    auto decoded = decodeExportBody(request.body);
    if (auto* refusal = std::get_if<ApiResponse>(&decoded)) return std::move(*refusal);
    const auto& body = std::get<ExportBody>(decoded);

    std::vector<Document> documents;
    Json skipped = Json::array();
    for (const auto& id : body.ids) {
        const auto hash = ApiDocumentLookup::readIdentifier(id);
        const auto found = hash ? ApiDocumentLookup::resolve(*hash, *context.registry) : std::nullopt;
        // A document of a folder that is still opening is not "not found".
        if (hash && !found && context.foldersOpening()) return foldersStillOpening();
        // An id that is no number and an id that matches nothing both end as not_found. A null
        // reason means `found` is set, which the dereference in the next statement needs.
        const char* reason = !found ? "not_found"
                             : found->pimItem.processingState() != PimItemProcessingStates::complete ? "not_processed"
                                                                                                       : nullptr;
        auto document = reason ? std::nullopt : exportDocument(id, *found, body);
        if (!document) {
            // With no reason set, exportDocument itself gave nothing because the file must not be
            // read; that is reported as not_found too.
            skipped.push_back(Json{{"id", id}, {"reason", reason ? reason : "not_found"}});
            continue;
        }
        documents.push_back(std::move(*document));
    }

    ApiResponse response;
    if (body.format == "text") {
        response.headers["Content-Type"] = "text/plain; charset=utf-8";
        response.body = renderText(documents);
        return response;
    }
    if (body.format == "csv") {
        response.headers["Content-Type"] = "text/csv; charset=utf-8";
        response.body = renderCsv(documents, body.withMetadata);
        return response;
    }
    Json list = Json::array();
    for (const auto& document : documents) list.push_back(documentJson(document));
    Json answer;
    answer["documents"] = std::move(list);
    // Counts ids, not distinct documents: for 5, 5, 9 with 9 unknown, total is 3, exported 2, and
    // skipped has one entry.
    answer["total"] = body.ids.size();
    answer["exported"] = documents.size();
    if (!skipped.empty()) answer["skipped"] = std::move(skipped);
    return ApiResponse::json(200, answer);
}

} // namespace trovix::api
