/*
 * Writes a synthetic mail folder, made of an SQLite catalogue, .emlx message files and attachment
 * files, and returns beside it what a reader is expected to find there. The centre is a list of
 * planned mails, each holding the bytes to store and the values expected from them.
 * writeMailFolder gets that list, hands it to writeEnvelopeIndex for the database, turns each mail
 * with a file into bytes on disk, and has expectationOf derive the expected result. Stored and
 * expected values are written out separately, so a change to one needs the matching change to the
 * other. The plain variants skip the list and write uniform mails for given rowids.
 */
#include "TestSupport/MailFolderFixture.hpp"

#include "TestSupport/DocumentFixtures.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// --- Encoders ---------------------------------------------------------------------

std::string base64Lines(const std::string& bytes) {
    // Turns three bytes at a time into four digits of six bits each, then breaks the digits into
    // lines. The text does not end in a line break; whoever places it adds one.
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters: a byte such as 0xFF held in a signed char would be
        // negative and set the bits of its neighbours too.
        std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        encoded.push_back(alphabet[group >> 18 & 63]);
        encoded.push_back(alphabet[group >> 12 & 63]);
        // A group short of bytes is padded with '='. The two bytes "PK" make the group 0x504B00,
        // whose digits are 20, 4 and 44, so they become "UEs=".
        encoded.push_back(i + 1 < bytes.size() ? alphabet[group >> 6 & 63] : '=');
        encoded.push_back(i + 2 < bytes.size() ? alphabet[group & 63] : '=');
    }
    std::string lines;
    // Lines hold 76 digits, with a break between lines but none after the last: 100 digits give a
    // line of 76 and one of 24.
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        if (i > 0) lines.push_back('\n');
        lines += encoded.substr(i, 76);
    }
    return lines;
}

// Quoted-printable with LF hard line breaks and soft breaks before 76 characters.
std::string quotedPrintable(const std::string& bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t lineLength = 0;
    for (char ch : bytes) {
        // The unsigned value is needed for the comparison with 0x80 and for the two table lookups;
        // a negative char would index before the table.
        const auto c = static_cast<unsigned char>(ch);
        // A line feed passes through as a real line break and starts the length count again.
        if (c == '\n') {
            out.push_back('\n');
            lineLength = 0;
            continue;
        }
        std::string piece(1, ch);
        // Only '=' and bytes from 0x80 up are escaped, so 0xFC becomes "=FC". The bytes are taken
        // as they come, whatever their charset, which lets mail 2 pass in ISO-8859-1 text.
        if (c == '=' || c >= 0x80) piece = std::string{'=', hex[c >> 4], hex[c & 15]};
        // A line stops at 75 characters because the '=' of the soft break is the 76th. The piece
        // is measured whole, so an escape of three characters is never torn apart by a break.
        if (lineLength + piece.size() > 75) {
            out += "=\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    }
    return out;
}

// Puts a CR before each LF and does not look for one already there: text that has CRLF would end
// up with CR CR LF. It is therefore meant to run once, over text built with LF.
std::string toCrlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Deterministic bytes after a file signature.
std::string binary(const std::string& signature, std::size_t size) {
    // `size` is the full length with the signature included; a signature longer than that is kept
    // whole. The filler depends on the position alone: after the 18 bytes of the PDF signature of
    // mail 8 the next byte is 18 * 7 % 251 = 126. The same call therefore gives the same bytes in
    // each run.
    std::string bytes = signature;
    for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
    return bytes;
}

// --- Messages ---------------------------------------------------------------------

struct Header {
    // The bare field name; renderHeaders adds the colon and the blank.
    std::string name;
    std::vector<std::string> lines; ///< first line, then continuation lines (written after one blank)
    std::string decoded;            ///< empty: same as the unfolded raw value
};

// The unfolded value: continuation lines are joined to the first by one blank, the same blank
// renderHeaders writes at their start. expectationOf uses it as the raw value a reader should
// report.
std::string rawValue(const Header& header) {
    std::string value;
    for (const auto& line : header.lines) value += (value.empty() ? "" : " ") + line;
    return value;
}

// Each header ends in LF and the blank line after the block is left to the caller, so the result
// can also serve as the top of a nested message. A header needs at least one line, as the first is
// taken unchecked.
std::string renderHeaders(const std::vector<Header>& headers) {
    std::string out;
    for (const auto& header : headers) {
        out += header.name + ": " + header.lines.front() + "\n";
        for (std::size_t i = 1; i < header.lines.size(); ++i) out += " " + header.lines[i] + "\n";
    }
    return out;
}

// One part of a multipart body, with its body already in transfer encoding; multipartBody adds the
// delimiters and the blank line between the two members.
struct Part {
    std::string headers; ///< rendered header lines, each ending in LF
    std::string body;    ///< as stored between its blank line and the next delimiter line
};

// Puts each part between delimiter lines and closes with "--boundary--". The line feed after the
// headers makes the blank line that ends them, and the one after the body belongs to the next
// delimiter, so a body comes out without an extra line end. Nothing checks whether the boundary
// occurs inside a part; nested bodies must use different ones, as level-1 to level-9 do.
std::string multipartBody(const std::string& boundary, const std::vector<Part>& parts) {
    std::string out = "This is a multi-part message in MIME format.\n\n";
    for (const auto& part : parts) out += "--" + boundary + "\n" + part.headers + "\n" + part.body + "\n";
    return out + "--" + boundary + "--\n";
}

// The property list that ends a message file. emlxFileBytes appends it after the message and
// leaves it out of the byte count, so a reader that ignores the count would take it for text of
// the mail.
const std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\">\n<dict>\n\t<key>flags</key>\n\t<integer>8590195713</integer>\n"
                          "</dict>\n</plist>\n";

// Makes missing folders on the way, so callers can name a file at any depth, and replaces a file
// that exists. Binary mode keeps the bytes as they were counted.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// --- Catalogue ----------------------------------------------------------------------

struct Mailbox {
    // Stored as the row's ROWID and referred to by PlannedMail::mailbox.
    std::int64_t rowid;
    // nullopt is stored as NULL; writeMailFolder leaves such a mailbox out of the list it expects.
    std::optional<std::string> url;
    // nullopt is stored as NULL, which is not the same as a count of 0; the list of mailboxes has
    // both.
    std::optional<std::int64_t> totalCount;
    fs::path folder; ///< its ".mbox" folder below V10
};

// A stored date: an integer, a real, a text or NULL.
struct StoredDate {
    // `kind` decides which of the next three members bindDate stores; the others are ignored. A
    // default-made date is NULL.
    enum class Kind { null, integer, real, text } kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;
    std::optional<std::string> iso; ///< how the reader writes it
};

// The expected text is passed in, not computed, because the numbers count from two starting
// points. 700000000 is read as seconds since 2001 and 1678307200 as seconds since 1970, and both
// mean 2023-03-08T20:26:40Z. The rows test the border: 978307199 still counts from 2001 and gives
// 2032, while 978307200 counts from 1970 and gives 2001-01-01. For 0 and -5 no date is expected.
StoredDate integerDate(std::int64_t value, std::optional<std::string> iso) {
    return {StoredDate::Kind::integer, value, 0, {}, std::move(iso)};
}
// The expected text drops the fraction and does not round it: 1678307260.9 stands for 20:27:40,
// not 20:27:41.
StoredDate realDate(double value, std::optional<std::string> iso) {
    return {StoredDate::Kind::real, 0, value, {}, std::move(iso)};
}
// A text in a date column is expected to give no date, even when it looks like one, as
// "2023-03-08" in mail 6 does.
StoredDate textDate(std::string value) {
    return {StoredDate::Kind::text, 0, 0, std::move(value), std::nullopt};
}
StoredDate nullDate() {
    return {};
}

// One addressee. writeEnvelopeIndex stores it whatever it holds, whereas expectationOf drops it
// when the address is absent or empty and orders the rest by `position`, not by their order in the
// plan.
struct Recipient {
    std::optional<std::string> address;
    std::optional<std::string> comment;
    std::int64_t type;
    std::int64_t position;
};

// One mail of the plan. The first group of members fills the catalogue, the second the message
// file, and from `text` on they hold mainly what a reader should return. All members have
// defaults, so a row names just what matters to it. The rows use designated initializers, which
// C++ demands in declaration order: moving a member here means moving it in the rows as well.
struct PlannedMail {
    std::int64_t rowid = 0;
    std::string label{};
    // The rowid of an entry of mailboxes(). writeMailFolder looks the entry up without checking
    // that it was found, so the number has to exist there.
    std::int64_t mailbox = 1;
    // An empty string differs from nullopt: it gets a row holding an empty header. In both cases
    // the document id is expected as the message id.
    std::optional<std::string> messageIdHeader{}; ///< stored in message_global_data; nullopt: no row
    std::optional<std::string> documentId{};
    std::optional<std::string> subject{};
    std::optional<std::string> senderAddress{};
    std::optional<std::string> senderName{};
    StoredDate dateSent{};
    StoredDate dateReceived{};
    std::optional<std::int64_t> flags{};
    // Stored as given and expected as a truth value: 0 is unread, any other number read, and
    // nullopt stays unknown.
    std::optional<std::int64_t> read{};
    std::optional<std::string> summary{};
    // Reaches the catalogue when MailFolderOptions::deletedColumn is set.
    bool deleted = false;
    std::vector<Recipient> recipients{};

    // When false the mail is a catalogue row alone: the expected mail has no path, no byte count
    // and no attachments, since writeMailFolder fills these in together with the file.
    bool hasFile = true;
    // Names the file "<rowid>.partial.emlx" instead of "<rowid>.emlx"; the contents are built the
    // same way.
    bool partial = false;
    // Turns the line ends of headers and body into CRLF before the bytes are counted. The count
    // line and the property list keep LF.
    bool crlf = false;
    bool trailingPlist = true;
    std::string countPrefix{};   ///< written before the count ("+")
    std::int64_t extraCount = 0; ///< added to the count: a count past the end
    std::vector<Header> headers{};
    // The body as it lies in the file, that is, already in the transfer encoding and charset its
    // headers declare.
    std::string body{};
    // The decoded UTF-8 text a reader should return, without the final line break of the body;
    // nullopt when there is none, as for the encrypted mail 12. With `crlf` set the line breaks
    // inside it are CRLF.
    std::optional<std::string> text{};
    std::vector<std::pair<std::string, std::string>> links{};
    // Set when the mail holds more links than `links` lists; mail 6 is the one that does.
    bool linksTruncated = false;
    /// Files of the message's Attachments folder: part id folder / file name → bytes.
    std::vector<std::pair<fs::path, std::string>> attachmentFiles{};
    /// Expected attachments; external ones name their file relative to the Attachments folder.
    std::vector<ExpectedMailAttachment> attachments{};
    /// Part id to a word only that attachment's text holds.
    std::map<std::string, std::string> attachmentWords{};
};

// The account names a folder below V10 and is also the host part of the mailbox URLs, so the two
// have to agree. The store names the folder between a mailbox and its Data folder.
const std::string account = "4C3A1D2E-6B7F-4E21-9A0C-5D8E2F1B3A47";
const std::string store = "B8E2C0F4-1A3D-4C5B-8E9F-0A1B2C3D4E5F";

// The URL has the mailbox name percent-encoded and the folder has it plain: "%20%26%20" stands for
// " & ". In mailbox 3 one level of the URL path becomes one ".mbox" folder inside another.
std::vector<Mailbox> mailboxes() {
    // The order counts: writePlainMailFolder takes the first entry as the inbox, and
    // writeMailFolder reaches the first two by index. The name with the umlaut is split into two
    // literals because a hex escape swallows any hex digit after it, and the 'f' that follows is
    // one.
    return {
        {1, "imap://" + account + "/INBOX", 9, "INBOX.mbox"},
        {2, "imap://" + account + "/Gesch%C3%A4ftlich%20%26%20Privat", 4,
         "Gesch\xC3\xA4"
         "ftlich & Privat.mbox"},
        {3, "imap://" + account + "/Archiv/2023%20100%25%20%23wichtig", std::nullopt,
         fs::path("Archiv.mbox") / "2023 100% #wichtig.mbox"},
        {4, "local://" + account + "/Deleted%20Messages", 1, "Deleted Messages.mbox"},
        {5, std::nullopt, 0, "Outbox.mbox"},
    };
}

// Pads the rowid with zeros to twelve digits, so 1234 ends in "-000000001234" and different rowids
// give different ids. A rowid of more than twelve digits would make the padding length wrap
// around; those of the plan have six at most.
std::string documentIdOf(std::int64_t rowid) {
    const auto number = std::to_string(rowid);
    return "7E1C0A55-3B2D-4F6E-8A9B-" + std::string(12 - number.size(), '0') + number;
}

// A header on one line. `decoded` is needed only when the value holds encoded words; left empty,
// the raw value is expected as the decoded one.
Header header(std::string name, std::string value, std::string decoded = "") {
    return Header{std::move(name), {std::move(value)}, std::move(decoded)};
}

// `decodedSubject`: what an encoded-word subject reads (empty for a plain one).
std::vector<Header> plainHeaders(const std::string& subject, const std::string& messageId,
                                 const std::string& charset = "utf-8", const std::string& encoding = "8bit",
                                 const std::string& decodedSubject = "") {
    return {header("From", "Bernd Kr\xC3\xBCger <bernd@example.de>"),
            header("To", "Anna Schmidt <anna@example.de>"),
            header("Subject", subject, decodedSubject),
            header("Date", "Wed, 08 Mar 2023 21:26:40 +0100"),
            header("Message-ID", messageId),
            header("MIME-Version", "1.0"),
            header("Content-Type", "text/plain; charset=" + charset),
            header("Content-Transfer-Encoding", encoding)};
}

// Gives each line its LF, the form Part::headers asks for; the blank line after them comes from
// multipartBody.
std::string partHeaders(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

// The headers of an attachment part sent in base64 under `fileName`.
std::string base64AttachmentHeaders(const std::string& contentType, const std::string& fileName) {
    // The file name is written twice, as `name` and as `filename`, and unencoded, so it should be
    // plain ASCII without quotes.
    return partHeaders({"Content-Type: " + contentType + "; name=\"" + fileName + "\"",
                        "Content-Disposition: attachment; filename=\"" + fileName + "\"",
                        "Content-Transfer-Encoding: base64"});
}

// The expectation for an attachment whose bytes are in the message itself. It therefore has no
// file path, and writeMailFolder passes it on unchanged; attachments stored beside the message are
// spelled out in the row of mail 1234.
ExpectedMailAttachment inlineAttachment(std::string partId, std::optional<std::string> name, std::string mimeType,
                                        std::string kind, std::int64_t size) {
    return {std::move(partId),
            std::move(name),
            std::move(mimeType),
            std::move(kind),
            size,
            ExpectedMailAttachment::Source::inlineBody,
            {}};
}

// The size expected for a base64 part is three quarters of its stored length, with line breaks and
// padding counted in, not the exact decoded size. The PDF of mail 8 has 300 bytes, which make 400
// digits and 5 line breaks; 405 * 3 / 4 gives 303. The multiplication comes first so that the
// division loses less than one byte.
std::int64_t base64Size(const std::string& storedBody) {
    return static_cast<std::int64_t>(storedBody.size()) * 3 / 4;
}

// --- The messages ---------------------------------------------------------------------

// The bytes of a document that `write` puts into a file below `scratch`.
std::string documentBytes(const fs::path& scratch, const std::string& name,
                          const std::function<void(const fs::path&)>& write) {
    // Some fixtures need real documents, whose writers take a path, so the document goes through a
    // file below `scratch` and comes back as bytes. The file stays there; writeMailFolder removes
    // the whole folder once the plan is complete.
    const auto file = scratch / name;
    fs::create_directories(scratch);
    write(file);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Covers a writer that made no file as well as one that left it empty: both read as no bytes.
    if (bytes.empty()) throw std::runtime_error("cannot read " + file.string());
    return bytes;
}

// The date most mails were sent and received on.
StoredDate eighthOfMarch() {
    // Seconds since 1970. The same moment is 700000000 when counted from 2001, the form mail 1
    // uses.
    return integerDate(1678307200, "2023-03-08T20:26:40Z");
}

// Mail 6: an HTML-only newsletter, its text and the links read from it.
std::string newsletterHtml() {
    // The numbered links are built first and set into the page near its end, each but the first
    // after a <br>, so that each stands on a line of its own in the expected text.
    std::string links;
    for (int n = 1; n <= 250; ++n)
        links += (n > 1 ? "<br>" : "") + std::string("<a href=\"https://example.com/") + std::to_string(n) +
                 "\">Link " + std::to_string(n) + "</a>";
    // The page is made of cases newsletterText and newsletterLinks answer one by one. Links inside
    // the script and the comment must show up nowhere. The image link is expected to take its name
    // from the alt text, which the page text does not contain. The links to "#oben", "/relativ",
    // "javascript:" and an empty host keep their words in the text but are not expected as links.
    // Entities occur named, decimal and hexadecimal, in text and inside an address.
    return "<html><head><style>p { color: red; }</style><script>var hidden = '<a "
           "href=\"http://script.example/\">x</a>';</script></head><body>\n"
           "<p>Gr&uuml;&szlig;e &amp; Willkommen &#8211; nur &#x20AC;5 &copy; \xC3\x9Cn\xC3\xAF"
           "code</p>\n"
           "<!-- <a href=\"http://comment.example/\">auskommentiert</a> -->\n"
           "<a href=\"mailto:info@example.com\"><img src=\"logo.png\" alt=\"Schreiben &amp; fragen\"></a>\n"
           "<a href=\"https://example.com/suche?q=a&amp;b=c&#38;d=e\">Suche</a>\n"
           "<a href='HTTPS://EXAMPLE.COM/GROSS'>  Gro&szlig;   geschrieben </a>\n"
           "<a href=\"#oben\">Nach oben</a><a href=\"/relativ\">Relativ</a><a "
           "href=\"javascript:void(0)\">Skript</a><a href=\"http://\">Leer</a>\n" +
           links + "\n<a href=\"https://example.com/1\">Link 1</a>\n</body></html>\n";
}

std::string newsletterText() {
    // What is left of the page as text: style, script and comment are gone, runs of blanks have
    // shrunk to one, entities are characters, and paragraphs are set apart by an empty line.
    std::string text = "Gr\xC3\xBC\xC3\x9F"
                       "e & Willkommen \xE2\x80\x93 nur \xE2\x82\xAC"
                       "5 \xC2\xA9 "
                       "\xC3\x9Cn\xC3\xAF"
                       "code\n\nSuche\nGro\xC3\x9F geschrieben\nNach oben Relativ Skript Leer";
    // All 250 numbered links appear in the text, although the list of links stops earlier; the
    // repeated "Link 1" of the page closes it.
    for (int n = 1; n <= 250; ++n) text += "\nLink " + std::to_string(n);
    return text + "\nLink 1";
}

// The links in page order, with entities in the addresses decoded and the address in capitals left
// as written.
std::vector<std::pair<std::string, std::string>> newsletterLinks() {
    std::vector<std::pair<std::string, std::string>> links = {{"Schreiben & fragen", "mailto:info@example.com"},
                                                              {"Suche", "https://example.com/suche?q=a&b=c&d=e"},
                                                              {"Gro\xC3\x9F geschrieben", "HTTPS://EXAMPLE.COM/GROSS"}};
    // Three links stand before these, so 197 more make the 200 expected. The page has 250 numbered
    // ones, which is why mail 6 also sets `linksTruncated`.
    for (int n = 1; n <= 197; ++n)
        links.emplace_back("Link " + std::to_string(n), "https://example.com/" + std::to_string(n));
    return links;
}

// A copy of the mail filed twice under <dup@example.com>; `messageIdHeader`,
// `documentId` and the header's Message-ID are those of the copy.
PlannedMail copyOfDuplicate(std::int64_t rowid, std::string label, bool deleted,
                            std::optional<std::string> messageIdHeader = "<dup@example.com>",
                            std::optional<std::string> documentId = "dup@example.com",
                            const std::string& headerMessageId = "<dup@example.com>") {
    // The copies differ just in rowid, label, mailbox and ids. Rows 10 and 20 share the default
    // ids and so form a pair with one deleted and one live mail; rows 21 and 22 pass other ids to
    // test what happens when the catalogue has no usable Message-ID. A deleted copy goes to
    // mailbox 4, the one for deleted messages, the others to the inbox.
    return {.rowid = rowid,
            .label = std::move(label),
            .mailbox = deleted ? 4 : 1,
            .messageIdHeader = std::move(messageIdHeader),
            .documentId = std::move(documentId),
            .subject = "Doppelt",
            .senderAddress = "copy@example.com",
            .dateSent = eighthOfMarch(),
            .dateReceived = eighthOfMarch(),
            .deleted = deleted,
            .headers = plainHeaders("Doppelt", headerMessageId),
            .body = "Zweimal abgelegt.\n",
            .text = "Zweimal abgelegt."};
}

// Mail 42: a PDF in the innermost of nine multipart levels, below the outer
// one; the body of level 2 and the PDF's part id below it.
std::pair<std::string, std::string> nineLevelsDown(const std::string& pdf) {
    // Works from the inside out: the PDF is wrapped as level 9 first, and each turn of the loop
    // puts the result into the next outer level.
    std::string body = multipartBody("level-9", {{base64AttachmentHeaders("application/pdf", "Tief.pdf"), pdf}});
    std::string partId = "1";
    // Each part declares the boundary of the level inside it, so level 8 announces "level-9". The
    // loop stops at 2 because the plan's row writes level 1 itself.
    for (int level = 8; level >= 2; --level) {
        body = multipartBody(
            "level-" + std::to_string(level),
            {{partHeaders({"Content-Type: multipart/mixed; boundary=\"level-" + std::to_string(level + 1) + "\""}),
              body}});
        // The PDF is the first part on each level, so each of the seven turns adds ".1" and the id
        // ends up as eight ones. Mail 42 puts "2." before it, since level 2 is the second part of
        // level 1.
        partId += ".1";
    }
    return {body, partId};
}

// Mail 56789: four nested forwarded messages, each multipart with its own
// text part; the outermost of them as stored.
std::string forwardedChain() {
    // Holds the message built so far; empty means that none has been built, which is so for level
    // 4 alone. That level gets its text part and nothing forwarded.
    std::string inner;
    for (int level = 4; level >= 1; --level) {
        const auto n = std::to_string(level);
        std::vector<Part> parts{
            {partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Text der Ebene " + n + "."}};
        // The message of the next deeper level becomes the second part, named after that level:
        // level 1 carries "ebene2.eml". The outermost gets its own name, "weiter.eml", in the row
        // of mail 56789.
        if (!inner.empty())
            parts.push_back(
                {partHeaders({"Content-Type: message/rfc822; name=\"ebene" + std::to_string(level + 1) + ".eml\""}),
                 inner});
        // Each level is a complete message: headers, the blank line, then a multipart body whose
        // boundary carries the level's number and so differs from those around it.
        inner =
            renderHeaders({header("From", "Sender " + n + " <s" + n + "@example.org>"), header("Subject", "Ebene " + n),
                           header("Content-Type", "multipart/mixed; boundary=\"level-" + n + "\"")}) +
            "\n" + multipartBody("level-" + n, parts);
    }
    return inner;
}

// A text as Windows saves it as "Unicode": UTF-16LE with a byte-order mark.
std::string utf16leWithMark(const std::string& ascii) {
    // Each character becomes its byte followed by a zero byte, so 'E' is stored as 45 00 after the
    // mark FF FE. This holds for ASCII input; a byte of a longer UTF-8 sequence would become a
    // character of its own.
    std::string utf16 = "\xFF\xFE";
    for (const char c : ascii) utf16 += std::string{c, '\0'};
    return utf16;
}

// The mails of the folder, one row each, in the order they are catalogued.
// `scratch` holds the documents made for attachments while they are planned.
std::vector<PlannedMail> plannedMailsOfTheFolder(const fs::path& scratch) {
    // What the rows below store and expect both: attachment bodies as sent
    // (their sizes are expected) and texts repeated in a row.
    const auto pdf8 = base64Lines(binary("%PDF-1.4\n%fixture\n", 300));
    // Sent in mail 8 as an image part without a name or disposition, and absent from the
    // attachments expected there. The ids of the parts after it still count it: the JPEG is part
    // 4.
    const auto png8 = base64Lines(binary("\x89PNG\r\n\x1A\n", 100));
    // Unnamed like the PNG but much larger and marked inline; this one is expected as an
    // attachment, with no name.
    const auto jpeg8 = base64Lines(binary("\xFF\xD8\xFF\xE0", 3000));
    // Its part carries an X-Apple-Content-Length header of 2048, and that number is expected as
    // the size instead of the one base64Size would give.
    const auto docx8 = base64Lines(binary(std::string("PK\x03\x04", 4), 200));
    // Sent without base64, so its own length is the expected size. It has no final line feed
    // because multipartBody adds the one before the delimiter, which is not part of the body.
    const std::string calendar8 = "BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Abnahme\nEND:VEVENT\nEND:VCALENDAR";
    // The signature part of mail 8 is not expected as an attachment despite its file name.
    const auto signature8 = base64Lines(binary("0\x82\x05", 120));
    // The text expected from this invitation tests several rules: parameters such as TZID are
    // dropped, the escapes "\," and "\n" become a comma and a line break, and the folded line
    // "Plan" plus " ung" reads "Planung". METHOD, UID and the HTML description are left out. The
    // same calendar is attached once more as a file in base64.
    const std::string calendar11 = "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nUID:abc-123\n"
                                   "SUMMARY:Team meeting\\, room 2\nDTSTART;TZID=Europe/Berlin:20240101T100000\n"
                                   "DTEND;TZID=Europe/Berlin:20240101T110000\nLOCATION:Raum 2\n"
                                   "DESCRIPTION:Agenda:\\n1. Zahlen\\n2. Plan\n ung\n"
                                   "ORGANIZER;CN=Anna:mailto:anna@example.de\nX-ALT-DESC;FMTTYPE=text/html:<p>x</p>\n"
                                   "END:VEVENT\nEND:VCALENDAR";
    const auto ics11 = base64Lines(calendar11 + "\n");
    // Part 2 of the encrypted mail, and the attachment expected from it. The mail has no readable
    // text, so its row leaves `text` unset.
    const std::string armored12 = "-----BEGIN PGP MESSAGE-----\n\nhQEMA1b2c3d4e5f6AQf/aBcDeFgHiJkLmNoPqRsTuVwXyZ\n"
                                  "=AbCd\n-----END PGP MESSAGE-----";
    // Declared as application/octet-stream, yet expected as an attachment of kind "text": the kind
    // has to come from the name or the bytes. The word in it is listed in `attachmentWords`.
    const auto notes40 = base64Lines(utf16leWithMark("Einkaufsliste: Pflaumenbaum\r\n"));
    // A real PDF with a text layer, unlike the filler of mail 8, because its word "Tintenfisch"
    // has to be found by reading the document.
    const auto pdf40 = base64Lines(documentBytes(
        scratch, "Lieferung.pdf", [](const fs::path& file) { writeTextPdf(file, {"Lieferschein Tintenfisch"}); }));
    // The NUL is added as a char: inside the literal it would end the string when that is turned
    // into std::string. The expected text holds both halves, so a reader that stops at the NUL is
    // caught.
    const std::string nul41 =
        std::string("Vor dem Nullbyte steht Wolkenschloss.") + '\0' + "Dahinter steht Zaunkoenig.";
    const auto pdf42 = base64Lines(documentBytes(
        scratch, "Tief.pdf", [](const fs::path& file) { writeTextPdf(file, {"Ganz unten wohnt der Maulwurf"}); }));
    // The wrapped levels and the PDF's part id below them; the id goes into both the attachment
    // and the word expected in mail 42.
    const auto [levels42, deepPart42] = nineLevelsDown(pdf42);
    // Quotes, dash and ellipsis touch the words directly, with no blank between "Ende", the dash
    // and "Anfang". The literals are split where a hex escape would otherwise take in the letter
    // after it.
    const std::string quotes43 = "Wir nennen es \xE2\x80\x9EWolkenschloss\xE2\x80\x9C, die anderen "
                                 "\xC2\xAB"
                                 "Sternwarte\xC2\xBB\xE2\x80\xA6 Ende\xE2\x80\x94"
                                 "Anfang.";
    // Kept as raw bytes, since mail 1234 has this attachment as a file beside the message and not
    // in it. The part header announces 5000 bytes while the file has 4800, and the file's size is
    // the expected one. Foto.jpg of the same mail has no file, so the announced 80000 is expected
    // there; daten.bin has neither, and its size is unknown.
    const auto contract1234 = binary("%PDF-1.7\n", 4800);
    // Its folder "9" matches no part of mail 1234, so it is known from the disk alone. The file
    // name is an encoded word, which the expected attachment shows decoded, while its path keeps
    // the name as stored.
    const auto priceList1234 = binary(std::string("PK\x03\x04", 4), 900);
    // Serves as the body of part 2 and, by its length, as the expected size of that attachment.
    const auto chain56789 = forwardedChain();
    const auto pdf123456 = base64Lines(documentBytes(scratch, "Beleg.pdf", [](const fs::path& file) {
        writeTextPdf(file, {"Lieferschein Zitronenfalter Nummer 4711"});
    }));
    // The word "Kakadu" exists in this picture as pixels only, so finding it takes text
    // recognition, whereas the PDF above offers a text layer.
    const auto png123456 = base64Lines(documentBytes(
        scratch, "Scan.png", [](const fs::path& file) { writeTextPng(file, "Quittung Kakadu", 640, 160, 48); }));
    // The UTF-8 form of the subject, used for the catalogue and as the expected reading of the
    // ISO-2022-JP header; the body of the same mail is in Shift_JIS.
    const std::string japanese4 = "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE4\xBB\xB6\xE5\x90\x8D";
    // The same use for mail 5, whose header and body are in KOI8-R.
    const std::string russian5 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

    // The order here is the order of insertion and of the returned mails. Rowids matter beyond
    // identity, since those from 1000 up lead to deeper folders: 1234, 56789 and 123456 cover one,
    // two and three levels. They have to be unique, being primary keys, and mail 17 must keep its
    // number because writeMailFolder adds a partial file for it. Rows without a mailbox go to the
    // inbox.
    return {
        {.rowid = 1,
         .label = "UTF-8 text, LF, count written with +",
         .messageIdHeader = "<m1@example.de>",
         .documentId = documentIdOf(1),
         .subject = "Rechnung f\xC3\xBCr M\xC3\xA4rz",
         .senderAddress = "bernd@example.de",
         .senderName = "Bernd Kr\xC3\xBCger",
         .dateSent = integerDate(700000000, "2023-03-08T20:26:40Z"),
         .dateReceived = integerDate(1678307300, "2023-03-08T20:28:20Z"),
         .flags = 8590195713,
         .read = 1,
         .summary = "Hallo Anna, die Rechnung f\xC3\xBCr M\xC3\xA4rz liegt bei.",
         .recipients = {{"bernd.kopie@example.de", std::nullopt, 1, 2},
                        {"anna@example.de", "Anna Schmidt", 0, 1},
                        {"", "leer", 0, 3}},
         .countPrefix = "+",
         .headers = plainHeaders("Rechnung f\xC3\xBCr M\xC3\xA4rz", "<m1@example.de>"),
         .body = "Hallo Anna,\n\ndie Rechnung f\xC3\xBCr M\xC3\xA4rz liegt bei.\n\nGr\xC3\xBC\xC3\x9F"
                 "e\nBernd\n",
         .text = "Hallo Anna,\n\ndie Rechnung f\xC3\xBCr M\xC3\xA4rz liegt bei.\n\nGr\xC3\xBC\xC3\x9F"
                 "e\nBernd"},
        {.rowid = 2,
         .label = "ISO-8859-1 quoted-printable, CRLF, no property list",
         .messageIdHeader = "m2@example.de", // stored without brackets
         .documentId = documentIdOf(2),
         .subject = "\xC3\x9C"
                    "bersicht K\xC3\xB6ln",
         .senderAddress = "juergen@example.de",
         .senderName = "J\xC3\xBCrgen H\xC3\xB6"
                       "fer",
         .dateSent = realDate(1678307200.5, "2023-03-08T20:26:40Z"),
         .dateReceived = realDate(700000000.75, "2023-03-08T20:26:40Z"),
         .read = 0,
         .crlf = true,
         .trailingPlist = false,
         .headers = {header("From", "=?ISO-8859-1?Q?J=FCrgen_H=F6fer?= <juergen@example.de>",
                            "J\xC3\xBCrgen H\xC3\xB6"
                            "fer <juergen@example.de>"),
                     header("Subject", "=?iso-8859-1?q?=DCbersicht_K=F6ln?=",
                            "\xC3\x9C"
                            "bersicht K\xC3\xB6ln"),
                     header("Message-ID", "<m2@example.de>"), header("Content-Type", "text/plain; charset=ISO-8859-1"),
                     header("Content-Transfer-Encoding", "quoted-printable")},
         .body = quotedPrintable("Sehr geehrte Damen und Herren,\n\nanbei die \xDC"
                                 "bersicht f\xFCr K\xF6ln, Stand 3. "
                                 "Quartal; die Zahlen sind vorl\xE4ufig und werden noch gepr\xFC"
                                 "ft.\n\nMit "
                                 "freundlichen Gr\xFC\xDF"
                                 "en\n"),
         .text = "Sehr geehrte Damen und Herren,\r\n\r\nanbei die \xC3\x9C"
                 "bersicht f\xC3\xBCr K\xC3\xB6ln, Stand 3. "
                 "Quartal; die Zahlen sind vorl\xC3\xA4ufig und werden noch gepr\xC3\xBC"
                 "ft.\r\n\r\nMit "
                 "freundlichen Gr\xC3\xBC\xC3\x9F"
                 "en"},
        {.rowid = 3,
         .label = "windows-1252 base64, encoded-word subject in windows-1252",
         .mailbox = 2,
         .messageIdHeader = "<m3@example.de>",
         .documentId = documentIdOf(3),
         .subject = "Angebot \xE2\x80\x93 Preis \xE2\x82\xAC",
         .senderAddress = "shop@example.de",
         .dateSent = integerDate(1, "2001-01-01T00:00:01Z"),
         .dateReceived = integerDate(978307199, "2032-01-01T23:59:59Z"),
         .read = 2,
         .headers = plainHeaders("=?windows-1252?Q?Angebot_=96_Preis_=80?=", "<m3@example.de>", "\"windows-1252\"",
                                 "base64", "Angebot \xE2\x80\x93 Preis \xE2\x82\xAC"),
         .body = base64Lines("Preis: 25 \x80 \x96 inkl. \x84Versand\x93\nLieferung in 3 Tagen, "
                             "R\xFC"
                             "ckgabe innerhalb von 30 Tagen.\n") +
                 "\n",
         .text = "Preis: 25 \xE2\x82\xAC \xE2\x80\x93 inkl. \xE2\x80\x9EVersand\xE2\x80\x9C\nLieferung in 3 Tagen, "
                 "R\xC3\xBC"
                 "ckgabe innerhalb von 30 Tagen."},
        {.rowid = 4,
         .label = "Shift_JIS text, ISO-2022-JP subject",
         .mailbox = 2,
         .messageIdHeader = "<m4@example.jp>",
         .documentId = documentIdOf(4),
         .subject = japanese4,
         .senderAddress = "tanaka@example.jp",
         .dateSent = integerDate(978307200, "2001-01-01T00:00:00Z"),
         .dateReceived = nullDate(),
         .headers = plainHeaders("=?ISO-2022-JP?B?GyRCRnxLXCRON29MPhsoQg==?=", "<m4@example.jp>", "Shift_JIS", "8bit",
                                 japanese4),
         .body = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x81\x81\x5B\x83\x8B\x82\xC5\x82\xB7\n",
         .text = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\xA1\xE3\x83\xBC\xE3\x83\xAB\xE3\x81\xA7"
                 "\xE3\x81\x99"},
        {.rowid = 5,
         .label = "KOI8-R text and subject",
         .mailbox = 2,
         .messageIdHeader = "<m5@example.ru>",
         .documentId = documentIdOf(5),
         .subject = russian5,
         .senderAddress = "ivan@example.ru",
         .dateSent = integerDate(0, std::nullopt),
         .dateReceived = integerDate(-5, std::nullopt),
         .headers = plainHeaders("=?koi8-r?B?8NLJ18XU?=", "<m5@example.ru>", "koi8-r", "8bit", russian5),
         .body = "\xF0\xD2\xC9\xD7\xC5\xD4\x2C\x20\xCD\xC9\xD2\x21\x20\xEB\xC1\xCB\x20\xC4\xC5\xCC\xC1\x3F\n",
         .text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80! \xD0\x9A\xD0\xB0\xD0\xBA "
                 "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0?"},
        {.rowid = 6,
         .label = "HTML only: entities, script, style, comment, 250 links",
         .messageIdHeader = "<newsletter-6@example.com>",
         .documentId = documentIdOf(6),
         .subject = "Newsletter M\xC3\xA4rz",
         .senderAddress = "news@example.com",
         .dateSent = textDate("2023-03-08"),
         .dateReceived = eighthOfMarch(),
         .headers = {header("From", "news@example.com"), header("Subject", "Newsletter M\xC3\xA4rz"),
                     header("Message-ID", "<newsletter-6@example.com>"),
                     header("Content-Type", "text/html; charset=utf-8"),
                     header("Content-Transfer-Encoding", "quoted-printable")},
         .body = quotedPrintable(newsletterHtml()),
         .text = newsletterText(),
         .links = newsletterLinks(),
         .linksTruncated = true},
        {.rowid = 7,
         .label = "multipart/alternative, CRLF, subject split inside a character across a folded line",
         .mailbox = 3,
         .messageIdHeader = "<m7@example.ch>",
         .documentId = documentIdOf(7),
         .subject = "Gr\xC3\xBC\xC3\x9F"
                    "e aus Z\xC3\xBCrich \xE2\x80\x93 Bericht",
         .senderAddress = "joerg@example.ch",
         .senderName = "J\xC3\xB6rg M\xC3\xBCller",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .crlf = true,
         .headers = {header("From", "=?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@example.ch>",
                            "J\xC3\xB6rg M\xC3\xBCller <joerg@example.ch>"),
                     Header{"Subject",
                            {"=?UTF-8?B?R3LDvMOfZSBhdXMgWsO8cmljaCDigA==?=", "=?UTF-8?B?kyBCZXJpY2h0?="},
                            "Gr\xC3\xBC\xC3\x9F"
                            "e aus Z\xC3\xBCrich \xE2\x80\x93 Bericht"},
                     header("Message-ID", "<m7@example.ch>"),
                     header("Content-Type", "multipart/alternative; boundary=\"=_alt 7;x\"")},
         .body = multipartBody(
             "=_alt 7;x",
             {{partHeaders({"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable"}),
               quotedPrintable("Gr\xC3\xBC"
                               "ezi mitenand,\n\nder Bericht ist fertig: https://example.ch/bericht")},
              {partHeaders({"Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: 8bit"}),
               "<p>Gr&uuml;ezi mitenand,</p><p>der <a href=\"https://example.ch/bericht\">Bericht</a> ist "
               "fertig.</p>"}}),
         .text = "Gr\xC3\xBC"
                 "ezi mitenand,\r\n\r\nder Bericht ist fertig: https://example.ch/bericht",
         .links = {{"Bericht", "https://example.ch/bericht"}}},
        {.rowid = 8,
         .label = "attachments: RFC 2231 names, images, Office file, calendar file, S/MIME signature",
         .messageIdHeader = "<m8@example.de>",
         .documentId = documentIdOf(8),
         .subject = "Rechnung und Fotos",
         .senderAddress = "bernd@example.de",
         .dateSent = realDate(700000000.25, "2023-03-08T20:26:40Z"),
         .dateReceived = realDate(1678307260.9, "2023-03-08T20:27:40Z"),
         .headers = {header("From", "bernd@example.de"), header("Subject", "Rechnung und Fotos"),
                     header("Message-ID", "<m8@example.de>"),
                     header("Content-Type", "multipart/mixed; boundary=\"mixed-8\"")},
         .body = multipartBody(
             "mixed-8",
             {{partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Anbei die Rechnung und die Fotos."},
              {partHeaders({"Content-Type: application/pdf; name=\"=?UTF-8?Q?=E2=82=AC_Rechnung.pdf?=\"",
                            "Content-Disposition: attachment; filename*=UTF-8''%E2%82%AC%20Rechnung.pdf",
                            "Content-Transfer-Encoding: base64"}),
               pdf8},
              {partHeaders({"Content-Type: image/png", "Content-Transfer-Encoding: base64"}), png8},
              {partHeaders(
                   {"Content-Type: image/jpeg", "Content-Disposition: inline", "Content-Transfer-Encoding: base64"}),
               jpeg8},
              {partHeaders({"Content-Type: "
                            "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                            "Content-Disposition: attachment; filename*1=\"bericht.docx\"; filename*0=\"Quartals\"",
                            "Content-Transfer-Encoding: base64", "X-Apple-Content-Length: 2048"}),
               docx8},
              {partHeaders({"Content-Type: text/calendar; name=\"invite.ics\"; method=REQUEST"}), calendar8},
              {base64AttachmentHeaders("application/pkcs7-signature", "smime.p7s"), signature8}}),
         .text = "Anbei die Rechnung und die Fotos.",
         .attachments = {inlineAttachment("2", "\xE2\x82\xAC Rechnung.pdf", "application/pdf", "pdf", base64Size(pdf8)),
                         inlineAttachment("4", std::nullopt, "image/jpeg", "image", base64Size(jpeg8)),
                         inlineAttachment("5", "Quartalsbericht.docx",
                                          "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                          "office", 2048),
                         inlineAttachment("6", "invite.ics", "text/calendar", "other",
                                          static_cast<std::int64_t>(calendar8.size()))}},
        copyOfDuplicate(10, "deleted copy of a Message-ID", true),
        {.rowid = 11,
         .label = "calendar invitation without text part",
         .messageIdHeader = "<invite-11@example.de>",
         .documentId = documentIdOf(11),
         .subject = "Einladung: Team meeting",
         .senderAddress = "anna@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = {header("From", "anna@example.de"), header("Subject", "Einladung: Team meeting"),
                     header("Message-ID", "<invite-11@example.de>"),
                     header("Content-Type", "multipart/mixed; boundary=cal-11")},
         .body = multipartBody(
             "cal-11", {{partHeaders({"Content-Type: text/calendar; charset=utf-8; method=REQUEST"}), calendar11},
                        {base64AttachmentHeaders("application/ics", "invite.ics"), ics11}}),
         .text = "SUMMARY: Team meeting, room 2\nDTSTART: 20240101T100000\nDTEND: 20240101T110000\nLOCATION: Raum 2\n"
                 "DESCRIPTION: Agenda:\n1. Zahlen\n2. Planung\nORGANIZER: mailto:anna@example.de",
         .attachments = {inlineAttachment("2", "invite.ics", "application/ics", "other", base64Size(ics11))}},
        {.rowid = 12,
         .label = "PGP/MIME encrypted",
         .messageIdHeader = "<secret-12@example.de>",
         .documentId = documentIdOf(12),
         .subject = "Vertraulich",
         .senderAddress = "anna@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .summary = "Verschl\xC3\xBCsselte Nachricht",
         .headers = {header("From", "anna@example.de"), header("Subject", "Vertraulich"),
                     header("Message-ID", "<secret-12@example.de>"),
                     header("Content-Type",
                            "multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"pgp-12\"")},
         .body =
             multipartBody("pgp-12", {{partHeaders({"Content-Type: application/pgp-encrypted",
                                                    "Content-Description: PGP/MIME version identification"}),
                                       "Version: 1"},
                                      {partHeaders({"Content-Type: application/octet-stream; name=\"encrypted.asc\"",
                                                    "Content-Disposition: inline; filename=\"encrypted.asc\""}),
                                       armored12}}),
         .attachments = {inlineAttachment("2", "encrypted.asc", "application/octet-stream", "other",
                                          static_cast<std::int64_t>(armored12.size()))}},
        {.rowid = 13,
         .label = "count past the end of the file",
         .messageIdHeader = "<m13@example.de>",
         .documentId = documentIdOf(13),
         .subject = "Abgeschnitten",
         .senderAddress = "bernd@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .trailingPlist = false,
         .extraCount = 500,
         .headers = plainHeaders("Abgeschnitten", "<m13@example.de>"),
         .body = "Diese Nachricht ist k\xC3\xBCrzer als ihr Z\xC3\xA4hler.\n",
         .text = "Diese Nachricht ist k\xC3\xBCrzer als ihr Z\xC3\xA4hler."},
        {.rowid = 16,
         .label = "UTF-8 body declared windows-1252",
         .mailbox = 2,
         .messageIdHeader = "<m16@example.de>",
         .documentId = documentIdOf(16),
         .subject = "Falsch deklariert",
         .senderAddress = "bernd@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = plainHeaders("Falsch deklariert", "<m16@example.de>", "windows-1252"),
         .body = "Gr\xC3\xBC\xC3\x9F"
                 "e aus K\xC3\xB6ln\n",
         .text = "Gr\xC3\xBC\xC3\x9F"
                 "e aus K\xC3\xB6ln"},
        {.rowid = 17,
         .label = "complete file in one mailbox, partial file in another",
         .messageIdHeader = "<m17@example.de>",
         .documentId = documentIdOf(17),
         .subject = "Zwei Fassungen",
         .senderAddress = "bernd@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = plainHeaders("Zwei Fassungen", "<m17@example.de>"),
         .body = "Vollst\xC3\xA4ndige Fassung.\n",
         .text = "Vollst\xC3\xA4ndige Fassung."},
        copyOfDuplicate(20, "live copy of a Message-ID", false),
        copyOfDuplicate(21, "empty Message-ID header: the document id stands in", false, "", documentIdOf(21),
                        "<m21@example.com>"),
        copyOfDuplicate(22, "no Message-ID row: the document id stands in", false, std::nullopt, documentIdOf(22),
                        "<m22@example.com>"),
        {.rowid = 30,
         .label = "catalogue row without message file",
         .messageIdHeader = "<m30@example.de>",
         .documentId = documentIdOf(30),
         .dateSent = nullDate(),
         .dateReceived = nullDate(),
         .summary = "Nur im Katalog",
         .hasFile = false},
        // A text file saved as Windows' "Unicode", then a PDF: the PDF's text
        // follows the UTF-16 text in the index.
        {.rowid = 40,
         .label = "UTF-16LE text attachment followed by a PDF",
         .messageIdHeader = "<notizen-40@example.de>",
         .documentId = documentIdOf(40),
         .subject = "Notizen",
         .senderAddress = "anna@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = {header("From", "anna@example.de"), header("Subject", "Notizen"),
                     header("Message-ID", "<notizen-40@example.de>"),
                     header("Content-Type", "multipart/mixed; boundary=\"notizen-40\"")},
         .body = multipartBody(
             "notizen-40", {{partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Zwei Anh\xC3\xA4nge anbei."},
                            {base64AttachmentHeaders("application/octet-stream", "Notizen.txt"), notes40},
                            {base64AttachmentHeaders("application/pdf", "Lieferung.pdf"), pdf40}}),
         .text = "Zwei Anh\xC3\xA4nge anbei.",
         .attachments = {inlineAttachment("2", "Notizen.txt", "application/octet-stream", "text", base64Size(notes40)),
                         inlineAttachment("3", "Lieferung.pdf", "application/pdf", "pdf", base64Size(pdf40))},
         .attachmentWords = {{"2", "Pflaumenbaum"}, {"3", "Tintenfisch"}}},
        {.rowid = 41,
         .label = "a NUL byte inside the body",
         .messageIdHeader = "<nul-41@example.de>",
         .documentId = documentIdOf(41),
         .subject = "Nullbyte",
         .senderAddress = "bernd@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = plainHeaders("Nullbyte", "<nul-41@example.de>"),
         .body = nul41 + "\n",
         .text = nul41},
        {.rowid = 42,
         .label = "an attachment nine multipart levels deep",
         .mailbox = 3,
         .messageIdHeader = "<tief-42@example.de>",
         .documentId = documentIdOf(42),
         .subject = "Tief verschachtelt",
         .senderAddress = "anna@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = {header("From", "anna@example.de"), header("Subject", "Tief verschachtelt"),
                     header("Message-ID", "<tief-42@example.de>"),
                     header("Content-Type", "multipart/mixed; boundary=\"level-1\"")},
         .body = multipartBody("level-1",
                               {{partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Oben steht der Text."},
                                {partHeaders({"Content-Type: multipart/mixed; boundary=\"level-2\""}), levels42}}),
         .text = "Oben steht der Text.",
         .attachments = {inlineAttachment("2." + deepPart42, "Tief.pdf", "application/pdf", "pdf", base64Size(pdf42))},
         .attachmentWords = {{"2." + deepPart42, "Maulwurf"}}},
        {.rowid = 43,
         .label = "words in typographic quotes, between dashes and before an ellipsis",
         .messageIdHeader = "<zitat-43@example.de>",
         .documentId = documentIdOf(43),
         .subject = "Zitate",
         .senderAddress = "bernd@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = plainHeaders("Zitate", "<zitat-43@example.de>"),
         .body = quotes43 + "\n",
         .text = quotes43},
        {.rowid = 1234,
         .label = "partial file, attachments stored beside it, one missing, files only on disk",
         .mailbox = 2,
         .messageIdHeader = "<vertrag-1234@example.de>",
         .documentId = documentIdOf(1234),
         .subject = "Vertrag",
         .senderAddress = "kanzlei@example.de",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .partial = true,
         .headers = {header("From", "kanzlei@example.de"), header("Subject", "Vertrag"),
                     header("Message-ID", "<vertrag-1234@example.de>"),
                     header("Content-Type", "multipart/mixed; boundary=\"partial-1234\"")},
         .body = multipartBody("partial-1234",
                               {{partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Der Vertrag liegt bei."},
                                {partHeaders({"Content-Type: application/pdf; name=\"Vertrag.pdf\"",
                                              "Content-Disposition: attachment; filename=\"Vertrag.pdf\"",
                                              "Content-Transfer-Encoding: base64", "X-Apple-Content-Length: 5000"}),
                                 ""},
                                {partHeaders({"Content-Type: image/jpeg; name=\"Foto.jpg\"",
                                              "Content-Disposition: attachment; filename=Foto.jpg",
                                              "Content-Transfer-Encoding: base64", "X-Apple-Content-Length: 80000"}),
                                 "\n"},
                                {partHeaders({"Content-Type: application/octet-stream",
                                              "Content-Disposition: attachment; filename=\"daten.bin\""}),
                                 ""}}),
         .text = "Der Vertrag liegt bei.",
         .attachmentFiles = {{fs::path("2") / "Vertrag.pdf", contract1234},
                             {fs::path("2") / "zz-entwurf.pdf", binary("%PDF-1.3\n", 50)},
                             {fs::path("2") / ".versteckt", "nicht lesen"},
                             {fs::path("10") / "extra.txt", "Nur auf der Platte\n"},
                             {fs::path("9") / "=?UTF-8?Q?Preisliste_=E2=82=AC?=.xlsx", priceList1234}},
         .attachments = {{"2", "Vertrag.pdf", "application/pdf", "pdf", static_cast<std::int64_t>(contract1234.size()),
                          ExpectedMailAttachment::Source::external, fs::path("2") / "Vertrag.pdf"},
                         {"3", "Foto.jpg", "image/jpeg", "image", 80000, ExpectedMailAttachment::Source::missing, {}},
                         {"4",
                          "daten.bin",
                          "application/octet-stream",
                          "other",
                          std::nullopt,
                          ExpectedMailAttachment::Source::missing,
                          {}},
                         {"9", "Preisliste \xE2\x82\xAC.xlsx", "application/octet-stream", "office",
                          static_cast<std::int64_t>(priceList1234.size()), ExpectedMailAttachment::Source::external,
                          fs::path("9") / "=?UTF-8?Q?Preisliste_=E2=82=AC?=.xlsx"},
                         {"10", "extra.txt", "application/octet-stream", "text", 19,
                          ExpectedMailAttachment::Source::external, fs::path("10") / "extra.txt"}}},
        {.rowid = 56789,
         .label = "four nested forwarded messages",
         .mailbox = 3,
         .messageIdHeader = "<kette-56789@example.org>",
         .documentId = documentIdOf(56789),
         .subject = "Fwd: Ebene 1",
         .senderAddress = "s0@example.org",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = {header("From", "s0@example.org"), header("Subject", "Fwd: Ebene 1"),
                     header("Message-ID", "<kette-56789@example.org>"),
                     header("Content-Type", "multipart/mixed; boundary=\"outer-0\"")},
         .body = multipartBody("outer-0", {{partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Siehe unten."},
                                           {partHeaders({"Content-Type: message/rfc822; name=\"weiter.eml\"",
                                                         "Content-Disposition: attachment; filename=\"weiter.eml\""}),
                                            chain56789}}),
         .text = "Siehe unten.\n\nText der Ebene 1.\n\nText der Ebene 2.\n\nText der Ebene 3.\n\nText der Ebene 4.",
         .attachments = {inlineAttachment("2", "weiter.eml", "message/rfc822", "text",
                                          static_cast<std::int64_t>(chain56789.size()))}},
        {.rowid = 123456,
         .label = "a text-layer PDF and a scanned picture attached, each with a word of its own",
         .messageIdHeader = "<belege-123456@example.de>",
         .documentId = documentIdOf(123456),
         .subject = "Belege",
         .senderAddress = "anna@example.de",
         .senderName = "Anna Schmidt",
         .dateSent = eighthOfMarch(),
         .dateReceived = eighthOfMarch(),
         .headers = {header("From", "Anna Schmidt <anna@example.de>"), header("Subject", "Belege"),
                     header("Message-ID", "<belege-123456@example.de>"),
                     header("Content-Type", "multipart/mixed; boundary=\"belege-123456\"")},
         .body = multipartBody("belege-123456",
                               {{partHeaders({"Content-Type: text/plain; charset=utf-8"}), "Die Belege liegen bei."},
                                {base64AttachmentHeaders("application/pdf", "Beleg.pdf"), pdf123456},
                                {base64AttachmentHeaders("image/png", "Scan.png"), png123456}}),
         .text = "Die Belege liegen bei.",
         .attachments = {inlineAttachment("2", "Beleg.pdf", "application/pdf", "pdf", base64Size(pdf123456)),
                         inlineAttachment("3", "Scan.png", "image/png", "image", base64Size(png123456))},
         .attachmentWords = {{"2", "Zitronenfalter"}, {"3", "Kakadu"}}},
    };
}

// --- Writing ------------------------------------------------------------------------

void bindOptional(SQLite::Statement& statement, int index, const std::optional<std::string>& value) {
    // Binding an index without a value stores NULL. An empty string is a value and stays an empty
    // string, a difference that mails 21 and 22 rely on.
    if (value)
        statement.bind(index, *value);
    else
        statement.bind(index);
}

// The overload for numbers; besides counts and flags it stores the rowids returned by
// insertLookup, where nullopt means that there is no row to point to.
void bindOptional(SQLite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
    if (value)
        statement.bind(index, static_cast<int64_t>(*value));
    else
        statement.bind(index);
}

void bindDate(SQLite::Statement& statement, int index, const StoredDate& date) {
    // The date columns are declared INTEGER, but in SQLite that is a preference, not a constraint:
    // a real with a fraction and a text that is no number are stored as they are. This is what
    // makes the odd dates of the plan possible.
    switch (date.kind) {
    case StoredDate::Kind::null:
        statement.bind(index);
        return;
    case StoredDate::Kind::integer:
        statement.bind(index, static_cast<int64_t>(date.integer));
        return;
    case StoredDate::Kind::real:
        statement.bind(index, date.real);
        return;
    case StoredDate::Kind::text:
        statement.bind(index, date.text);
        return;
    }
}

// Inserts a row into a lookup table (subjects, addresses, summaries) and returns its rowid.
std::int64_t insertLookup(SQLite::Database& db, const std::string& sql,
                          const std::vector<std::optional<std::string>>& values) {
    // Each call adds a new row, even for a text that is already in the table, so mails with equal
    // subjects point to different subject rows. `values` must match the placeholders of `sql` in
    // number and order.
    SQLite::Statement insert(db, sql);
    // Placeholders count from 1, the vector from 0.
    for (std::size_t i = 0; i < values.size(); ++i) bindOptional(insert, static_cast<int>(i + 1), values[i]);
    insert.exec();
    // The id belongs to the insert just made on this connection, so it has to be read before any
    // other insert runs.
    return db.getLastInsertRowid();
}

void writeEnvelopeIndex(const fs::path& file, const std::vector<Mailbox>& boxes, const std::vector<PlannedMail>& plannedMails,
                        MailFolderOptions options) {
    // SQLite creates a missing database file but not the folders above it.
    fs::create_directories(file.parent_path());
    // An existing file would be opened, not replaced, and the first CREATE TABLE would then fail
    // on the table already there. Each call therefore needs a mail root without an index.
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT, total_count INTEGER)");
    db.exec("CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT)");
    db.exec("CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address TEXT, comment TEXT)");
    db.exec("CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT)");
    db.exec("CREATE TABLE recipients (ROWID INTEGER PRIMARY KEY, message INTEGER, address INTEGER, type INTEGER, "
            "position INTEGER)");
    // Without this option neither the table nor the column that points to it exists, and
    // expectationOf falls back to the document ids. The two conditions have to change together.
    if (options.messageIdHeaderTable)
        db.exec("CREATE TABLE message_global_data (ROWID INTEGER PRIMARY KEY, message_id_header TEXT)");
    db.exec(std::string("CREATE TABLE messages (ROWID INTEGER PRIMARY KEY, message_id INTEGER, document_id TEXT, ") +
            (options.messageIdHeaderTable ? "global_message_id INTEGER, " : "") +
            "subject INTEGER, sender INTEGER, mailbox INTEGER, summary INTEGER, date_sent INTEGER, date_received "
            "INTEGER, flags INTEGER, read INTEGER" +
            (options.deletedColumn ? ", deleted INTEGER" : "") + ")");

    // One transaction around all rows: an exception on the way rolls them back, and the many small
    // inserts do not each wait for the disk.
    SQLite::Transaction transaction(db);
    for (const auto& box : boxes) {
        SQLite::Statement insert(db, "INSERT INTO mailboxes (ROWID, url, total_count) VALUES (?, ?, ?)");
        insert.bind(1, static_cast<int64_t>(box.rowid));
        bindOptional(insert, 2, box.url);
        bindOptional(insert, 3, box.totalCount);
        insert.exec();
    }
    for (const auto& planned : plannedMails) {
        // The rowids of the lookup rows. One that stays empty is bound as NULL, which is how a
        // mail without a subject, sender or summary appears.
        std::optional<std::int64_t> subject, sender, summary, global;
        if (planned.subject) subject = insertLookup(db, "INSERT INTO subjects (subject) VALUES (?)", {planned.subject});
        // The name is stored in the address row, so a sender name without an address goes nowhere;
        // expectationOf drops it in the same case.
        if (planned.senderAddress)
            sender = insertLookup(db, "INSERT INTO addresses (address, comment) VALUES (?, ?)",
                                  {planned.senderAddress, planned.senderName});
        if (planned.summary) summary = insertLookup(db, "INSERT INTO summaries (summary) VALUES (?)", {planned.summary});
        // An empty header still gets its row, as in mail 21; just nullopt leaves the reference
        // NULL, as in mail 22.
        if (options.messageIdHeaderTable && planned.messageIdHeader)
            global = insertLookup(db, "INSERT INTO message_global_data (message_id_header) VALUES (?)",
                                  {planned.messageIdHeader});
        // The statement has eleven fixed columns and up to two optional ones. Column names,
        // question marks and the binds below must follow the same order: the fixed ones, then
        // global_message_id, then deleted.
        SQLite::Statement insert(
            db, std::string("INSERT INTO messages (ROWID, message_id, document_id, subject, sender, mailbox, summary, "
                            "date_sent, date_received, flags, read") +
                    (options.messageIdHeaderTable ? ", global_message_id" : "") +
                    (options.deletedColumn ? ", deleted" : "") + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?" +
                    (options.messageIdHeaderTable ? ", ?" : "") + (options.deletedColumn ? ", ?" : "") + ")");
        insert.bind(1, static_cast<int64_t>(planned.rowid));
        // Ten times the rowid, so that the two can't be mistaken for each other unnoticed: mail 42
        // has message_id 420, while its file is named after 42.
        insert.bind(2, static_cast<int64_t>(planned.rowid * 10));
        bindOptional(insert, 3, planned.documentId);
        bindOptional(insert, 4, subject);
        bindOptional(insert, 5, sender);
        insert.bind(6, static_cast<int64_t>(planned.mailbox));
        bindOptional(insert, 7, summary);
        bindDate(insert, 8, planned.dateSent);
        bindDate(insert, 9, planned.dateReceived);
        bindOptional(insert, 10, planned.flags);
        bindOptional(insert, 11, planned.read);
        // The first place after the fixed columns. It moves on when global_message_id is bound, so
        // `deleted` lands on 13 with that column and on 12 without it.
        int next = 12;
        if (options.messageIdHeaderTable) bindOptional(insert, next++, global);
        if (options.deletedColumn) insert.bind(next, planned.deleted ? 1 : 0);
        insert.exec();
        // Each recipient gets an address row of its own, and the link row joins it to the mail's
        // ROWID, not to message_id.
        for (const auto& recipient : planned.recipients) {
            const auto address = insertLookup(db, "INSERT INTO addresses (address, comment) VALUES (?, ?)",
                                              {recipient.address, recipient.comment});
            SQLite::Statement link(db, "INSERT INTO recipients (message, address, type, position) VALUES (?, ?, ?, ?)");
            link.bind(1, static_cast<int64_t>(planned.rowid));
            link.bind(2, static_cast<int64_t>(address));
            link.bind(3, static_cast<int64_t>(recipient.type));
            link.bind(4, static_cast<int64_t>(recipient.position));
            link.exec();
        }
    }
    // Without the commit the transaction would be rolled back when it goes out of scope, leaving
    // tables without rows.
    transaction.commit();
}

GeneratedMail expectationOf(const PlannedMail& planned, const std::vector<Mailbox>& boxes, MailFolderOptions options) {
    // Derives what depends on the plan and the options alone. The path, the counts and the
    // attachments depend on where and how the file is written, and writeMailFolder adds them
    // afterwards.
    GeneratedMail mail;
    mail.rowid = planned.rowid;
    mail.label = planned.label;
    mail.documentId = planned.documentId;
    mail.messageId = planned.documentId;
    if (options.messageIdHeaderTable && planned.messageIdHeader && !planned.messageIdHeader->empty())
        mail.messageId = planned.messageIdHeader;
    mail.subject = planned.subject;
    mail.senderAddress = planned.senderAddress;
    // Matches the catalogue, where a name can't be stored without an address.
    if (planned.senderAddress) mail.senderName = planned.senderName;
    mail.mailboxRowid = planned.mailbox;
    // A mailbox whose URL is NULL leaves the expected URL unset.
    for (const auto& box : boxes)
        if (box.rowid == planned.mailbox) mail.mailboxUrl = box.url;
    mail.dateSent = planned.dateSent.iso;
    mail.dateReceived = planned.dateReceived.iso;
    mail.flags = planned.flags;
    // Mail 3 stores 2 and is expected as read; a NULL leaves the value unset instead of making it
    // false.
    if (planned.read) mail.read = *planned.read != 0;
    mail.summary = planned.summary;
    mail.deleted = planned.deleted;
    // A copy, because the plan is const and has to keep its order for the catalogue. Mail 1 plans
    // the positions 2, 1, 3 and expects Anna before Bernd; the third recipient has an empty
    // address and drops out.
    auto recipients = planned.recipients;
    std::sort(recipients.begin(), recipients.end(),
              [](const auto& a, const auto& b) { return a.position < b.position; });
    for (const auto& recipient : recipients)
        if (recipient.address && !recipient.address->empty())
            mail.recipients.push_back({*recipient.address, recipient.comment, recipient.type});
    // Each header is expected twice, raw and decoded; the raw value stands in when the plan names
    // no decoded one.
    for (const auto& h : planned.headers)
        mail.headers.push_back({h.name, rawValue(h), h.decoded.empty() ? rawValue(h) : h.decoded});
    mail.text = planned.text;
    mail.attachmentWords = planned.attachmentWords;
    mail.links = planned.links;
    mail.linksTruncated = planned.linksTruncated;
    return mail;
}

fs::path dataFolder(const fs::path& mailRoot, const Mailbox& box) {
    // For the inbox this gives V10/<account>/INBOX.mbox/<store>/Data. A mailbox folder may have
    // several components, as that of mailbox 3 does, and the path simply grows deeper.
    return mailRoot / "V10" / account / box.folder / store / "Data";
}

} // namespace

// The reference points into the fixture's own vector, so it lasts as long as the fixture lives and
// the vector is left alone. An unknown rowid throws instead of giving an empty mail.
const GeneratedMail& MailFolderFixture::mail(std::int64_t rowid) const {
    for (const auto& m : mails)
        if (m.rowid == rowid) return m;
    throw std::out_of_range("no generated mail " + std::to_string(rowid));
}

fs::path messagesFolder(const fs::path& data, std::int64_t rowid) {
    fs::path folder = data;
    // The digits of the rowid without its last three name the folders, the lowest digit first.
    // 56789 gives 56 and so Data/6/5/Messages, 1234 gives Data/1/Messages, and a rowid below 1000
    // lies straight in Data/Messages.
    for (auto rest = rowid / 1000; rest > 0; rest /= 10) folder /= std::to_string(rest % 10);
    return folder / "Messages";
}

std::string emlxFileBytes(const std::string& message, bool trailingPlist, const std::string& countLine) {
    // The count covers the message bytes alone, not its own line or the property list. A
    // `countLine` replaces it as it is, so it must bring its own line feed; this is how
    // writeMailFolder writes a "+" or a count that is too large.
    return (countLine.empty() ? std::to_string(message.size()) + "\n" : countLine) + message +
           (trailingPlist ? plist : "");
}

void writePlainEnvelopeIndex(const fs::path& file, const std::vector<std::int64_t>& rowids,
                             const std::set<std::int64_t>& unreadable) {
    // Sets up a catalogue without message_global_data and without a deleted column. Addresses,
    // summaries and recipients exist but stay empty, so queries that join them find the tables.
    fs::create_directories(file.parent_path());
    SQLite::Database db(file.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT, total_count INTEGER)");
    db.exec("CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT)");
    db.exec("CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address TEXT, comment TEXT)");
    db.exec("CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT)");
    db.exec("CREATE TABLE recipients (ROWID INTEGER PRIMARY KEY, message INTEGER, address INTEGER, type INTEGER, "
            "position INTEGER)");
    // The catalogue's rows behind a view whose subject column raises
    // "malformed JSON" for the damaged ones.
    db.exec("CREATE TABLE message_rows (ROWID INTEGER PRIMARY KEY, message_id INTEGER, document_id TEXT, subject "
            "INTEGER, sender INTEGER, mailbox INTEGER, summary INTEGER, date_sent INTEGER, date_received INTEGER, "
            "flags INTEGER, read INTEGER, damaged INTEGER)");
    // json() fails when it is evaluated, so the error arises while a damaged row is being read,
    // after the rows before it have been delivered. The view has the name and columns a reader
    // asks for and passes ROWID on explicitly, as a view has none of its own. Inserts have to go
    // to message_rows.
    db.exec("CREATE VIEW messages AS SELECT ROWID AS ROWID, message_id, document_id, CASE WHEN damaged THEN "
            "json('damaged') ELSE subject END AS subject, sender, mailbox, summary, date_sent, date_received, flags, "
            "read FROM message_rows");
    SQLite::Transaction transaction(db);
    // The single mailbox, with the rowid and URL of the first entry of mailboxes(), so that it
    // fits the folder writePlainMailFolder writes to.
    db.exec("INSERT INTO mailboxes (ROWID, url, total_count) VALUES (1, 'imap://" + account + "/INBOX', NULL)");
    for (const auto rowid : rowids) {
        const auto subject = insertLookup(db, "INSERT INTO subjects (subject) VALUES (?)",
                                          {"Mail " + std::to_string(rowid)});
        // Sender, summary, flags and read are left out and so are NULL; the mails differ in their
        // ids and the subject, "Mail 7" for rowid 7.
        SQLite::Statement insert(db, "INSERT INTO message_rows (ROWID, message_id, document_id, subject, mailbox, "
                                     "date_sent, date_received, damaged) VALUES (?, ?, ?, ?, 1, 1678307200, "
                                     "1678307200, ?)");
        insert.bind(1, static_cast<int64_t>(rowid));
        insert.bind(2, static_cast<int64_t>(rowid * 10));
        insert.bind(3, documentIdOf(rowid));
        insert.bind(4, static_cast<int64_t>(subject));
        // A rowid in `unreadable` that is not also in `rowids` has no effect, because rows are
        // made for `rowids` alone.
        insert.bind(5, unreadable.contains(rowid) ? 1 : 0);
        insert.exec();
    }
    transaction.commit();
}

void writePlainMailFolder(const fs::path& mailRoot, const std::vector<std::int64_t>& rowids,
                          const std::function<std::string(std::int64_t)>& message) {
    // No damaged rows are asked for here, so the whole catalogue can be read.
    writePlainEnvelopeIndex(mailRoot / "V10" / "MailData" / "Envelope Index", rowids);
    // The first mailbox is the inbox, the one the plain catalogue assigns to its mails.
    const auto data = dataFolder(mailRoot, mailboxes().front());
    // `message` is called once for each rowid, in the order given, and must return a whole message
    // with its headers; count line and property list are added here.
    for (const auto rowid : rowids)
        writeFile(messagesFolder(data, rowid) / (std::to_string(rowid) + ".emlx"), emlxFileBytes(message(rowid), true));
}

MailFolderFixture writeMailFolder(const fs::path& mailRoot, MailFolderOptions options) {
    MailFolderFixture fixture;
    fixture.mailRoot = mailRoot;
    fixture.envelopeIndex = mailRoot / "V10" / "MailData" / "Envelope Index";
    const auto boxes = mailboxes();
    // Lies inside the mail root while the plan is made and is removed right after it, before the
    // catalogue or any mail is written. By then the document bytes are held in the plan, and no
    // reader of the finished folder meets the files.
    const auto documents = mailRoot / ".attachment-documents";
    const auto plannedMails = plannedMailsOfTheFolder(documents);
    fs::remove_all(documents);
    writeEnvelopeIndex(fixture.envelopeIndex, boxes, plannedMails, options);
    // A mailbox without a URL is given an empty one here and is taken out again by the next step,
    // so four of the five entries remain. Its row stays in the catalogue.
    for (const auto& box : boxes) fixture.mailboxes.push_back({box.rowid, box.url.value_or(""), box.totalCount});
    std::erase_if(fixture.mailboxes, [](const auto& box) { return box.url.empty(); });

    for (const auto& planned : plannedMails) {
        auto mail = expectationOf(planned, boxes, options);
        if (planned.hasFile) {
            // The result is used without a test for the end of the list, so the plan must name a
            // mailbox that exists.
            const auto& box =
                *std::find_if(boxes.begin(), boxes.end(), [&](const auto& b) { return b.rowid == planned.mailbox; });
            const auto folder = messagesFolder(dataFolder(mailRoot, box), planned.rowid);
            const auto file = folder / (std::to_string(planned.rowid) + (planned.partial ? ".partial.emlx" : ".emlx"));
            // The conversion comes before counting, so the byte count includes the added CRs, and
            // the same function gives the body its size below.
            auto stored = [&](const std::string& text) { return planned.crlf ? toCrlf(text) : text; };
            const auto message = stored(renderHeaders(planned.headers) + "\n" + planned.body);
            // The number written into the file. For mail 13 it is 500 more than the message has
            // bytes, which is also what marks the expected mail as truncated.
            const auto count = static_cast<std::int64_t>(message.size()) + planned.extraCount;
            writeFile(file,
                      emlxFileBytes(message, planned.trailingPlist, planned.countPrefix + std::to_string(count) + "\n"));
            mail.file = file;
            // The count as stated in the file, so for mail 13 the number that is too large and not
            // the true length.
            mail.bytecountPrefix = count;
            mail.hasTrailingPlist = planned.trailingPlist;
            mail.truncated = planned.extraCount > 0;
            mail.bodyByteCount = static_cast<std::int64_t>(stored(planned.body).size());
            fixture.messageFiles[planned.rowid] = file;
            // Attachments lies beside Messages, with a folder for the mail and one for the part in
            // it: Data/1/Attachments/1234/2/Vertrag.pdf.
            const auto attachmentsFolder = folder.parent_path() / "Attachments" / std::to_string(planned.rowid);
            // All planned files are written, including two that no expected attachment names: the
            // hidden ".versteckt" and "zz-entwurf.pdf", which lies beside the file expected for
            // the same part.
            for (const auto& [relative, bytes] : planned.attachmentFiles) writeFile(attachmentsFolder / relative, bytes);
            // Taken by value, because the plan holds the path relative to the Attachments folder
            // and the expectation needs the full one. Attachments inside the message or without a
            // file keep an empty path.
            for (auto expected : planned.attachments) {
                if (expected.source == ExpectedMailAttachment::Source::external)
                    expected.file = attachmentsFolder / expected.file;
                mail.attachments.push_back(std::move(expected));
            }
        }
        // Outside the condition above, so a mail that exists in the catalogue alone is expected
        // too.
        fixture.mails.push_back(std::move(mail));
    }

    // A partial file of rowid 17 in another mailbox: the complete one must win.
    const auto partial17 = messagesFolder(dataFolder(mailRoot, boxes[1]), 17) / "17.partial.emlx";
    writeFile(partial17,
              emlxFileBytes(renderHeaders(plainHeaders("Zwei Fassungen", "<m17@example.de>")) + "\nTeil\n", true));
    // Files every walk must pass over.
    const auto inbox = messagesFolder(dataFolder(mailRoot, boxes[0]), 1);
    // The three files cover a name that is no number, a numbered file in a hidden folder and a
    // hidden numbered file. They have no catalogue row and are not entered in the fixture, so a
    // walk that picks one up returns a mail nobody expects.
    writeFile(inbox / "notes.emlx", emlxFileBytes("Subject: keine Nummer\n\n", false));
    writeFile(inbox / ".hidden" / "99.emlx", emlxFileBytes("Subject: versteckt\n\n", false));
    writeFile(inbox / ".98.emlx", emlxFileBytes("Subject: versteckt\n\n", false));
    return fixture;
}

} // namespace testsupport
