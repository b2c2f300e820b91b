// Checking a draft request — see MailDraftRequest.hpp.
#include "Trovix/mail/drafts/MailDraftRequest.hpp"

#include "Platform/PathContainment.hpp"
#include "Trovix/mail/drafts/MailDraftAddress.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/drafts/MailDraftUploadStore.hpp"
#include "Trovix/mail/internal/Base64.hpp"
#include "Trovix/mail/internal/MailText.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <set>

namespace trovix::mail {

namespace fs = std::filesystem;

namespace {

using internal::trimmingWhitespaceAndNewlines;

/// LF, VT, FF, CR, NEL, LS, PS.
bool containsLineBreak(std::string_view text) {
    for (const char c : text)
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
    // NEL, LS and PS are matched as whole UTF-8 sequences. The byte 0x85 alone proves nothing: it
    // also ends other characters, such as U+0145 (C5 85).
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

// Works on code points rather than bytes, so white space and controls outside ASCII are found too.
// u_iscntrl also counts invisible format characters such as U+200B.
bool containsWhitespaceOrControl(std::string_view text) {
    const auto unicodeText = internal::unicode(text);
    for (int32_t i = 0; i < unicodeText.length();) {
        const UChar32 c = unicodeText.char32At(i);
        if (internal::isWhitespaceOrNewline(c) || u_iscntrl(c)) return true;
        // A character beyond U+FFFF takes two UTF-16 units; stepping by one would land in the
        // middle of it.
        i += U16_LENGTH(c);
    }
    return false;
}

bool breaksAtRule(std::string_view text) {
    // Empty text has no '@', so the first test already answers true and front() and back() are
    // never reached without a character. A second '@' passes here.
    return text.find('@') == std::string_view::npos || text.front() == '@' || text.back() == '@';
}

// Cuts the text at every line break, trims blanks and tabs from each piece and drops empty ones.
// "Offer\r\n  for May" gives "Offer" and "for May": the CR ends the first piece, the LF ends an
// empty one. check() joins the pieces with single spaces, so the subject stays on one line.
std::vector<std::string> splitLinesForSubject(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    const auto flush = [&] {
        auto trimmed = std::string(internal::trimmingCharacters(piece, " \t"));
        if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            flush();
        } else if (text.substr(i, 2) == "\xC2\x85") {
            flush();
            // Skips the second byte of NEL; the loop's own step takes the first. Otherwise a stray
            // 0x85 would start the next piece.
            i += 1;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            flush();
            i += 2;
        } else {
            piece += c;
        }
    }
    // The last piece has no line break after it, so it is flushed here.
    flush();
    return pieces;
}

/// The path attachment's file, after links are followed, opened for reading:
/// a regular file inside one of `folders` (see MailDraftRequest.hpp).
/// Devices, FIFOs, sockets, directories and the kernel's /proc and /sys
/// entries are no attachments; a FIFO is never waited for (opened without
/// blocking, then refused).
std::shared_ptr<const platform::UniqueFd> openPathAttachmentFile(const std::string& path,
                                                                 const std::vector<platform::AllowedRoot>& folders) {
    char resolved[PATH_MAX];
    // realpath needs every part of the path to exist. Apart from a denied directory, all failures,
    // a loop of links included, are reported as not found.
    if (::realpath(path.c_str(), resolved) == nullptr) {
        if (errno == EACCES) throw MailDraftError::attachmentNotReadable(path);
        throw MailDraftError::attachmentNotFound(path);
    }
    const std::string_view real(resolved);
    // Judges the resolved path, not the one given: a link inside an allowed folder that points out
    // of it is refused.
    const auto place = platform::placeInOpenedRoots(resolved, folders);
    if (!place || place->leadsIntoHiddenName()) throw MailDraftError::attachmentOutsideFolders(path);
    // Applies even where an allowed folder contains these trees, as "/" would.
    if (real.starts_with("/proc/") || real.starts_with("/sys/") || real.starts_with("/dev/"))
        throw MailDraftError::attachmentNotReadable(path);
    if (place->names.empty()) throw MailDraftError::attachmentNotFound(path); // the folder itself

    // Through the folder as it was opened, one name at a time: a link swapped
    // in since, at the folder's own path or below it, is not followed.
    auto file = platform::openBeneath(place->root.get(), place->below(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!file) {
        // The path resolved a moment ago, so an error here can mean it changed in between: ENOENT
        // that the file is gone, the next three that a link or another kind of entry now stands in
        // the way.
        if (errno == ENOENT) throw MailDraftError::attachmentNotFound(path);
        if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) throw MailDraftError::attachmentOutsideFolders(path);
        throw MailDraftError::attachmentNotReadable(path);
    }
    // Asks the open descriptor, not the path, so the type checked is that of the very file handed
    // back.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw MailDraftError::attachmentNotFound(path);
    if (S_ISDIR(status.st_mode)) throw MailDraftError::attachmentNotFound(path);
    if (!S_ISREG(status.st_mode)) throw MailDraftError::attachmentNotReadable(path);
    return std::make_shared<const platform::UniqueFd>(std::move(file));
}

} // namespace

const char* rawValue(MailDraftFormat format) {
    return format == MailDraftFormat::html ? "html" : "plain";
}

// A missing or blank id means "no reply" and gives nothing; an id that is present but malformed
// throws. One pair of angle brackets is removed, so "<a@b>" gives "a@b".
std::optional<std::string> checkedReplyMessageId(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    auto bare = trimmingWhitespaceAndNewlines(*id);
    if (bare.empty()) return std::nullopt;
    if (bare.size() >= 2 && bare.front() == '<' && bare.back() == '>') bare = bare.substr(1, bare.size() - 2);
    // Runs after the brackets are gone: "<>" is refused as empty, "<<a@b>>" for the brackets left
    // over, and "< a@b >" for its blanks, since the inside is not trimmed again.
    if (bare.empty() || bare.find_first_of("<>") != std::string::npos || containsWhitespaceOrControl(bare) ||
        breaksAtRule(bare))
        throw MailDraftError::invalidReplyMessageId(*id);
    return bare;
}

// Blank entries are skipped, so the result may be empty even when entries were given; check()
// decides whether that is allowed. Order and duplicates are kept, and the first bad entry throws.
std::vector<std::string> checkedRecipients(const std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (const auto& entry : entries) {
        auto trimmed = trimmingWhitespaceAndNewlines(entry);
        if (trimmed.empty()) continue;
        // A NUL would end the header line early in some readers; it is no
        // part of an address either.
        if (containsLineBreak(trimmed) || trimmed.find('\0') != std::string::npos || breaksAtRule(trimmed))
            throw MailDraftError::invalidRecipient(entry);
        kept.push_back(normalizedDraftAddress(trimmed));
    }
    return kept;
}

std::string checkedAttachmentFilename(const std::string& name) {
    auto trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty()) throw MailDraftError::invalidAttachmentFilename(name, "must not be empty");
    if (trimmed.find('/') != std::string::npos)
        throw MailDraftError::invalidAttachmentFilename(name, "must not contain '/'");
    if (trimmed.find('\0') != std::string::npos || containsLineBreak(trimmed))
        throw MailDraftError::invalidAttachmentFilename(name, "must not contain line breaks");
    // Tested on the trimmed name, so " .. " is caught as well.
    if (trimmed == "." || trimmed == "..")
        throw MailDraftError::invalidAttachmentFilename(name, "'.' and '..' are not file names");
    return trimmed;
}

// Base64 is often wrapped into lines, so ASCII white space is taken out before the strict decoder
// sees it: "Zm 9v\n" becomes "Zm9v" and decodes to "foo". `filename` serves only the error
// messages.
std::string decodedInlineContent(const std::string& base64, const std::string& filename) {
    std::string compact;
    compact.reserve(base64.size());
    for (const char c : base64)
        if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')) compact += c;
    if (compact.empty()) throw MailDraftError::invalidAttachmentContent(filename, "content is empty");
    auto decoded = internal::base64DecodedStrict(compact);
    if (!decoded) throw MailDraftError::invalidAttachmentContent(filename, "content is not valid base64");
    if (decoded->empty()) throw MailDraftError::invalidAttachmentContent(filename, "content decodes to zero bytes");
    return std::move(*decoded);
}

// Turns the requested attachments into checked ones in the same order and throws at the first bad
// one. Inline and uploaded bytes share one limit through `total`; files given by path are opened
// but not counted.
std::vector<MailDraftCheckedAttachment>
checkedAttachments(const std::vector<MailDraftAttachment>& attachments,
                   const std::vector<platform::AllowedRoot>& attachmentFolders) {
    std::vector<MailDraftCheckedAttachment> checked;
    std::int64_t total = 0;
    std::set<std::string> seenUploads;
    for (const auto& attachment : attachments) {
        if (const auto* path = std::get_if<MailDraftPathAttachment>(&attachment)) {
            const auto trimmed = trimmingWhitespaceAndNewlines(path->path);
            // A blank path is dropped, so the result can be shorter than the request.
            if (trimmed.empty()) continue;
            if (trimmed.front() != '/') throw MailDraftError::relativeAttachmentPath(path->path);
            // Its name would become a header line of the draft.
            if (containsLineBreak(trimmed) || trimmed.find('\0') != std::string::npos)
                throw MailDraftError::invalidAttachmentFilename(trimmed, "must not contain line breaks");
            // A file name may end in blanks: the path as written (from its
            // "/") is looked for first, then the path without them.
            const auto written = std::string_view(path->path).substr(path->path.find('/'));
            // For " /home/a/note.txt " `written` is "/home/a/note.txt " and `trimmed` is
            // "/home/a/note.txt". The '/' is sure to be found, because `trimmed` begins with one.
            auto chosen = trimmed;
            std::shared_ptr<const platform::UniqueFd> file;
            // The check above covered only the trimmed path. A path ending in a newline therefore
            // skips this attempt and is tried trimmed.
            if (written != trimmed && !containsLineBreak(written)) {
                try {
                    file = openPathAttachmentFile(std::string(written), attachmentFolders);
                    chosen = std::string(written);
                } catch (const MailDraftError& error) {
                    // Only "not found" leads on to the trimmed path. A file that exists but is
                    // unreadable or outside the folders ends the check.
                    if (error.errorCase != MailDraftErrorCase::attachmentNotFound) throw;
                }
            }
            if (!file) file = openPathAttachmentFile(trimmed, attachmentFolders);
            checked.push_back({chosen, chosen, std::move(file), nullptr, std::nullopt, std::nullopt});
        } else if (const auto* inlined = std::get_if<MailDraftInlineAttachment>(&attachment)) {
            // The name is checked first, since the errors about the content quote it.
            const auto name = checkedAttachmentFilename(inlined->filename);
            auto bytes = decodedInlineContent(inlined->base64, name);
            const auto size = static_cast<std::int64_t>(bytes.size());
            total += size;
            // Tested before the total, so one oversized attachment is reported by its own name and
            // size. Exactly the limit still passes.
            if (size > mailDraftInlineLimit) throw MailDraftError::attachmentTooLarge(name, size, mailDraftInlineLimit);
            if (total > mailDraftInlineLimit)
                throw MailDraftError::attachmentsTooLargeTotal(total, mailDraftInlineLimit);
            checked.push_back({name, std::nullopt, nullptr, std::make_shared<const std::string>(std::move(bytes)), name,
                               std::nullopt});
        } else {
            const auto& uploaded = std::get<MailDraftUploadedAttachment>(attachment);
            const auto entry = MailDraftUploadStore::shared().entry(uploaded.id);
            if (!entry) throw MailDraftError::uploadNotFound(uploaded.id);
            // Compares the id held by the store's entry, so a second mention of the same upload is
            // refused rather than attached twice.
            if (!seenUploads.insert(entry->id).second) throw MailDraftError::uploadListedTwice(entry->id);
            // An upload has no limit of its own here; one that is too large alone fails on the
            // total.
            total += static_cast<std::int64_t>(entry->data->size());
            if (total > mailDraftInlineLimit)
                throw MailDraftError::attachmentsTooLargeTotal(total, mailDraftInlineLimit);
            checked.push_back({entry->filename, std::nullopt, nullptr, entry->data, entry->filename, entry->id});
        }
    }
    return checked;
}

// Checks the request field by field and throws at the first fault, so the order decides which
// error the caller sees. The reply id comes first because the rules for recipients and subject
// depend on it.
MailDraftChecked check(const MailDraftRequest& request, const std::vector<platform::AllowedRoot>& attachmentFolders) {
    MailDraftChecked checked;
    checked.replyToMessageId = checkedReplyMessageId(request.replyToMessageId);
    // Uses the checked id: a blank one counts as no reply, so replyAll is refused with it.
    if (request.replyAll && !checked.replyToMessageId) throw MailDraftError::replyAllWithoutReply();
    checked.to = checkedRecipients(request.to);
    // A new message needs an entry in `to`; cc or bcc alone is not enough. A reply may leave it
    // empty.
    if (!checked.replyToMessageId && checked.to.empty()) throw MailDraftError::missingRecipients();
    checked.cc = checkedRecipients(request.cc);
    checked.bcc = checkedRecipients(request.bcc);

    for (const auto& piece : splitLinesForSubject(request.subject))
        checked.subject += (checked.subject.empty() ? "" : " ") + piece;
    if (!checked.replyToMessageId && checked.subject.empty()) throw MailDraftError::emptySubject();

    // Only a body of zero length is refused; one of blanks passes and is kept unchanged.
    if (request.body.empty()) throw MailDraftError::emptyBody();
    checked.body = request.body;

    if (request.account) {
        auto account = trimmingWhitespaceAndNewlines(*request.account);
        // The account becomes the From line: one line, one address.
        if (!account.empty()) {
            if (containsLineBreak(account) || account.find('\0') != std::string::npos)
                throw MailDraftError::invalidRecipient(*request.account);
            checked.account = normalizedDraftAddress(account);
        }
    }

    // Runs after the checks of plain text, so no file is opened for a request that already failed
    // on one of them.
    checked.attachments = checkedAttachments(request.attachments, attachmentFolders);

    // Collects what a plain draft can't be combined with. It looks at the checked values, so a
    // blank account or a list of blank paths is no conflict.
    std::vector<std::string> conflicts;
    if (!checked.attachments.empty()) conflicts.emplace_back("attachments");
    if (checked.account) conflicts.emplace_back("account");
    if (!request.open) conflicts.emplace_back("open: false");
    if (request.format == MailDraftFormat::plain) {
        // Plain text asked for outright is never silently changed to HTML; the error names every
        // conflict at once.
        if (!conflicts.empty()) throw MailDraftError::plainTextConflict(conflicts);
        checked.format = MailDraftFormat::plain;
    } else if (request.format == MailDraftFormat::html) {
        checked.format = MailDraftFormat::html;
    } else {
        // Neither format was requested: a message with only text becomes plain, while one
        // attachment, an account or open == false makes it HTML.
        checked.format = conflicts.empty() ? MailDraftFormat::plain : MailDraftFormat::html;
    }
    // Kept beside the decided format, so a format the caller chose can still be told from one
    // picked here.
    checked.formatRequested = request.format;
    checked.open = request.open;
    checked.replyAll = request.replyAll;
    checked.quoteOriginal = request.quoteOriginal;
    return checked;
}

} // namespace trovix::mail
