#pragma once
// The kind of a mail attachment, which chooses how its text is extracted:
// from its leading bytes (PDF and image signatures), else its media type and
// file name. Pure functions; the constant sets are built once; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail {

/// Stored and reported by its raw value ("pdf", "image", "text", "office", "other").
enum class MailAttachmentKind { pdf, image, text, office, other };

std::string_view rawValue(MailAttachmentKind kind);
/// The kind of a raw value; nothing for any other text.
std::optional<MailAttachmentKind> mailAttachmentKind(std::string_view raw);

/// First match wins: a signature in `head` (at most the first 64 bytes are
/// passed); application/pdf or a .pdf name; an image/ type; an image file
/// extension; a text-like attachment; an Office attachment; else other.
MailAttachmentKind detectAttachmentKind(const std::optional<std::string>& head, std::string_view mimeType,
                                        const std::optional<std::string>& fileName);
/// pdf when "%PDF-" occurs in the first 1024 bytes; image for a JPEG, PNG,
/// GIF, TIFF, WebP or HEIF/AVIF signature in the first 32; else nothing.
std::optional<MailAttachmentKind> attachmentKindFromLeadingBytes(std::string_view bytes);
/// True when the file's extension is one the conversion service takes, or
/// the media type is an Office one.
bool isOfficeAttachment(const std::optional<std::string>& fileName, std::string_view mimeType);

} // namespace trovix::mail
