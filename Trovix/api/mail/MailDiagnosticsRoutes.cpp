// Looking under the mail index, at Mail's own files:
//   peek             one Envelope Index message row
//   tree             the direct entries of a folder of the Mail folder
//                    (subpath; the first 200 in listing order, all counted)
//   find-emlx        the message file of a rowid, by a walk of the Mail folder
//   debug-extract    what the parser makes of that file
//   debug-enumerate  a window of message rows (limit, default 500, unbounded;
//                    negative: all; since)
//   find-rowid       up to 10 rows whose subject is LIKE %subject_like%
// (the text bound as a parameter: "%" and "_" act as wildcards, nothing
// else of it reaches the statement).
// Each looks only into a Mail folder: a Mail root that is no folder is
// answered 404, one that is no Mail folder by mail::MailRootChoice (a root
// stored before that rule, such as "/") 409. The folder tree lists must stay
// inside the Mail folder by real path: ".." and symbolic links that lead
// out are refused with 400, a NUL or a name too long for the system with
// 400, a folder that isn't there or names a file is 404; the folder is then
// listed through the handle that was checked, opened one name at a time
// without a link from the Mail folder opened as itself (and as the folder
// recorded, MailRootBookmark::openMailRoot): while a link or another folder
// stands at its path the tree answers 409. The Envelope Index is read only
// when it lies inside the Mail folder by real path (else 400), a message
// file only as mail::openMailFolderFile allows. The walks never follow symbolic links.
// Nothing here looks at the mail index or the switch.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Platform/DirectoryHandles.hpp"
#include "Platform/PathContainment.hpp"
#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/mail/MailMessageRecords.hpp"
#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/MailRootChoice.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <variant>

namespace trovix::api {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t treeEntryLimit = 200;
/// The extraction of debug-extract reads at most this much of the body.
constexpr std::size_t extractedBodyBytes = 100000;
constexpr std::size_t rawPreviewBytes = 500;
constexpr std::int64_t findRowidLimit = 10;

/// The Mail root to look into, or the answer that refuses to.
std::variant<fs::path, ApiResponse> checkedMailRoot() {
    const auto root = MailHandler::mailRoot();
    const auto choice = mail::MailRootChoice::of(root);
    switch (choice.verdict) {
    case mail::MailRootChoice::Verdict::accepted:
        return choice.folder;
    case mail::MailRootChoice::Verdict::notAFolder:
        return ApiResponse::error(404, "not_found", "The Mail folder " + root.string() + " does not exist");
    case mail::MailRootChoice::Verdict::notAMailFolder:
        break;
    }
    return ApiResponse::error(409, "conflict",
                              "The Mail folder " + root.string() +
                                  " holds no V10/MailData/Envelope Index; choose the Mail folder with POST "
                                  "/api/v1/mail/setup");
}

/// 409 for a Mail root whose path leads elsewhere than when it was checked.
ApiResponse replacedMailRoot(const fs::path& root) {
    return ApiResponse::error(409, "conflict",
                              "The Mail folder " + root.string() +
                                  " is no longer the folder that was chosen: another folder or a link has taken its "
                                  "place. Choose the Mail folder with POST /api/v1/mail/setup");
}

/// The Envelope Index of a checked Mail root, or 400 when it leads outside it.
std::variant<fs::path, ApiResponse> checkedEnvelopeIndex() {
    auto root = checkedMailRoot();
    if (auto* refusal = std::get_if<ApiResponse>(&root)) return std::move(*refusal);
    const auto& folder = std::get<fs::path>(root);
    const auto envelope = MailHandler::envelopeIndexPath(folder);
    std::error_code error;
    if (fs::exists(fs::symlink_status(envelope, error)) && !platform::isWithin(envelope, folder))
        return ApiResponse::error(400, "bad_request", "The Envelope Index leads outside the Mail folder");
    return envelope;
}

ApiResponse invalidRowid() {
    return ApiResponse::error(400, "bad_request", "Missing or invalid rowid");
}

ApiResponse internalError(const std::string& message) {
    return ApiResponse::error(500, "internal_error", message);
}

std::int64_t fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

bool isAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string latin1Text(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

} // namespace

ApiResponse MailHandler::peek(const ApiRequest& request) const {
    const auto rowid = integerParameter(request, "rowid");
    if (!rowid) return invalidRowid();
    const auto envelope = checkedEnvelopeIndex();
    if (const auto* refusal = std::get_if<ApiResponse>(&envelope)) return *refusal;
    MailPeekResponse response;
    response.rowid = *rowid;
    try {
        mail::EnvelopeIndexReader reader(std::get<fs::path>(envelope));
        response.columns = reader.detail(*rowid);
    } catch (const std::exception& error) {
        return internalError(error.what());
    }
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::tree(const ApiRequest& request) const {
    const auto checked = checkedMailRoot();
    if (const auto* refusal = std::get_if<ApiResponse>(&checked)) return *refusal;
    const auto& root = std::get<fs::path>(checked);
    auto directory = root;
    fs::path below; // the folder's real path below the Mail folder; empty: the Mail folder
    if (const auto subpath = nonEmptyParameter(request, "subpath")) {
        if (subpath->find('\0') != std::string::npos)
            return ApiResponse::error(400, "bad_request", "subpath must not hold a NUL character");
        // A leading "/" adds nothing: the subpath is relative to the Mail folder.
        directory /= fs::path(*subpath).relative_path();
        const auto resolved = platform::resolvedPath(directory);
        if (!resolved || !platform::startsWithComponents(*resolved, root))
            return ApiResponse::error(400, "bad_request", "subpath must stay inside the Mail folder");
        below = resolved->lexically_relative(root);
        if (below == ".") below.clear();
    }
    // Listed through the Mail folder as it was opened, the subfolder opened
    // one name at a time without a link: a folder swapped for a link since,
    // the Mail folder's own included, is not listed.
    auto folder = mail::MailRootBookmark::shared().openMailRoot();
    if (!folder && (errno == EXDEV || errno == ELOOP || errno == ENOTDIR)) return replacedMailRoot(root);
    if (folder && platform::realPathOf(folder.get()) != root) return replacedMailRoot(root);
    if (folder && !below.empty()) folder = platform::openBeneath(folder.get(), below, O_RDONLY | O_DIRECTORY);
    const int openError = errno;
    DIR* listing = folder ? ::fdopendir(folder.get()) : nullptr;
    if (!listing) {
        const int error = folder ? errno : openError;
        if (error == ENOENT || error == ENOTDIR)
            return ApiResponse::error(404, "not_found", "No folder " + directory.string() + " in the Mail folder");
        if (error == ENAMETOOLONG) return ApiResponse::error(400, "bad_request", "subpath is too long");
        if (error == ELOOP || error == EXDEV)
            return ApiResponse::error(400, "bad_request", "subpath must stay inside the Mail folder");
        return internalError("List failed for " + directory.string() + ": " + platform::errorText(error));
    }
    folder.release(); // the listing owns it now
    const std::unique_ptr<DIR, int (*)(DIR*)> closing(listing, ::closedir);

    MailTreeResponse response;
    response.path = directory.string();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno != 0)
                return internalError("List failed for " + directory.string() + ": " + platform::errorText(errno));
            break;
        }
        const std::string name = entry->d_name;
        if (name.starts_with('.')) continue;
        ++response.count;
        if (response.entries.size() == treeEntryLimit) continue;
        // The entry itself, not what a link points to.
        struct stat status {};
        const bool known = ::fstatat(::dirfd(listing), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        const bool isDir = known && S_ISDIR(status.st_mode);
        const bool isFile = known && S_ISREG(status.st_mode);
        response.entries.push_back({name, isDir, isFile ? static_cast<std::int64_t>(status.st_size) : 0});
    }
    response.truncated = response.count > static_cast<std::int64_t>(treeEntryLimit);
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::findEmlx(const ApiRequest& request) const {
    const auto rowid = integerParameter(request, "rowid");
    if (!rowid) return invalidRowid();
    const auto root = checkedMailRoot();
    if (const auto* refusal = std::get_if<ApiResponse>(&root)) return *refusal;
    const auto files = mail::scanEmlxFiles(std::get<fs::path>(root));
    MailFindEmlxResponse response;
    response.rowid = *rowid;
    response.indexedTotal = static_cast<std::int64_t>(files.size());
    if (const auto found = files.find(*rowid); found != files.end()) {
        response.found = true;
        response.path = found->second.string();
        response.size = fileSize(found->second);
    }
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::debugExtract(const ApiRequest& request) const {
    const auto rowid = integerParameter(request, "rowid");
    if (!rowid) return invalidRowid();
    const auto root = checkedMailRoot();
    if (const auto* refusal = std::get_if<ApiResponse>(&root)) return *refusal;
    const auto files = mail::scanEmlxFiles(std::get<fs::path>(root));
    MailDebugExtractResponse response;
    response.rowid = *rowid;
    const auto found = files.find(*rowid);
    if (found == files.end()) return ApiResponse::json(200, response.toJson());
    const auto& file = found->second;
    response.emlxPath = file.string();
    response.fileSize = fileSize(file);
    std::string bytes;
    if (!mail::readMailFolderFile(file, std::get<fs::path>(root), bytes))
        return ApiResponse::json(200, response.toJson());
    mail::ParsedEmlx parsed;
    try {
        parsed = mail::parseEmlx(bytes, 0);
    } catch (const std::exception&) {
        return ApiResponse::json(200, response.toJson()); // not a message file: nothing extracted
    }
    const std::string_view body = parsed.rawBody ? std::string_view(*parsed.rawBody) : std::string_view();
    response.headersSummary = parsed.headers;
    response.rawBodySize = static_cast<std::int64_t>(body.size());
    response.extractedBody = mail::MailAttachmentTextExtractor::text(body.substr(0, extractedBodyBytes),
                                                                     parsed.contentType(),
                                                                     parsed.contentTransferEncoding())
                                 .value_or("");
    const auto preview = body.substr(0, rawPreviewBytes);
    response.rawBodyPreview = isAscii(preview) ? std::string(preview) : latin1Text(preview);
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::debugEnumerate(const ApiRequest& request) const {
    DebugEnumerateResponse response;
    response.requestedLimit = integerParameter(request, "limit").value_or(500);
    response.since = integerParameter(request, "since").value_or(0);
    const auto envelope = checkedEnvelopeIndex();
    if (const auto* refusal = std::get_if<ApiResponse>(&envelope)) return *refusal;
    std::vector<mail::MailRecord> rows;
    try {
        mail::EnvelopeIndexReader reader(std::get<fs::path>(envelope));
        rows = reader.enumerate(response.requestedLimit < 0 ? std::nullopt : std::optional(response.requestedLimit),
                                response.since);
    } catch (const std::exception& error) {
        return internalError(std::string("enumerate failed: ") + error.what());
    }
    response.count = static_cast<std::int64_t>(rows.size());
    if (!rows.empty()) {
        response.firstRowid = rows.front().rowid;
        response.lastRowid = rows.back().rowid;
        response.firstSubject = rows.front().subject.value_or("");
        response.lastSubject = rows.back().subject.value_or("");
    }
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::findRowid(const ApiRequest& request) const {
    const auto subject = nonEmptyParameter(request, "subject_like");
    if (!subject) return ApiResponse::error(400, "bad_request", "Missing subject_like");
    const auto envelope = checkedEnvelopeIndex();
    if (const auto* refusal = std::get_if<ApiResponse>(&envelope)) return *refusal;
    MailFindRowidResponse response;
    try {
        mail::EnvelopeIndexReader reader(std::get<fs::path>(envelope));
        for (auto& [rowid, text] : reader.findRowids("%" + *subject + "%", findRowidLimit))
            response.matches.push_back({rowid, std::move(text)});
    } catch (const std::exception& error) {
        return internalError(error.what());
    }
    return ApiResponse::json(200, response.toJson());
}

} // namespace trovix::api
