// upload_document and get_document_file: document bytes in and out of the
// search folders, only while file transfer is switched on in the settings.
// Uploads carry at most uploadLimit decoded bytes; a file comes back inline
// up to inlineFileLimit bytes (its base64 once, in structuredContent), larger
// ones only through save_to_path.
#include "Trovix/mcp/McpToolExecutor.hpp"

#include "Trovix/api/documents/ApiPathText.hpp"
#include "Trovix/api/documents/DocumentFileHandler.hpp"
#include "Trovix/api/documents/DocumentFileTransfer.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <variant>

namespace trovix::mcp {

using api::HttpMethod;
using Object = AnyCodableValue::Object;
namespace transfer = api::DocumentFileTransfer;

namespace {

/// A string argument that is present and not empty.
const std::string* nonEmptyString(const Object& arguments, std::string_view name) {
    // An empty string counts as absent, so callers need one null check for both cases. The pointer
    // refers into the arguments and is valid only as long as they are.
    const auto* text = stringArgument(arguments, name);
    return text && !text->empty() ? text : nullptr;
}

} // namespace

// The checks run from cheap to costly: the setting, the required arguments, the conflict mode,
// then decoding. Nothing is handed to storage until all of them have passed. Unlike most tools,
// this one calls the file handler directly instead of sending an internal request.
McpToolResult McpToolExecutor::uploadDocument(const Object& arguments) const {
    if (!transfer::isEnabled(*documents.settings)) return McpToolResult::failure(transfer::disabledMessage());
    const auto* folderId = nonEmptyString(arguments, "folder_id");
    if (!folderId) return missingParameter("folder_id (from list_folders)");
    const auto* fileName = nonEmptyString(arguments, "filename");
    if (!fileName) return missingParameter("filename");
    // Read with stringArgument, not nonEmptyString: an empty content is passed on to the decoder
    // instead of being reported as missing.
    const auto* content = stringArgument(arguments, "content");
    if (!content) return missingParameter("content (the file's bytes, base64-encoded)");
    bool failIfExists = false;
    // A missing or empty if_exists leaves failIfExists false, which means rename. Case doesn't
    // matter: "FAIL" is lowered to "fail" and sets the flag, while "overwrite" ends the call with
    // an error.
    if (const auto* mode = nonEmptyString(arguments, "if_exists")) {
        const auto lowered = ula::lowercased(*mode);
        if (lowered != "rename" && lowered != "fail")
            return McpToolResult::failure("if_exists must be 'rename' (default) or 'fail'");
        failIfExists = lowered == "fail";
    }
    // Declared outside the try block because the bytes are needed after it. Only a TransferError
    // becomes a tool failure here; another exception would leave the method.
    std::string bytes;
    try {
        bytes = transfer::decodeBase64Content(*content);
    } catch (const transfer::TransferError& error) {
        return McpToolResult::failure(error.message());
    }
    // The optional keeps "no subpath" apart from an empty one: an argument of "" arrives at
    // storeUpload as a present, empty string.
    std::optional<std::string> subpath;
    if (const auto* text = stringArgument(arguments, "subpath")) subpath = *text;
    const api::DocumentFileHandler files{documents, indexWait};
    return convert(files.storeUpload(*folderId, *fileName, subpath, failIfExists, bytes, uploadLimit),
                   Conversion::structured);
}

// Works in three stages: settle the document id, load the original, then choose how to deliver it.
// Refusals from the lookup or the loading are converted like route answers, so the client sees
// their own message.
McpToolResult McpToolExecutor::getDocumentFile(const Object& arguments) const {
    if (!transfer::isEnabled(*documents.settings)) return McpToolResult::failure(transfer::disabledMessage());
    std::string id;
    // document_id wins when both arguments are given; file_path is then ignored. An empty
    // document_id counts as absent and lets file_path take its turn.
    if (const auto* documentId = nonEmptyString(arguments, "document_id")) {
        id = *documentId;
    } else if (const auto* path = nonEmptyString(arguments, "file_path")) {
        const auto answer = send(HttpMethod::get, "/api/v1/documents/by-path", {}, {{"path", *path}});
        // With exceptions switched off, unreadable JSON gives a discarded value and a missing body
        // gives null. Neither is an object, so the check below catches both without a try block.
        const auto found = answer.body ? nlohmann::json::parse(*answer.body, nullptr, false) : nlohmann::json();
        // The order of these tests matters: at() throws on a missing key, so contains() has to
        // come before it, and is_object() before both.
        if (answer.statusCode != 200 || !found.is_object() || !found.contains("id") || !found.at("id").is_string())
            return convert(answer, Conversion::plain);
        id = found.at("id").get<std::string>();
    } else {
        return McpToolResult::failure("Pass document_id or file_path");
    }

    const api::DocumentFileHandler files{documents, indexWait};
    auto loaded = files.loadOriginal(id);
    // The loaded value holds either a refusal or the file. The refusal has to leave here, because
    // std::get below throws if the variant doesn't hold an Original.
    if (const auto* refusal = std::get_if<api::ApiResponse>(&loaded)) return convert(*refusal, Conversion::plain);
    // A reference into loaded, so the file's bytes aren't copied; loaded has to live until the
    // answer is built.
    const auto& original = std::get<api::DocumentFileHandler::Original>(loaded);

    // These fields are the same for both ways of delivery. Size and hash are taken from the loaded
    // bytes, so a client can compare them with what it receives.
    nlohmann::json answer{{"document_id", id},
                          {"file_name", api::apiPathText(original.fileUrl.filename().string())},
                          {"file_path", api::apiPathText(original.fileUrl.string())},
                          {"size", original.data.size()},
                          {"content_type", transfer::mimeType(original.fileUrl)},
                          {"sha256", transfer::sha256Hex(original.data)}};
    // A save path is looked at before the size, so the inline limit doesn't apply to it, and even
    // a small file then comes back without base64.
    if (const auto* saveTo = nonEmptyString(arguments, "save_to_path")) {
        try {
            transfer::validateSavePath(original.data, *saveTo, files.saveRoots());
        } catch (const transfer::TransferError& error) {
            return McpToolResult::failure(error.message());
        }
        answer["saved_to"] = *saveTo;
    } else if (original.data.size() > inlineFileLimit) {
        // Reached only above the limit: a file of exactly inlineFileLimit bytes still goes inline.
        // The host name tells the client on which machine a save path would lie.
        const auto host = api::localHostName();
        return McpToolResult::failure("The file is " + std::to_string(original.data.size()) +
                                      " bytes, too large to return inline (limit " + std::to_string(inlineFileLimit) +
                                      "). Pass save_to_path (a path on " + host +
                                      ".local), or download it with GET /api/v1/documents/" + id +
                                      "/file on this server and port (same Authorization header, e.g. curl -o file).");
    } else {
        // The limit was compared with the raw size, but base64 turns every 3 bytes into 4
        // characters: 3,000,000 bytes become 4,000,000 characters in the answer.
        answer["base64"] = ula::base64Utf8(original.data);
    }
    // The field name is passed in both cases; after save_to_path the answer simply has no such
    // field. The answer is moved because its base64 text can be large.
    return payloadResult(std::move(answer), "base64");
}

} // namespace trovix::mcp
