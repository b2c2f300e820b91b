#pragma once
// POST /api/v1/export: the text and metadata of up to 100 indexed documents.
//
// Body: {"document_ids": [string] (1…100, repeats exported again),
//        "format": "json"|"text"|"csv" (exactly; default json),
//        "include_ocr_text": bool (true), "include_metadata": bool (true)}
// Only finished documents are exported; the others are listed as skipped
// ("not_found" or "not_processed") in the JSON form and left out of the others.
//
//   json  {"documents":[{"id", metadata…, "pages":[{"page","text"}], "text_form"}],
//          "total","exported","skipped"?}
//   text  "=== <name or id> ===" per document, then "--- Page n ---" and the
//         page text, or "(no text)"; documents separated by an empty line
//   csv   "id,file_name,file_path,file_type,page_count,page,text" (or
//         "id,page,text" without metadata), one row per page, LF line ends,
//         fields with , " CR or LF quoted with inner quotes doubled
//
// Page texts are assembled from the stored OCR lines (PdfTextLayer).
// Stateless; any thread.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trovix::api {

struct ExportHandler {
    /// One exported page.
    struct Page {
        std::int64_t page = 0; ///< 1-based
        std::string text;
    };
    /// One exported document; metadata fields are absent when not requested.
    struct Document {
        std::string id; ///< as it stood in the request
        std::optional<std::string> fileName;
        std::optional<std::string> filePath;
        std::optional<std::string> fileType;
        std::optional<std::int64_t> pageCount;
        std::optional<std::string> createdAt;
        std::optional<std::string> modifiedAt;
        bool withMetadata = false;
        std::optional<std::vector<Page>> pages; ///< when text was requested
        std::optional<std::string> textForm;
    };

    DocumentApiContext context;

    ApiResponse exportDocuments(const ApiRequest& request) const;

    static std::string renderText(const std::vector<Document>& documents);
    static std::string renderCsv(const std::vector<Document>& documents, bool withMetadata);
    static std::string csvField(std::string_view value);
};

} // namespace trovix::api
