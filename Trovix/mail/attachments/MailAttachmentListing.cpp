/*
 * Turns one parsed message file into its attachment list in two passes. listAttachments() maps the
 * message's Attachments folder from part ids to files, then walks the MIME parts and settles for
 * each candidate whether its bytes are in the message body, in one of those files or missing.
 * Files whose part id that walk didn't list follow as attachments of their own. The set of listed
 * part ids links the passes, so a file already used for a MIME part isn't listed twice.
 */
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"

#include "Platform/PathContainment.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace trovix::mail {

using namespace internal;

namespace {

// Signed and encrypted messages carry these parts; they are never attachments.
bool isSignatureOrEncryption(std::string_view mimeType) {
    return mimeType == "application/pkcs7-signature" || mimeType == "application/x-pkcs7-signature" ||
           mimeType == "application/pgp-signature" || mimeType == "application/pgp-encrypted";
}

// Small images without a name or attachment disposition are decoration, not attachments.
constexpr std::int64_t maxDecorationImageBytes = 2047;

bool hasContent(std::string_view body) {
    return body.find_first_not_of(" \t\n\r") != std::string_view::npos;
}

// A disposition or file name settles it even for text or a tiny image, so a named 500-byte logo is
// listed; only parts with neither are judged by media type.
bool isAttachmentCandidate(const MailMimePart& part) {
    if (part.disposition == "attachment" || part.fileName) return true;
    const std::string_view type = part.mimeType;
    if (type.starts_with("text/")) return false;
    if (type == "message/rfc822") return true;
    // A picture of 2047 bytes is left out and one of 2048 is kept. An empty body says nothing
    // about the picture's real size, so such a part stays a candidate and listAttachments()
    // decides.
    if (type.starts_with("image/")) return part.estimatedSize() > maxDecorationImageBytes || !hasContent(part.body);
    return type.starts_with("application/");
}

// The size and up to the first 64 bytes of an attachment file of the Mail folder.
struct FileHead {
    std::optional<std::int64_t> size;
    std::optional<std::string> bytes;
};

FileHead fileHead(const std::filesystem::path& file, const std::filesystem::path& mailRoot) {
    const auto opened = openMailFolderFile(file, mailRoot);
    struct stat status {};
    // Size and bytes come from the one open descriptor, so they describe the same file even if the
    // path is replaced meanwhile.
    if (!opened || ::fstat(opened.get(), &status) != 0) return {};
    std::string head(attachmentHeadBytes, '\0');
    const ssize_t read = ::pread(opened.get(), head.data(), head.size(), 0);
    // The size still holds when only the read fails; the kind then rests on media type and name.
    if (read < 0) return {static_cast<std::int64_t>(status.st_size), std::nullopt};
    // A file shorter than 64 bytes is cut to what was read, so the zero padding doesn't reach the
    // signature check.
    head.resize(static_cast<std::size_t>(read));
    return {static_cast<std::int64_t>(status.st_size), std::move(head)};
}

bool isHidden(const std::filesystem::path& entry) {
    return entry.filename().string().starts_with('.');
}

std::vector<std::filesystem::directory_entry> visibleEntries(const std::filesystem::path& directory) {
    std::vector<std::filesystem::directory_entry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return entries;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) return {};
        if (!isHidden(it->path())) entries.push_back(*it);
    }
    return entries;
}

} // namespace

std::filesystem::path mailAttachmentsDirectory(const std::filesystem::path& emlxUrl) {
    const auto name = emlxUrl.filename().string();
    return emlxUrl.parent_path().parent_path() / "Attachments" / name.substr(0, name.find('.'));
}

std::map<std::string, std::filesystem::path> externalAttachmentFiles(const std::filesystem::path& directory,
                                                                     const std::filesystem::path& mailRoot) {
    std::map<std::string, std::filesystem::path> files;
    for (const auto& folder : visibleEntries(directory)) {
        std::error_code error;
        // symlink_status() doesn't follow links, so a linked folder is passed over; the same call
        // below drops linked files.
        if (folder.symlink_status(error).type() != std::filesystem::file_type::directory || error) continue;
        auto entries = visibleEntries(folder.path());
        // Directory order is unspecified; sorting by name lets the same file win on each call.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().string() < b.path().filename().string();
        });
        for (const auto& entry : entries) {
            if (entry.symlink_status(error).type() == std::filesystem::file_type::regular && !error &&
                platform::isWithin(entry.path(), mailRoot)) {
                // One file per part id: later names in this sub-folder are ignored, and a
                // sub-folder without a fitting file gets no entry.
                files.emplace(folder.path().filename().string(), entry.path());
                break;
            }
        }
    }
    return files;
}

bool partIdPrecedes(std::string_view a, std::string_view b) {
    auto numbers = [](std::string_view id) {
        std::vector<long long> values;
        // Empty pieces are dropped, so "1..2" gives {1, 2} like "1.2". The ids "x" and "0" both
        // give {0}, and neither precedes the other.
        for (const auto piece : splitKeepingEmpty(id, '.'))
            if (!piece.empty()) values.push_back(parseDecimal(piece).value_or(0));
        return values;
    };
    const auto left = numbers(a);
    const auto right = numbers(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

MailAttachmentListing listAttachments(const ParsedEmlx& parsed, const std::filesystem::path& emlxUrl,
                                      const std::filesystem::path& mailRoot) {
    MailAttachmentListing listing;
    const bool partial = emlxUrl.filename().string().ends_with(".partial.emlx");
    const auto files = externalAttachmentFiles(mailAttachmentsDirectory(emlxUrl), mailRoot);
    std::set<std::string> listedPartIds;

    const auto parts = parsed.rawBody ? parseMimeParts(parsed.headers, *parsed.rawBody) : std::vector<MailMimePart>();
    for (const auto& part : parts) {
        if (isSignatureOrEncryption(part.mimeType) || !isAttachmentCandidate(part)) continue;
        MailAttachmentRef ref;
        ref.partId = part.partId;
        ref.name = part.fileName;
        ref.mimeType = part.mimeType;
        // Bytes in the message win over a file on disk with the same part id.
        if (hasContent(part.body)) {
            ref.source = MailAttachmentRef::Source::inlineBody();
            ref.sizeBytes = part.estimatedSize();
            ref.kind = detectAttachmentKind(part.decodedBody(attachmentHeadBytes), part.mimeType, part.fileName);
            listing.inlineParts.emplace(part.partId, part);
        } else if (!part.declaredSize && !partial) {
            continue; // an empty part of a complete message file: no attachment
        } else if (const auto file = files.find(part.partId); file != files.end()) {
            const auto head = fileHead(file->second, mailRoot);
            ref.source = MailAttachmentRef::Source::external(file->second);
            ref.sizeBytes = head.size;
            ref.kind = detectAttachmentKind(head.bytes, part.mimeType, part.fileName);
        } else {
            // No bytes to look at: the kind comes from media type and name alone, and the size, if
            // any, is the declared one.
            ref.source = MailAttachmentRef::Source::missing();
            ref.sizeBytes = part.declaredSize;
            ref.kind = detectAttachmentKind(std::nullopt, part.mimeType, part.fileName);
        }
        if (const auto contentType = headerValue(part.headers, "content-type"))
            listing.contentTypes.emplace(ref.partId, *contentType);
        // Must come before the move below, after which ref.partId can't be relied on.
        listedPartIds.insert(ref.partId);
        listing.attachments.push_back(std::move(ref));
    }

    std::vector<std::pair<std::string, std::filesystem::path>> onlyOnDisk;
    for (const auto& [partId, file] : files)
        if (!listedPartIds.contains(partId)) onlyOnDisk.emplace_back(partId, file);
    // The map yields ids in text order, "1.10" before "1.2"; this puts them in numeric order, and
    // a stable sort keeps text order for ids that compare equal.
    std::stable_sort(onlyOnDisk.begin(), onlyOnDisk.end(),
                     [](const auto& a, const auto& b) { return partIdPrecedes(a.first, b.first); });
    for (const auto& [partId, file] : onlyOnDisk) {
        MailAttachmentRef ref;
        ref.partId = partId;
        const auto decoded = decodeEncodedWords(file.filename().string());
        const auto name = trimmingCharacters(decoded, "\"' \t");
        if (!name.empty()) ref.name = std::string(name);
        // No MIME part describes this file, so it gets the generic media type and its kind depends
        // on the leading bytes and the name; ref.name must therefore be set before the kind is
        // detected.
        ref.mimeType = "application/octet-stream";
        const auto head = fileHead(file, mailRoot);
        ref.kind = detectAttachmentKind(head.bytes, ref.mimeType, ref.name);
        ref.sizeBytes = head.size;
        ref.source = MailAttachmentRef::Source::external(file);
        listing.attachments.push_back(std::move(ref));
    }
    return listing;
}

} // namespace trovix::mail
