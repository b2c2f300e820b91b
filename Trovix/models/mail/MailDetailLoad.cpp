/*
 * Collects the header and text of one mail from two stores. loadMailDetail asks the mail index
 * first; a record found there supplies everything but the To line, which is then read from the
 * Envelope Index if possible. Without a record, the first matching envelope row supplies the
 * fields, and only this path sets a failure. The text helpers keep no state, and shortening for
 * display is a separate step that loadMailDetail doesn't take.
 */
#include "Trovix/models/mail/MailDetailLoad.hpp"

#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/sources/AppleMailSource.hpp"

#include "UlaTools/Log.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace trovix::models::mail {

namespace {

std::filesystem::path envelopeIndexFile(const std::filesystem::path& mailRoot) {
    return mailRoot / "V10" / "MailData" / "Envelope Index";
}

// The byte offset after `limit` grapheme clusters, or nothing when the text is shorter.
std::optional<std::size_t> offsetAfterCharacters(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::nullopt; // fewer bytes than characters asked for
    // The ICU calls share this status: after one fails, the later ones do nothing, so a single
    // check before use is enough.
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the UTF-8 bytes in place, so break positions are byte offsets that substr
    // can use directly.
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Stays empty when ICU fails, and the caller then shows the whole text.
    std::optional<std::size_t> offset;
    if (U_SUCCESS(status)) {
        breaks->setText(utext, status);
        // Moves `limit` boundaries on from the start. For two 2-byte letters, limit 1 gives offset
        // 2, a cut; limit 2 gives 4, the text's size, so nothing is cut.
        const auto at = breaks->next(static_cast<int32_t>(limit));
        if (U_SUCCESS(status) && at != icu::BreakIterator::DONE && static_cast<std::size_t>(at) < text.size())
            offset = static_cast<std::size_t>(at);
    }
    utext_close(utext);
    return offset;
}

// Turns a failed recipient read into an empty line, so the rest of the mail's details still load.
std::string toLine(trovix::mail::EnvelopeIndexReader& reader, std::int64_t rowid) {
    try {
        return recipientLine(reader.recipients(rowid));
    } catch (const trovix::mail::EnvelopeIndexError&) {
        return {};
    }
}

} // namespace

// The cut falls between grapheme clusters, so no UTF-8 sequence or combined character is split.
// "abcdef" with limit 3 gives "abc", an empty line and the marker, which comes on top of the
// limit.
std::string truncatedForDisplay(std::string_view text, std::size_t limit, std::string_view marker) {
    const auto cut = offsetAfterCharacters(text, limit);
    if (!cut) return std::string(text);
    std::string result(text.substr(0, *cut));
    result += "\n\n";
    result += marker;
    return result;
}

// An empty string counts as absent, so no empty pair of angle brackets appears.
std::string senderLine(const std::optional<std::string>& name, const std::optional<std::string>& address) {
    const bool hasName = name && !name->empty();
    const bool hasAddress = address && !address->empty();
    if (hasName && hasAddress) return *name + " <" + *address + ">";
    if (hasName) return *name;
    if (hasAddress) return *address;
    return {};
}

std::string recipientLine(const std::vector<trovix::mail::MailRecipient>& recipients) {
    std::string line;
    for (const auto& recipient : recipients) {
        if (recipient.type != 0) continue;
        // Testing the line rather than the position avoids a stray separator after skipped
        // recipients.
        if (!line.empty()) line += ", ";
        if (recipient.comment && !recipient.comment->empty())
            line += *recipient.comment + " <" + recipient.address + ">";
        else
            line += recipient.address;
    }
    return line;
}

std::string mailboxLabel(std::string_view stored) {
    std::string decoded;
    bool valid = true;
    for (std::size_t i = 0; i < stored.size() && valid; ++i) {
        if (stored[i] != '%') {
            decoded += stored[i];
            continue;
        }
        const auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // An escape cut off by the end of the text yields -1 and counts as invalid.
        const int high = i + 1 < stored.size() ? hex(stored[i + 1]) : -1;
        const int low = i + 2 < stored.size() ? hex(stored[i + 2]) : -1;
        if (high < 0 || low < 0) {
            valid = false;
            break;
        }
        // "%20" gives 2 * 16 + 0 = 32, a space. Escapes decode byte by byte, so "%C3%A9" joins
        // into one UTF-8 letter. The loop's own increment skips the third character.
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // One bad escape discards all decoding, so a label is never half decoded.
    if (!valid) decoded = std::string(stored);
    constexpr std::string_view anchor = "Library/Mail/";
    // "/Users/x/Library/Mail/V10/INBOX.mbox" becomes "V10/INBOX.mbox"; text without the anchor is
    // returned whole.
    const auto at = decoded.find(anchor);
    if (at == std::string::npos) return decoded;
    return decoded.substr(at + anchor.size());
}

MailDetailLoad loadMailDetail(const std::string& externalId, const std::filesystem::path& mailRoot) {
    MailDetailLoad load;
    std::optional<trovix::mail::MailDetailRecord> record;
    std::optional<std::int64_t> rowid;
    {
        // The block destroys the index object before the Envelope Index is opened.
        trovix::mail::MailFtsSqlite index;
        record = index.find(externalId);
        if (record) rowid = index.envelopeRowid(externalId);
    }
    if (record) {
        if (record->subject && !record->subject->empty()) load.subject = record->subject;
        load.sender = record->sender.value_or("");
        load.mailboxLabel = record->mailbox ? mailboxLabel(*record->mailbox) : std::string();
        load.summary = record->content;
        // U+001E is a single byte in UTF-8, so erasing it can't damage other characters.
        // indexedContent keeps the separators, so offsets in the two texts can differ.
        std::erase(load.summary, '\x1E');
        load.dateReceived = record->dateReceived ? record->dateReceived : record->dateSent;
        load.foundInIndex = true;
        load.indexedContent = record->content;
        if (rowid) {
            try {
                // An unreadable Envelope Index costs only the To line here; failure stays none.
                trovix::mail::EnvelopeIndexReader reader(envelopeIndexFile(mailRoot));
                load.recipient = toLine(reader, *rowid);
            } catch (const trovix::mail::EnvelopeIndexError&) {
            }
        }
        return load;
    }
    // Held by pointer because it is opened inside the try block but used after it.
    std::unique_ptr<trovix::mail::EnvelopeIndexReader> reader;
    try {
        reader = std::make_unique<trovix::mail::EnvelopeIndexReader>(envelopeIndexFile(mailRoot));
    } catch (const trovix::mail::EnvelopeIndexError& error) {
        ula::logMessage(std::string("MailDetailsView: Envelope Index not readable: ") + error.what());
        load.failure = MailDetailLoad::Failure::envelopeUnreadable;
        return load;
    }
    std::optional<trovix::mail::MailRecord> row;
    try {
        const auto rows = reader->findAllByMessageId(externalId);
        // When several rows share the message id, the first one returned is used.
        if (!rows.empty()) row = rows.front();
    } catch (const trovix::mail::EnvelopeIndexError&) {
    }
    // A failed lookup ends here too and is reported like a mail without a row.
    if (!row) {
        load.failure = MailDetailLoad::Failure::noMetadata;
        return load;
    }
    if (row->subject && !row->subject->empty()) load.subject = row->subject;
    load.sender = senderLine(row->senderName, row->senderAddress);
    load.recipient = toLine(*reader, row->rowid);
    load.mailboxLabel = row->mailboxUrl ? mailboxLabel(*row->mailboxUrl) : std::string();
    load.summary = row->summary.value_or("");
    if (row->dateReceived) load.dateReceived = trovix::mail::parseInternetDateTime(*row->dateReceived);
    return load;
}

} // namespace trovix::models::mail
