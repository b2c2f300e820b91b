#include "Trovix/mail/attachments/MailAttachmentListing.hpp"

#include "Trovix/mail/internal/MailText.hpp"

#include <algorithm>
#include <fstream>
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

bool isAttachmentCandidate(const MailMimePart& part) {
    if (part.disposition == "attachment" || part.fileName) return true;
    const std::string_view type = part.mimeType;
    if (type.starts_with("text/")) return false;
    if (type == "message/rfc822") return true;
    if (type.starts_with("image/")) return part.estimatedSize() > maxDecorationImageBytes || !hasContent(part.body);
    return type.starts_with("application/");
}

// Up to the first 64 bytes of a file; nothing when it can't be read.
std::optional<std::string> leadingBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(attachmentHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.bad()) return std::nullopt;
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<std::int64_t>(size);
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

std::map<std::string, std::filesystem::path> externalAttachmentFiles(const std::filesystem::path& directory) {
    std::map<std::string, std::filesystem::path> files;
    for (const auto& folder : visibleEntries(directory)) {
        std::error_code error;
        if (folder.symlink_status(error).type() != std::filesystem::file_type::directory || error) continue;
        auto entries = visibleEntries(folder.path());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().string() < b.path().filename().string();
        });
        for (const auto& entry : entries) {
            if (entry.symlink_status(error).type() == std::filesystem::file_type::regular && !error) {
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
        for (const auto piece : splitKeepingEmpty(id, '.'))
            if (!piece.empty()) values.push_back(parseDecimal(piece).value_or(0));
        return values;
    };
    const auto left = numbers(a);
    const auto right = numbers(b);
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

MailAttachmentListing listAttachments(const ParsedEmlx& parsed, const std::filesystem::path& emlxUrl) {
    MailAttachmentListing listing;
    const bool partial = emlxUrl.filename().string().ends_with(".partial.emlx");
    const auto files = externalAttachmentFiles(mailAttachmentsDirectory(emlxUrl));
    std::set<std::string> listedPartIds;

    const auto parts = parsed.rawBody ? parseMimeParts(parsed.headers, *parsed.rawBody) : std::vector<MailMimePart>();
    for (const auto& part : parts) {
        if (isSignatureOrEncryption(part.mimeType) || !isAttachmentCandidate(part)) continue;
        MailAttachmentRef ref;
        ref.partId = part.partId;
        ref.name = part.fileName;
        ref.mimeType = part.mimeType;
        if (hasContent(part.body)) {
            ref.source = MailAttachmentRef::Source::inlineBody();
            ref.sizeBytes = part.estimatedSize();
            ref.kind = detectAttachmentKind(part.decodedBody(attachmentHeadBytes), part.mimeType, part.fileName);
            listing.inlineParts.emplace(part.partId, part);
        } else if (!part.declaredSize && !partial) {
            continue; // an empty part of a complete message file: no attachment
        } else if (const auto file = files.find(part.partId); file != files.end()) {
            ref.source = MailAttachmentRef::Source::external(file->second);
            ref.sizeBytes = fileSize(file->second);
            ref.kind = detectAttachmentKind(leadingBytes(file->second), part.mimeType, part.fileName);
        } else {
            ref.source = MailAttachmentRef::Source::missing();
            ref.sizeBytes = part.declaredSize;
            ref.kind = detectAttachmentKind(std::nullopt, part.mimeType, part.fileName);
        }
        if (const auto contentType = headerValue(part.headers, "content-type"))
            listing.contentTypes.emplace(ref.partId, *contentType);
        listedPartIds.insert(ref.partId);
        listing.attachments.push_back(std::move(ref));
    }

    std::vector<std::pair<std::string, std::filesystem::path>> onlyOnDisk;
    for (const auto& [partId, file] : files)
        if (!listedPartIds.contains(partId)) onlyOnDisk.emplace_back(partId, file);
    std::stable_sort(onlyOnDisk.begin(), onlyOnDisk.end(),
                     [](const auto& a, const auto& b) { return partIdPrecedes(a.first, b.first); });
    for (const auto& [partId, file] : onlyOnDisk) {
        MailAttachmentRef ref;
        ref.partId = partId;
        const auto decoded = decodeEncodedWords(file.filename().string());
        const auto name = trimmingCharacters(decoded, "\"' \t");
        if (!name.empty()) ref.name = std::string(name);
        ref.mimeType = "application/octet-stream";
        ref.kind = detectAttachmentKind(leadingBytes(file), ref.mimeType, ref.name);
        ref.sizeBytes = fileSize(file);
        ref.source = MailAttachmentRef::Source::external(file);
        listing.attachments.push_back(std::move(ref));
    }
    return listing;
}

} // namespace trovix::mail
