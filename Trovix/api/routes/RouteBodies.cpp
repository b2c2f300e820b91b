/*
 * Turns raw JSON request bodies into plain values: a decoder first reads the members, then applies
 * the limits of its route. Where the route needs a sound body, a failed read is caught and becomes
 * the refusing response in the returned variant, and a broken limit becomes one too. Where the
 * body is only a hint, a failed read gives false or nothing and the client sees no error. The
 * helpers that read elements report failure by throwing, so they belong inside a decoder's try
 * block.
 */
#include "Trovix/api/routes/RouteBodies.hpp"

#include "Trovix/api/internal/AsciiText.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <algorithm>

namespace trovix::api {
namespace {

// The number is written out here, so it has to change together with maxDocumentIdsPerRequest.
constexpr const char* tooManyIds = "Maximum 100 document IDs per request";
constexpr const char* missingCodeMessage =
    "Missing 'code' in request body. Optional: 'folder_path' to specify which folder.";

ApiResponse badRequest(const std::string& message) { return ApiResponse::error(400, "bad_request", message); }

// Keeps order and duplicates, so an id sent twice counts twice against the limit. An entry that
// fails to decode throws out of the loop and refuses the whole body; none is skipped.
std::vector<std::string> documentIds(const JsonBodyReader& body) {
    std::vector<std::string> ids;
    for (const auto& entry : body.array("document_ids")) ids.push_back(entry.as<std::string>());
    return ids;
}

/// True when the body has the member and it is not null.
bool memberPresent(const JsonBodyReader& body, std::string_view key) {
    const auto found = body.value().find(std::string(key));
    return found != body.value().end() && !found->is_null();
}

// Leads to one array element, so for index 2 the error points at the third attachment instead of
// the whole list.
std::vector<CodingKey> draftElementPath(std::size_t index) {
    return {CodingKey{"attachments", std::nullopt}, CodingKey{"", index}};
}

/// One element of `attachments`: a path string, {filename, content} or
/// {attachment_id}; the two shape errors name the element.
mail::MailDraftAttachment decodedDraftAttachment(const JsonBodyReader& element, std::size_t index) {
    const auto& value = element.value();
    if (value.is_string()) return mail::MailDraftPathAttachment{value.get<std::string>()};
    if (value.is_object()) {
        // The key decides, not its value: attachment_id next to filename is refused even when one
        // of them is null, because contains() is also true for a null member.
        if (value.contains("attachment_id")) {
            if (value.contains("filename") || value.contains("content")) {
                auto path = draftElementPath(index);
                path.push_back(CodingKey{"attachment_id", std::nullopt});
                throw DecodingError(DecodingError::Kind::dataCorrupted, path,
                                    "use either `attachment_id` or `filename` with `content`, not both.");
            }
            return mail::MailDraftUploadedAttachment{element.get<std::string>("attachment_id")};
        }
        return mail::MailDraftInlineAttachment{element.get<std::string>("filename"),
                                               element.get<std::string>("content")};
    }
    // A null element goes through the string decode first, so an error thrown there is the one
    // reported; the general shape error below covers numbers, booleans and arrays.
    if (value.is_null()) element.as<std::string>();
    throw DecodingError(DecodingError::Kind::dataCorrupted, draftElementPath(index),
                        "expected a path string, an object with `filename` and `content`, or an object with "
                        "`attachment_id`.");
}

} // namespace

// The limits are checked only after the whole body has decoded, so a malformed member is reported
// before an empty or overlong id list.
DecodedBody<ExportBody> decodeExportBody(const std::optional<std::string>& body) {
    ExportBody decoded;
    try {
        const auto reader = JsonBodyReader::parse(body);
        decoded.ids = documentIds(reader);
        decoded.format = reader.getOptional<std::string>("format").value_or("json");
        decoded.withText = reader.getOptional<bool>("include_ocr_text").value_or(true);
        decoded.withMetadata = reader.getOptional<bool>("include_metadata").value_or(true);
    } catch (const std::exception& error) {
        return ApiResponse::invalidBody(error);
    }
    if (decoded.ids.empty()) return badRequest("document_ids must not be empty");
    // 100 ids pass, 101 are refused.
    if (decoded.ids.size() > maxDocumentIdsPerRequest) return badRequest(tooManyIds);
    // Compared exactly, so "JSON" is refused here, unlike the mail draft's format, which is
    // lowercased first.
    if (decoded.format != "json" && decoded.format != "text" && decoded.format != "csv")
        return badRequest("Invalid format: " + decoded.format + ". Must be json, text, or csv");
    return decoded;
}

DecodedBody<FolderAddBody> decodeFolderAddBody(const std::optional<std::string>& body) {
    try {
        const auto reader = JsonBodyReader::parse(body);
        return FolderAddBody{reader.get<std::string>("path"), reader.getOptional<std::string>("type")};
    } catch (const std::exception& error) {
        return ApiResponse::invalidBody(error);
    }
}

// Unlike an export, an empty id list passes and reaches the caller as an empty vector.
DecodedBody<BulkDeleteBody> decodeBulkDeleteBody(const std::optional<std::string>& body) {
    BulkDeleteBody decoded;
    try {
        decoded.ids = documentIds(JsonBodyReader::parse(body));
    } catch (const std::exception& error) {
        return ApiResponse::invalidBody(error);
    }
    if (decoded.ids.size() > maxDocumentIdsPerRequest) return badRequest(tooManyIds);
    return decoded;
}

// Has no way to refuse: malformed JSON, an array, or a force of 1 or "true" all give false, so
// only an explicit true can force the work.
bool forceRequested(const std::optional<std::string>& body) {
    if (!body || body->empty()) return false;
    nlohmann::json json;
    try {
        json = parseJsonBody(*body);
    } catch (const DecodingError&) {
        return false;
    }
    if (!json.is_object()) return false;
    const auto force = json.find("force");
    // The type test must come before get<bool>(), which throws on a value that is not a boolean.
    return force != json.end() && force->is_boolean() && force->get<bool>();
}

// An empty object decodes to a value with both fields unset, which a caller can tell apart from
// the nothing given for an unreadable body.
std::optional<CloudSyncBody> decodeCloudSyncBody(const std::optional<std::string>& body) {
    try {
        const auto reader = JsonBodyReader::parse(body);
        return CloudSyncBody{reader.getOptional<bool>("enabled"), reader.getOptional<bool>("accept_conditions")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> decodeMobileSyncFolder(const std::optional<std::string>& body) {
    if (!body || body->empty()) return std::nullopt;
    try {
        return JsonBodyReader::parse(body).getOptional<std::string>("folder_path");
    } catch (const std::exception&) {
        // A body that does not decode counts as no body: every folder syncs.
        return std::nullopt;
    }
}

// Any failure to decode gets the one message about the missing code, whichever member caused it.
DecodedBody<PairingBody> decodePairingBody(const std::optional<std::string>& body) {
    PairingBody decoded;
    try {
        const auto reader = JsonBodyReader::parse(body);
        decoded.code = reader.get<std::string>("code");
        decoded.folderPath = reader.getOptional<std::string>("folder_path");
    } catch (const std::exception&) {
        return badRequest(missingCodeMessage);
    }
    // Only the space character is dropped: "123 456 789" shrinks from 11 characters to 9 and
    // passes, while "123-456-789" stays at 11 and is refused. The caller receives the code without
    // its spaces.
    std::erase(decoded.code, ' ');
    const std::size_t length = ula::characterCount(decoded.code);
    if (length != 9) return badRequest("Pairing code must be 9 digits (got " + std::to_string(length) + ")");
    return decoded;
}

DecodedBody<mail::MailDraftRequest> decodeMailDraftBody(const std::optional<std::string>& body) {
    mail::MailDraftRequest draft;
    try {
        const auto reader = JsonBodyReader::parse(body);
        // An absent or null recipient list becomes an empty vector before reader.array is asked
        // for it; a throw while reading an element ends in the catch below and refuses the draft.
        const auto list = [&reader](std::string_view key) {
            std::vector<std::string> values;
            if (!memberPresent(reader, key)) return values;
            for (const auto& element : reader.array(key)) values.push_back(element.as<std::string>());
            return values;
        };
        draft.to = list("to");
        draft.cc = list("cc");
        draft.bcc = list("bcc");
        draft.subject = reader.getOptional<std::string>("subject").value_or("");
        draft.body = reader.getOptional<std::string>("body").value_or("");
        // Read here but judged only after the other members have decoded, so a malformed member is
        // reported before the unsupported HTML body.
        const auto html = reader.getOptional<std::string>("body_html");
        if (memberPresent(reader, "attachments")) {
            const auto elements = reader.array("attachments");
            for (std::size_t i = 0; i < elements.size(); ++i)
                draft.attachments.push_back(decodedDraftAttachment(elements[i], i));
        }
        draft.account = reader.getOptional<std::string>("account");
        draft.open = reader.getOptional<bool>("open").value_or(true);
        const auto format = reader.getOptional<std::string>("format");
        draft.replyToMessageId = reader.getOptional<std::string>("reply_to_message_id");
        draft.replyAll = reader.getOptional<bool>("reply_all").value_or(false);
        draft.quoteOriginal = reader.getOptional<bool>("include_quote").value_or(true);

        // An empty body_html passes, so a client may send the field blank.
        if (html && !html->empty()) return badRequest(mail::MailDraftError::htmlNotSupported().message());
        // Without a format member, draft.format keeps the default of MailDraftRequest.
        if (format) {
            // "HTML" and "Html" both select html; the refusal quotes the text as it was sent, not
            // the lowercased copy.
            const auto lower = asciiLowercased(*format);
            if (lower == "plain")
                draft.format = mail::MailDraftFormat::plain;
            else if (lower == "html")
                draft.format = mail::MailDraftFormat::html;
            else
                return badRequest("format must be 'plain' or 'html', got '" + *format + "'.");
        }
    } catch (const std::exception& error) {
        return ApiResponse::invalidBody(error);
    }
    return draft;
}

} // namespace trovix::api
