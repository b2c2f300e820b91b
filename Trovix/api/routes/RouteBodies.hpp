#pragma once
// The JSON bodies of the routes that read one and have no request type of
// their own (search: SearchRequest.hpp, mail setup: MailIndexRecords.hpp,
// settings patches: SettingsHandler.hpp), each read as its route reads it
// before it does any work: decoded, and held to the route's limits. A
// decoder gives the body, or the answer that refuses it, so a refused body
// never reaches the work of its route. JSON null counts as absent.
//
//   POST /api/v1/export                  document_ids [string], format string ("json"),
//                                        include_ocr_text bool (true), include_metadata bool (true);
//                                        400 when it doesn't decode, for no ids or more than 100,
//                                        for a format other than json, text or csv (exactly)
//   POST /api/v1/folders                 path string, type string; 400 when it doesn't decode
//   POST /api/v1/documents/bulk/delete   document_ids [string]; 400 when it doesn't decode, for more than 100
//   POST /api/v1/documents/:id/reprocess force: true only in a JSON object; anything else is no force
//   POST /api/v1/cloud/sync              enabled bool, accept_conditions bool; a body that
//                                        doesn't decode asks for neither
//   POST /api/v1/mobile/sync             folder_path string; a body that doesn't decode names no folder
//   POST /api/v1/mobile/confirm-pairing  code string (blanks removed, then exactly 9 characters),
//                                        folder_path string; 400 without a code, for another length
//   POST /api/v1/mail/draft              to, cc, bcc [string]; subject, body string (""); body_html
//                                        string (refused unless empty); attachments [a path string,
//                                        {filename, content} or {attachment_id}]; account string;
//                                        open bool (true); format "plain"|"html" (any case);
//                                        reply_to_message_id string; reply_all bool (false);
//                                        include_quote bool (true); 400 when it doesn't decode
//
// Pure; any thread.

#include "Trovix/api/server/ApiResponse.hpp"
#include "Trovix/mail/drafts/MailDraftRequest.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trovix::api {

/// A route's body as the route reads it, or the answer that refuses it.
template <class Body> using DecodedBody = std::variant<Body, ApiResponse>;

/// The most documents one export or one bulk removal names.
inline constexpr std::size_t maxDocumentIdsPerRequest = 100;

struct ExportBody {
    std::vector<std::string> ids;
    std::string format = "json";
    bool withText = true;
    bool withMetadata = true;
};
DecodedBody<ExportBody> decodeExportBody(const std::optional<std::string>& body);

struct FolderAddBody {
    std::string path;
    std::optional<std::string> type;
};
DecodedBody<FolderAddBody> decodeFolderAddBody(const std::optional<std::string>& body);

struct BulkDeleteBody {
    std::vector<std::string> ids;
};
DecodedBody<BulkDeleteBody> decodeBulkDeleteBody(const std::optional<std::string>& body);

/// True when the body is a JSON object whose `force` is true.
bool forceRequested(const std::optional<std::string>& body);

struct CloudSyncBody {
    std::optional<bool> enabled;
    std::optional<bool> acceptConditions;
};
/// Nothing for a body that is missing, empty or doesn't decode.
std::optional<CloudSyncBody> decodeCloudSyncBody(const std::optional<std::string>& body);

/// The folder a mobile sync names; nothing for none and for a body that doesn't decode.
std::optional<std::string> decodeMobileSyncFolder(const std::optional<std::string>& body);

struct PairingBody {
    std::string code; ///< without blanks, 9 characters
    std::optional<std::string> folderPath;
};
DecodedBody<PairingBody> decodePairingBody(const std::optional<std::string>& body);

DecodedBody<mail::MailDraftRequest> decodeMailDraftBody(const std::optional<std::string>& body);

} // namespace trovix::api
