#pragma once
// The processing routes of the local API:
//   GET  /api/v1/processing/progress     per-folder progress, the work queue, is_processing
//   GET  /api/v1/processing/stats        documents per state over all folders
//   GET  /api/v1/folders/:id/processing  progress and counts of one folder
//   POST /api/v1/documents/:id/reprocess processes a document again → 202
//                                        (one being processed only with {"force": true})
//   POST /api/v1/folders/:id/rescan      scans a folder again → 202
//
// Counts are snapshots taken one after another (progress actor, task
// manager, registry, each folder's item maps), not one consistent picture.
// Rescans of one folder coalesce (FolderRescans): while a scan runs, further
// requests are answered 202 and lead to one more scan after it.
//
// Stateless apart from the shared rescans; any thread.

#include "Trovix/api/documents/DocumentApiHost.hpp"
#include "Trovix/api/server/ApiRequest.hpp"
#include "Trovix/api/server/ApiResponse.hpp"

namespace trovix::api {

struct ProcessingHandler {
    DocumentApiContext context;

    ApiResponse progress() const;
    ApiResponse stats() const;
    ApiResponse folderProcessing(const ApiRequest& request) const;
    ApiResponse reprocessDocument(const ApiRequest& request) const;
    ApiResponse rescanFolder(const ApiRequest& request) const;
};

} // namespace trovix::api
