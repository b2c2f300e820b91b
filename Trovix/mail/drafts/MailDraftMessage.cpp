// The draft message file — see MailDraftMessage.hpp.
#include "Trovix/mail/drafts/MailDraftMessage.hpp"

#include "Trovix/mail/drafts/MailDraftAddress.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/MailtoUrl.hpp"
#include "UlaTools/Uuid.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace trovix::mail {

namespace fs = std::filesystem;

namespace {

// Tabs, line breaks and all bytes of non-ASCII characters fail the test; an empty text passes.
// Headers rely on this to decide between plain and encoded form.
bool isPrintableAsciiText(std::string_view text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

/// The byte length of the UTF-8 sequence that starts with `lead` (1 for a
/// stray byte), so encoded words never split a character.
std::size_t utf8SequenceLength(unsigned char lead) {
    // Judges by the lead byte alone and does not look at the bytes that follow. A sequence cut off
    // at the end of the text can thus reach past it, which is why encodedHeaderText limits the
    // result to the text's size.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::string base64Of(std::string_view bytes) {
    // Four characters for every three bytes begun: 57 bytes give 76, one byte gives 4.
    // EVP_EncodeBlock also writes a zero after its output, which lands on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

/// RFC 5322 date in the local zone with English names, whatever the locale.
std::string draftDateText(platform::WallTime date) {
    // Fixed tables, because strftime would give names in the process's language.
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // Minutes east of UTC. The sign is printed on its own and the parts are taken from the
    // absolute value: -12600 seconds give -210 minutes and so "-0330".
    const long offset = local.tm_gmtoff / 60;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
    return buffer;
}

/// A boundary that can't occur in the content: "=_" never appears in
/// quoted-printable text (an "=" there is followed by a hex digit or a line
/// end) nor in base64, and every line of our own headers is checked too.
std::string draftBoundary() {
    // 18 bytes divide evenly by three, so the base64 text has 24 characters and no "=" padding at
    // its end.
    std::array<unsigned char, 18> random{};
    RAND_bytes(random.data(), static_cast<int>(random.size()));
    std::string text = base64Of(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
    for (auto& c : text)
        if (c == '+' || c == '/') c = '.';
    return "=_trovix_" + text;
}

/// Buffered writes to one file descriptor; throws tempDirectoryFailed.
class DraftFileWriter {
public:
    // Does not own the descriptor and has no destructor that flushes. Whoever uses it must call
    // flush() after the last put(), or the rest of the buffer is lost, and must close the
    // descriptor.
    explicit DraftFileWriter(int fd) : fd(fd) { buffer.reserve(bufferSize); }
    void put(std::string_view text) {
        buffer.append(text);
        // Tested after appending, so a large piece goes into the buffer whole and is then written
        // out with what was there before.
        if (buffer.size() >= bufferSize) flush();
    }
    void flush() {
        std::size_t done = 0;
        // write may take fewer bytes than offered, so the loop goes on from where it stopped. An
        // interrupted call is repeated with nothing counted.
        while (done < buffer.size()) {
            const auto n = ::write(fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw MailDraftError::tempDirectoryFailed(std::strerror(errno));
            done += static_cast<std::size_t>(n);
        }
        buffer.clear();
    }

private:
    static constexpr std::size_t bufferSize = 1 << 20;
    int fd;
    std::string buffer;
};

// 57 bytes make one line of 76 characters, the longest MIME allows. Only the last line may be
// shorter, so a caller that passes data in several parts must use multiples of 57 for all but the
// last; otherwise padding would land in the middle of the content.
void putBase64Lines(DraftFileWriter& out, std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 57) {
        out.put(base64Of(bytes.substr(at, 57)));
        out.put("\r\n");
    }
}

// The one shape of text that putFileBase64 passes to attachmentRejected.
std::string refusedReport(const fs::path& path, const std::string& reason) {
    return "ATTACH_REFUSED " + path.string() + " \u2014 " + reason;
}

/// Streams the open file (`path` names it in messages) as base64 in chunks
/// of 57 × 1024 bytes, from its start. It must be a regular file still.
void putFileBase64(DraftFileWriter& out, const platform::UniqueFd* file, const fs::path& path) {
    // A missing handle becomes -1 and ends in the same refusal as a folder or device. The type is
    // tested on the open descriptor, so it concerns the very file that is read.
    const int fd = file ? file->get() : -1;
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        throw MailDraftError::attachmentRejected(refusedReport(path, "not a regular file"));
    std::string chunk(57 * 1024, '\0');
    std::size_t filled = 0;
    off_t offset = 0;
    while (true) {
        // pread works with its own offset and leaves the descriptor's position alone, so content
        // starts at byte 0 even if the handle was read before.
        const auto n = ::pread(fd, chunk.data() + filled, chunk.size() - filled, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw MailDraftError::attachmentRejected(refusedReport(path, std::strerror(errno)));
        filled += static_cast<std::size_t>(n);
        offset += n;
        // A short read does not end the chunk: it is filled up first, since only a full one (58368
        // bytes, 1024 lines) ends on a line boundary. At the end of the file the remainder is
        // written, which for an empty file is nothing.
        if (n == 0 || filled == chunk.size()) {
            putBase64Lines(out, std::string_view(chunk).substr(0, filled));
            filled = 0;
            if (n == 0) break;
        }
    }
}

std::string addressHeader(const char* name, const std::vector<std::string>& addresses) {
    std::string line = std::string(name) + ": ";
    // Each further address goes on a folded line of its own, starting with a space, so a long
    // recipient list does not make one overlong line.
    for (std::size_t i = 0; i < addresses.size(); ++i) line += (i ? ",\r\n " : "") + encodedAddress(addresses[i]);
    return line + "\r\n";
}

// Ends with the blank line that separates the headers of the part from its content, so the caller
// writes the content directly after it. The name parameter on Content-Type is given only for plain
// names; other names appear just once, in the encoded filename*.
std::string attachmentHeaders(const std::string& filename) {
    std::string headers = "Content-Type: " + draftAttachmentMimeType(filename);
    // A name holding "=?" takes the RFC 2231 form too: readers decode what
    // looks like an encoded word in a quoted name and would show another one.
    const bool plainName = isPrintableAsciiText(filename) && filename.find_first_of("\"\\") == std::string::npos &&
                           filename.find("=?") == std::string::npos && filename.size() < 60;
    if (plainName) headers += "; name=\"" + filename + "\"";
    headers += "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; ";
    // RFC 2231: every byte outside the attribute characters as %XX.
    headers += plainName ? "filename=\"" + filename + "\""
                         : "filename*=UTF-8''" + ula::percentEncodedExcept(filename, "!#$&+-.^_`|~");
    return headers + "\r\n\r\n";
}

void writeDraftContent(const MailDraftMessage& message, DraftFileWriter& out) {
    std::string head;
    // The headers are collected in one string first, because the boundary must be checked against
    // them before anything is written.
    head += "Date: " + draftDateText(message.date) + "\r\n";
    if (message.from) head += addressHeader("From", {*message.from});
    if (!message.to.empty()) head += addressHeader("To", message.to);
    if (!message.cc.empty()) head += addressHeader("Cc", message.cc);
    // Bcc is written into the file since this is a draft: the mail program has to learn of these
    // recipients when the user sends it.
    if (!message.bcc.empty()) head += addressHeader("Bcc", message.bcc);
    head += "Subject: " + encodedHeaderText(message.subject) + "\r\n";
    head += "Message-ID: " + message.messageId + "\r\n";
    if (message.inReplyTo) head += "In-Reply-To: " + *message.inReplyTo + "\r\n";
    if (!message.references.empty()) {
        // One id a line, so no line grows past the limit however many there are.
        head += "References:";
        for (std::size_t i = 0; i < message.references.size(); ++i) head += (i ? "\r\n " : " ") + message.references[i];
        head += "\r\n";
    }
    // X-Unsent: 1 is the mark by which some mail programs open a message file for editing instead
    // of as received mail.
    head += "X-Unsent: 1\r\nMIME-Version: 1.0\r\n";
    const auto text = quotedPrintable(message.body);
    const char* textHeaders =
        "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n";

    // Without attachments the text is the body itself and no boundary is needed. Its headers then
    // continue the message's own, followed by the blank line.
    if (message.attachments.empty()) {
        out.put(head);
        out.put(textHeaders);
        out.put("\r\n");
        out.put(text);
        return;
    }
    std::string boundary = draftBoundary();
    // Attachments need no check, since base64 has no "_". Only the text and our own headers are
    // searched, and a new boundary is drawn until neither contains it.
    while (text.find(boundary) != std::string::npos || head.find(boundary) != std::string::npos)
        boundary = draftBoundary();
    out.put(head);
    out.put("Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n");
    out.put("--" + boundary + "\r\n");
    out.put(textHeaders);
    out.put("\r\n");
    out.put(text);
    for (const auto& attachment : message.attachments) {
        // The line break before "--" belongs to the delimiter, not to the content before it, so
        // the text and the attachments gain no extra line.
        out.put("\r\n--" + boundary + "\r\n");
        out.put(attachmentHeaders(attachment.filename));
        if (attachment.path)
            putFileBase64(out, attachment.file.get(), *attachment.path);
        else if (attachment.bytes)
            putBase64Lines(out, *attachment.bytes);
    }
    // The two dashes after the boundary close the multipart; without them a reader can't tell the
    // end from a file that was cut off.
    out.put("\r\n--" + boundary + "--\r\n");
}

} // namespace

std::string draftAttachmentMimeType(const std::string& filename) {
    static const std::map<std::string, std::string> types{
        {"pdf", "application/pdf"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"xml", "application/xml"},
        {"json", "application/json"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"png", "image/png"},
        {"gif", "image/gif"},
        {"heic", "image/heic"},
        {"webp", "image/webp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"zip", "application/zip"},
        {"eml", "message/rfc822"},
        {"ics", "text/calendar"},
        {"rtf", "application/rtf"},
        {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    };
    // Only the part after the last dot counts, in lower case: "Scan.PDF" gives application/pdf. No
    // dot, a final dot or an ending not in the table gives application/octet-stream.
    const auto dot = filename.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    const auto found = types.find(internal::asciiLowercased(filename.substr(dot + 1)));
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::string encodedHeaderText(const std::string& text) {
    // Text holding "=?" is encoded although it is ASCII, since readers would otherwise decode it.
    // Line breaks fail the printable test and end up inside base64, so a subject can't begin a new
    // header line.
    if (isPrintableAsciiText(text) && text.size() <= 900 && text.find("=?") == std::string::npos) return text;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        // Takes whole characters until at least 45 bytes are reached, so each encoded word decodes
        // to valid text by itself as long as the input is valid UTF-8. With three-byte characters
        // that is 15 of them.
        std::size_t end = at;
        while (end < text.size() && end - at < 45) end += utf8SequenceLength(static_cast<unsigned char>(text[end]));
        end = std::min(end, text.size());
        // Words are parted by a folded line. Readers drop the white space between neighbouring
        // encoded words, so the text joins up again without gaps.
        if (!out.empty()) out += "\r\n ";
        out += "=?UTF-8?B?" + base64Of(std::string_view(text).substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

std::string encodedAddress(const std::string& address) {
    const auto parsed = parsedDraftAddress(address);
    const std::string mailbox = "<" + parsed.bareAddress + ">";
    // An address without a display name is written bare, without angle brackets.
    if (!parsed.displayName) return parsed.bareAddress;
    const auto& name = *parsed.displayName;
    // A name holding "=?" is encoded too: readers decode what looks like an
    // encoded word even inside quotes, and would show another name.
    if (isPrintableAsciiText(name) && name.size() <= 900 && name.find("=?") == std::string::npos) {
        std::string quoted = "\"";
        for (const char c : name) {
            // Quotes and backslashes would end or change the quoted name, so each gets a
            // backslash: Team "A" becomes "Team \"A\"".
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\" " + mailbox;
    }
    return encodedHeaderText(name) + " " + mailbox;
}

// Works byte by byte, so a character outside ASCII becomes several =XX groups. Every kind of line
// end in the input (CR LF, a lone CR or a lone LF) comes out as CR LF.
std::string quotedPrintable(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t column = 0;
    const auto emit = [&](std::string_view piece) {
        // Keeps 75 characters at most before the soft break, whose "=" makes 76, the limit of the
        // encoding. A piece is never split: at column 73 an =XX group would reach 76, so it moves
        // to the next line whole.
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') {
            // Skips the LF of a CR LF pair, which would otherwise count as a second line end.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            column = 0;
            continue;
        }
        // Spaces and tabs right before a line end or the end of the text are escaped, as mail
        // systems may strip them there; elsewhere they stay readable.
        const bool lineEndFollows = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndFollows);
        if (literal) {
            emit(std::string(1, static_cast<char>(c)));
        } else {
            // The high four bits give the first digit, the low four the second: "=" itself (0x3D)
            // becomes "=3D". The final zero ends the text for emit.
            const char escaped[] = {'=', hex[c >> 4], hex[c & 0x0F], '\0'};
            emit(escaped);
        }
    }
    return out;
}

// Writes under a temporary name and renames at the end, so `target` appears complete or not at
// all. Every failure removes the temporary file before it is reported.
void writeMailDraftMessage(const MailDraftMessage& message, const fs::path& target) {
    const auto folder = target.parent_path();
    // Must lie in the same folder as the target, since rename can't move a file to another file
    // system.
    const auto temporary = folder / ("." + ula::Uuid::random().toString() + ".part");
    // O_EXCL refuses a name that already exists instead of writing into it, and 0600 lets only the
    // owner read the draft from its first byte on.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw MailDraftError::tempDirectoryFailed(temporary.string() + ": " + std::strerror(errno));
    try {
        DraftFileWriter out(fd);
        writeDraftContent(message, out);
        // The flush must come before fsync, which knows nothing of bytes still in the writer's
        // buffer. The fsync in turn precedes the rename, so that the final name does not point to
        // content that never reached the disk.
        out.flush();
        if (::fsync(fd) != 0) throw MailDraftError::tempDirectoryFailed(std::strerror(errno));
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    // Stands outside the try block so that the handler above can't close the descriptor a second
    // time.
    if (::close(fd) != 0) {
        // The reason is saved first because unlink may overwrite errno; the same goes for the
        // rename below.
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw MailDraftError::tempDirectoryFailed(temporary.string() + ": " + reason);
    }
    // On the same file system the rename is a single step, and an existing target would be
    // replaced.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        throw MailDraftError::tempDirectoryFailed(target.string() + ": " + reason);
    }
}

} // namespace trovix::mail
