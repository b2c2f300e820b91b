#pragma once
// A synthetic Mail data folder for the mail reader's tests, and
// the record of everything it wrote, so tests compare what the reader finds
// with what was put there. Deterministic: the same options give the same
// bytes.
//
// Layout below the Mail root:
//   V10/MailData/Envelope Index                       SQLite catalogue
//   V10/<account>/<mailbox>.mbox/<store>/Data/[<d>/...]/Messages/<rowid>[.partial].emlx
//   V10/<account>/<mailbox>.mbox/<store>/Data/[<d>/...]/Attachments/<rowid>/<part id>/<file>
// where the digit folders are those of rowid / 1000, last digit first
// (rowid 56789 lies in Data/6/5/Messages), none below 1000.
//
// The messages cover: LF and CRLF files, a "+" count, a count past the end
// of the file, files with and without a trailing property list; UTF-8,
// ISO-8859-1 quoted-printable, windows-1252 base64, Shift_JIS, KOI8-R and a
// UTF-8 body mislabelled windows-1252; an HTML-only mail with entities,
// scripts, comments and 250 links; RFC 2047 words split inside a character
// across a folded line; RFC 2231 file names in one piece and in continuation
// segments; a partial file whose attachments lie beside it, one missing and
// files only on disk; a chain of four nested forwarded messages; a calendar
// invitation; a PGP-encrypted mail and an S/MIME signature part; a mail at
// rowid 123456 (Data/3/2/1/Messages) with a text-layer PDF and a scanned
// picture attached, made by the document fixture builders; a UTF-16LE text
// attachment (with byte-order mark) before a PDF; a body with a NUL byte; a
// PDF nine multipart levels deep; words in typographic quotes, between dashes
// and before an ellipsis. The catalogue has
// mailboxes whose names need escaping, dates in every stored encoding, a
// Message-ID with a deleted and a live copy, a row without message file and
// recipients out of insertion order. A file for rowid 17 exists complete and
// partial, and there are files the walks must skip (hidden, not a number).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct MailFolderOptions {
    /// The table message_global_data and the column messages.global_message_id.
    bool messageIdHeaderTable = true;
    /// The column messages.deleted.
    bool deletedColumn = true;
};

/// One attachment as the reader should list it.
struct ExpectedMailAttachment {
    enum class Source { inlineBody, external, missing };
    std::string partId;
    std::optional<std::string> name;
    std::string mimeType;
    std::string kind; ///< raw value: pdf, image, text, office, other
    std::optional<std::int64_t> sizeBytes;
    Source source = Source::inlineBody;
    std::filesystem::path file; ///< for external
};

/// One header field of a message file: as written and as decoded.
struct ExpectedHeaderField {
    std::string name;         ///< with its case
    std::string rawValue;     ///< unfolded: continuation lines joined with one blank
    std::string decodedValue; ///< encoded words decoded (content-type and -disposition stay raw)
};

struct ExpectedRecipient {
    std::string address;
    std::optional<std::string> comment;
    std::int64_t type = 0;
};

/// One message of the catalogue and, where it has one, its file.
struct GeneratedMail {
    std::int64_t rowid = 0;
    std::string label; ///< what the message is there for

    // The catalogue row as MailRecord should read it.
    std::optional<std::string> messageId; ///< the header when the table is present and not empty, else documentId
    std::optional<std::string> subject;
    std::optional<std::string> senderAddress;
    std::optional<std::string> senderName;
    std::optional<std::int64_t> mailboxRowid;
    std::optional<std::string> mailboxUrl;
    std::optional<std::string> dateSent; ///< ISO 8601
    std::optional<std::string> dateReceived;
    std::optional<std::int64_t> flags;
    std::optional<bool> read;
    std::optional<std::string> summary;
    std::optional<std::string> documentId;
    bool deleted = false;
    std::vector<ExpectedRecipient> recipients; ///< in position order

    // The message file, when there is one.
    std::optional<std::filesystem::path> file;
    std::int64_t bytecountPrefix = 0;
    bool hasTrailingPlist = false;
    bool truncated = false;                                 ///< the file holds fewer bytes than its count
    std::int64_t bodyByteCount = 0;                         ///< of the body as it lies in the file
    std::vector<ExpectedHeaderField> headers;               ///< top-level fields in file order
    std::optional<std::string> text;                        ///< the searchable body text
    std::vector<std::pair<std::string, std::string>> links; ///< (text, url)
    bool linksTruncated = false;
    std::vector<ExpectedMailAttachment> attachments;
    /// Part id to a word that only that attachment's text holds (not the body).
    std::map<std::string, std::string> attachmentWords;
};

struct GeneratedMailbox {
    std::int64_t rowid = 0;
    std::string url;
    std::optional<std::int64_t> totalCount;
};

struct MailFolderFixture {
    std::filesystem::path mailRoot;
    std::filesystem::path envelopeIndex;
    std::vector<GeneratedMailbox> mailboxes;
    std::vector<GeneratedMail> mails; ///< ascending by rowid
    /// Row id to the message file a walk of the Mail root should map it to.
    std::map<std::int64_t, std::filesystem::path> messageFiles;

    const GeneratedMail& mail(std::int64_t rowid) const;
};

/// Writes the folder below `mailRoot` (created; it must not hold a previous
/// folder). Throws std::runtime_error when a file can't be written.
MailFolderFixture writeMailFolder(const std::filesystem::path& mailRoot, MailFolderOptions options = {});

/// A bare catalogue of plain rows with the given rowids (subject "Mail <rowid>",
/// one mailbox, no message files) for paging tests. Reading the row of a
/// rowid in `unreadable` fails with an SQLite error, as in a damaged database.
void writePlainEnvelopeIndex(const std::filesystem::path& file, const std::vector<std::int64_t>& rowids,
                             const std::set<std::int64_t>& unreadable = {});

/// A bare catalogue as writePlainEnvelopeIndex writes it whose every row has
/// a message file in the INBOX's Data folder below `mailRoot`; `message(rowid)`
/// gives the RFC 822 text of each.
void writePlainMailFolder(const std::filesystem::path& mailRoot, const std::vector<std::int64_t>& rowids,
                          const std::function<std::string(std::int64_t)>& message);

/// The folder of message files of `rowid` below a mailbox's Data folder.
std::filesystem::path messagesFolder(const std::filesystem::path& dataFolder, std::int64_t rowid);

/// The bytes of a message file: the count line "<count>\n", the message and
/// the property list when asked for.
std::string emlxFileBytes(const std::string& message, bool trailingPlist, const std::string& countLine = "");

} // namespace testsupport
