#pragma once
// The reference to one attachment of one mail, without its bytes: which MIME
// part it is, its name, media type, kind and size as far as known, and where
// the bytes are. A snapshot taken when the message is read; (message
// external id, partId) identifies an attachment throughout the system.

#include "Trovix/mail/attachments/MailAttachmentKind.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace trovix::mail {

struct MailAttachmentRef {
    /// Where the bytes of an attachment are.
    struct Source {
        enum class Kind {
            external,   ///< the whole file at `url`, in the message's Attachments folder
            inlineBody, ///< the body of MIME part `partId` of the message file, in its transfer encoding
            missing,    ///< Mail kept only the part's headers and hasn't downloaded the bytes
        };
        Kind kind = Kind::missing;
        std::filesystem::path url; ///< for external only

        static Source external(std::filesystem::path url) { return Source{Kind::external, std::move(url)}; }
        static Source inlineBody() { return Source{Kind::inlineBody, {}}; }
        static Source missing() { return Source{Kind::missing, {}}; }
        bool operator==(const Source&) const = default;
    };

    std::string partId;              ///< dotted MIME part id; the sub-folder name for a file found only on disk
    std::optional<std::string> name; ///< the part's file name (the file's name for a file found only on disk)
    std::string mimeType;            ///< lower-cased, no parameters; application/octet-stream for a file only on disk
    MailAttachmentKind kind = MailAttachmentKind::other;
    std::optional<std::int64_t> sizeBytes; ///< estimated (inline), file size (external), declared (missing)
    Source source;

    bool operator==(const MailAttachmentRef&) const = default;
};

} // namespace trovix::mail
