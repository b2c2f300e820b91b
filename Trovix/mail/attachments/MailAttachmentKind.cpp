/*
 * Sorts attachments into kinds by what their first bytes show and, failing that, by media type and
 * file name. detectAttachmentKind ties it together: a recognised signature decides at once, and
 * otherwise PDF, image, text and Office are tried in that order, with other as the last resort.
 * The Office test also stands alone for callers that have only a name and a type. The text form of
 * a kind and its parser share one table, so the two can't drift apart.
 */
#include "Trovix/mail/attachments/MailAttachmentKind.hpp"

#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace trovix::mail {

namespace {

std::string extensionOf(const std::optional<std::string>& fileName) {
    return indexing::lowercasedExtension(fileName.value_or(""));
}

// The length test comes first because substr throws when the position lies past the end; short
// input simply does not match.
bool hasAt(std::string_view bytes, std::size_t position, std::string_view signature) {
    return bytes.size() >= position + signature.size() && bytes.substr(position, signature.size()) == signature;
}

} // namespace

std::string_view rawValue(MailAttachmentKind kind) {
    switch (kind) {
    case MailAttachmentKind::pdf:
        return "pdf";
    case MailAttachmentKind::image:
        return "image";
    case MailAttachmentKind::text:
        return "text";
    case MailAttachmentKind::office:
        return "office";
    case MailAttachmentKind::other:
        return "other";
    }
    std::abort();
}

// Tries each kind's rawValue, so the match is exact and "PDF" gives none. A new kind must be added
// to this list too, or its text can't be read back.
std::optional<MailAttachmentKind> mailAttachmentKind(std::string_view raw) {
    for (const auto kind : {MailAttachmentKind::pdf, MailAttachmentKind::image, MailAttachmentKind::text,
                            MailAttachmentKind::office, MailAttachmentKind::other})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::optional<MailAttachmentKind> attachmentKindFromLeadingBytes(std::string_view bytes) {
    // The PDF marker may follow other bytes, so it is searched for and not expected at the start.
    // It must lie wholly within the first 1024 bytes: a marker at 1019 is found, one at 1020 is
    // not.
    if (bytes.substr(0, 1024).find("%PDF-") != std::string_view::npos) return MailAttachmentKind::pdf;
    const auto head = bytes.substr(0, 32);
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes in the two TIFF signatures; as plain C strings they would
    // be cut short at them. RIFF is a container for other formats too, so WEBP at offset 8 is
    // needed as well.
    if (hasAt(head, 0, "\xFF\xD8\xFF"sv) || hasAt(head, 0, "\x89PNG\r\n\x1A\n"sv) || hasAt(head, 0, "GIF8"sv) ||
        hasAt(head, 0, "II\x2A\x00"sv) || hasAt(head, 0, "MM\x00\x2A"sv) ||
        (hasAt(head, 0, "RIFF"sv) && hasAt(head, 8, "WEBP"sv)))
        return MailAttachmentKind::image;
    static constexpr std::array<std::string_view, 8> brands{"heic", "heix", "hevc", "heim",
                                                            "heis", "mif1", "msf1", "avif"};
    // Bytes 4 to 7 must read "ftyp" and bytes 8 to 11 name the brand. Video files share this
    // layout, so "ftypisom" is not taken for an image while "ftypheic" is. The size test
    // guarantees a whole brand.
    if (hasAt(head, 4, "ftyp"sv) && head.size() >= 12 &&
        std::find(brands.begin(), brands.end(), head.substr(8, 4)) != brands.end())
        return MailAttachmentKind::image;
    return std::nullopt;
}

bool isOfficeAttachment(const std::optional<std::string>& fileName, std::string_view mimeType) {
    const auto extension = extensionOf(fileName);
    // A known extension is enough, whatever the media type says; the type is consulted only when
    // the extension doesn't settle it.
    if (!extension.empty() && indexing::cloudFileExtensions().count(extension) > 0) return true;
    static constexpr std::array<std::string_view, 8> officeTypes{"application/vnd.openxmlformats-officedocument",
                                                                 "application/vnd.ms-excel",
                                                                 "application/vnd.ms-powerpoint",
                                                                 "application/msword",
                                                                 "application/vnd.apple.pages",
                                                                 "application/vnd.apple.numbers",
                                                                 "application/vnd.apple.keynote",
                                                                 "application/vnd.oasis.opendocument"};
    const auto type = internal::lowercased(mimeType);
    // Matching a part of the type covers whole families: "application/vnd.oasis.opendocument" also
    // matches its ".text" and ".spreadsheet" types.
    return std::any_of(officeTypes.begin(), officeTypes.end(),
                       [&](std::string_view part) { return type.find(part) != std::string::npos; });
}

MailAttachmentKind detectAttachmentKind(const std::optional<std::string>& head, std::string_view mimeType,
                                        const std::optional<std::string>& fileName) {
    // Content outranks labels: a file named "report.docx" that starts with "%PDF-" is a PDF.
    // Without a head, or with no known signature, the labels decide.
    if (head)
        if (const auto kind = attachmentKindFromLeadingBytes(*head)) return *kind;
    const auto extension = extensionOf(fileName);
    if (mimeType == "application/pdf" || extension == "pdf") return MailAttachmentKind::pdf;
    if (mimeType.starts_with("image/")) return MailAttachmentKind::image;
    static constexpr std::array<std::string_view, 10> imageExtensions{"png",  "jpg", "jpeg", "heic", "heif",
                                                                      "tiff", "tif", "gif",  "bmp",  "webp"};
    if (std::find(imageExtensions.begin(), imageExtensions.end(), extension) != imageExtensions.end())
        return MailAttachmentKind::image;
    // Text is asked before Office, so a file that both tests accept is treated as text.
    if (MailAttachmentTextExtractor::textKind(fileName, mimeType)) return MailAttachmentKind::text;
    if (isOfficeAttachment(fileName, mimeType)) return MailAttachmentKind::office;
    return MailAttachmentKind::other;
}

} // namespace trovix::mail
