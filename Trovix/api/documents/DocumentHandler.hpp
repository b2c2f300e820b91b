#pragma once
// The routes that address one indexed document, or a batch of them:
//   GET    /api/v1/documents/by-path?path=  the document of an absolute file path
//   GET    /api/v1/documents/:id            file and index metadata
//   GET    /api/v1/documents/:id/thumbnail  the stored thumbnail of `page` as PNG
//   GET    /api/v1/documents/:id/ocr-rects  the OCR rectangles of `page`, or of all pages
//   DELETE /api/v1/documents/:id            takes the document out of the index
//   POST   /api/v1/documents/bulk/delete    the same for up to 100 {"document_ids"}
//
// Removal touches the index only; no route here changes a file on disk.
// Thumbnails are never rendered here: only what processing stored is sent.
// Rectangle corners are fractions of the page image, origin lower left,
// ordered lower-left, lower-right, upper-right, upper-left.
//
// Stateless; any thread.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

namespace trovix::api {

struct DocumentHandler {
    DocumentApiContext context;

    ApiResponse documentByPath(const ApiRequest& request) const;
    ApiResponse metadata(const ApiRequest& request) const;
    ApiResponse thumbnail(const ApiRequest& request) const;
    ApiResponse ocrRects(const ApiRequest& request) const;
    ApiResponse removeDocument(const ApiRequest& request) const;
    ApiResponse bulkDelete(const ApiRequest& request) const;
};

} // namespace trovix::api
