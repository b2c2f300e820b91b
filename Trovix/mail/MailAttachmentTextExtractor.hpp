#pragma once
// Readable text from message bodies, MIME parts and text-like attachments.
//
// Decoding core: a charset chosen from the content type (a fixed table for
// the common names, ICU for any other charset it knows, UTF-8 by default),
// a guard that prefers UTF-8 where the declared charset's reading shows the
// marks of misdecoded UTF-8, HTML to text, iCalendar to a short property
// list, whitespace normalising, and text(), the text of a whole body: for a
// multipart body its text/plain parts, else its HTML parts, else its
// calendar parts; for a single part, and for a multipart without a
// boundary, the body decoded by its transfer encoding and charset. A
// multipart/digest, or a multipart holding one, is read from its MIME tree:
// the digest's parts are messages unless they say otherwise, and each
// message gives the text of its own body, without its header lines.
//
// Text-like attachments: textKind() classifies plain text, RTF, HTML and
// attached messages; the four readers extract them. An attached message is
// read into "[Forwarded] <subject>", "From: <sender>", its body and the text
// of its own text-like attachments, three levels of attached messages deep;
// inside one, parts above 10 MiB are skipped.
//
// Regular expressions are ICU's; positions count UTF-16 code units. All
// functions are pure (the entity table is built once) and run on any thread.

#include <optional>
#include <string>
#include <string_view>

namespace trovix::mail {

enum class MailTextEncoding {
    utf8,
    utf16,
    isoLatin1,
    isoLatin2,
    isoLatin9,
    windowsCP1252,
    windowsCP1250,
    windowsCP1251,
    koi8r,
    shiftJIS,
    japaneseEUC,
    gb18030,
    big5,
    eucKR,
    ascii
};

enum class MailAttachmentTextKind { plain, rtf, html, eml };

class MailAttachmentTextExtractor {
public:
    /// Nesting limit of attached messages: the outermost call has depth 0.
    static constexpr int maxForwardDepth = 2;
    /// Parts of an attached message above this size are skipped.
    static constexpr std::size_t maxForwardedPartBytes = 10485760;

    /// The searchable text of a message body or single part (still in its
    /// transfer encoding); nothing when it yields no text.
    static std::optional<std::string> text(std::string_view body, const std::optional<std::string>& contentType,
                                           const std::optional<std::string>& transferEncoding);
    /// Bytes to text: UTF-16 when a byte-order mark or the zero bytes of
    /// UTF-16 show it; else UTF-8 unless the declared charset reads them
    /// without the marks of misdecoded UTF-8; not UTF-8: the declared charset
    /// (sequences that are broken in it replaced by U+FFFD, unless it is
    /// UTF-8 or US-ASCII), else the UTF-8 sequences there are and every other
    /// byte as ISO-8859-1. The declared charset is the table's (encoding()) for
    /// the names the table lists; any other charset ICU knows is read with
    /// ICU in that charset.
    static std::optional<std::string> decodeText(std::string_view bytes, std::string_view contentType);
    /// The encoding a content type (or bare charset name) names, by substring.
    static MailTextEncoding encoding(std::string_view contentType);
    /// True when the text holds one of the six sequences UTF-8 leaves when
    /// read as Windows-1252 ("Ã¼", "Ã¶", "Ã¤", "ÃŸ", "Ã©", "â€").
    static bool looksMisdecoded(std::string_view text);
    /// HTML to text (not whitespace-normalised): scripts, styles and comments
    /// dropped, line breaks for <br> and block ends, tags to blanks, the named
    /// and numeric character references decoded. Tags compare case-sensitively.
    static std::string htmlToText(std::string_view html);
    /// Runs of blanks and tabs to one blank, blanks at line ends removed, more
    /// than two line feeds to two, whitespace trimmed at both ends.
    static std::string normalizeWhitespace(std::string_view text);
    /// The SUMMARY, DESCRIPTION, LOCATION, DTSTART, DTEND, ORGANIZER, ATTENDEE
    /// and URL lines of an iCalendar text as "NAME: value"; "" when none.
    static std::string calendarText(std::string_view calendar);

    /// The text-like kind of an attachment, or nothing.
    static std::optional<MailAttachmentTextKind> textKind(const std::optional<std::string>& fileName,
                                                          std::string_view mimeType);
    /// A text file's bytes as text: in the charset its part's content type
    /// declares, read as decodeText reads it; without one, UTF-8 or UTF-16 by
    /// byte-order mark or byte pattern, else UTF-8 when valid, else ISO-8859-1.
    static std::optional<std::string> plainText(std::string_view bytes, std::string_view contentType = {});
    static std::optional<std::string> rtfText(std::string_view bytes);
    /// An HTML file's text; its bytes read as plainText reads them.
    static std::optional<std::string> htmlText(std::string_view bytes, std::string_view contentType = {});
    /// The summary of an attached message; nothing beyond maxForwardDepth.
    static std::optional<std::string> forwardedText(std::string_view message, int depth);
};

} // namespace trovix::mail
