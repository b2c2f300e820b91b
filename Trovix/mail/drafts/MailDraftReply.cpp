// Replies — see MailDraftReply.hpp.
#include "Trovix/mail/drafts/MailDraftReply.hpp"

#include "Trovix/mail/EmlxParser.hpp"
#include "Trovix/mail/MailAttachmentTextExtractor.hpp"
#include "Trovix/mail/MailFileScan.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "UlaTools/MailtoUrl.hpp"

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>

namespace trovix::mail {

namespace {

using internal::lowercased;
using internal::trimmingWhitespaceAndNewlines;

// Splits at each line feed, which is dropped; the part after the last one is kept too, so "a\n"
// gives "a" and "", and an empty text gives one empty line. A carriage return stays in its line,
// so the callers here first bring line ends to plain line feeds.
std::vector<std::string> splitLinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

/// The message bytes of an ".emlx" file, or the file itself when it is a
/// plain RFC 822 message.
std::string messageOfFile(std::string_view bytes) {
    // A parser error is the sign of a plain message: the bytes are then returned as they are, so
    // this function reports no failure of its own for a file in the wrong format.
    try {
        return emlxMessageData(bytes).message;
    } catch (const EmlxParserError&) {
        return std::string(bytes);
    }
}

/// "Tue, 3 Mar 2026 09:15:00 +0100" (weekday, seconds and zone optional;
/// "UT", "GMT" and "Z" are UTC) as an instant.
std::optional<platform::WallTime> parseReplyDate(std::string_view text) {
    static constexpr std::array<const char*, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string value(trimmingWhitespaceAndNewlines(text));
    // The weekday is cut off rather than checked, so "Tue, 3 Mar 2026" and "3 Mar 2026" read
    // alike.
    if (const auto comma = value.find(','); comma != std::string::npos) value = value.substr(comma + 1);
    char monthName[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    // %n stores the number of characters read but isn't counted in the result, so five means day,
    // month, year, hour and minute were all found. %3s takes three letters: a month written out,
    // as in "3 March 2026", leaves "ch" where the year should be and is refused.
    if (std::sscanf(value.c_str(), " %d %3s %d %d:%d%n", &day, monthName, &year, &hour, &minute, &consumed) < 5)
        return std::nullopt;
    std::string rest = value.substr(static_cast<std::size_t>(consumed));
    // The seconds are read apart because they are optional. The rest must move past them, as the
    // zone test below looks at its first character.
    if (!rest.empty() && rest.front() == ':') {
        int more = 0;
        if (std::sscanf(rest.c_str(), ":%d%n", &second, &more) >= 1) rest = rest.substr(static_cast<std::size_t>(more));
    }
    const auto lowerMonth = internal::asciiLowercased(monthName);
    const auto month = std::find(months.begin(), months.end(), lowerMonth);
    if (month == months.end()) return std::nullopt;
    // Two-digit years turn at 50: 49 becomes 2049 and 50 becomes 1950.
    if (year < 100) year += year < 50 ? 2000 : 1900;
    rest = trimmingWhitespaceAndNewlines(rest);
    int offsetMinutes = 0;
    // The four digits are hours and minutes, not one number of minutes: "+0130" is read as 130,
    // which gives 1 * 60 + 30 = 90, and "-0500" gives -300. Text without a sign, such as "GMT",
    // leaves the offset at 0.
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-') && rest.size() >= 5) {
        const int zone = std::atoi(rest.substr(1, 4).c_str());
        offsetMinutes = (zone / 100) * 60 + zone % 100;
        if (rest.front() == '-') offsetMinutes = -offsetMinutes;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month - months.begin() + 1)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Refuses days the calendar doesn't have, such as 31 Feb, before they are turned into an
    // instant.
    if (!date.ok()) return std::nullopt;
    // The offset is subtracted because the written time is local: 09:15 at +0100 is 08:15 UTC.
    return platform::WallTime(std::chrono::sys_days(date)) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) - std::chrono::minutes(offsetMinutes);
}

// The date in the locale's medium form and the time in its short form, as seen in the given time
// zone. The result is empty when ICU has no format to offer.
std::string attributionDate(platform::WallTime date, const std::string& localeName, const std::string& timeZoneId) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale::createFromName(localeName.c_str())));
    if (!format) return {};
    // The format takes ownership of the zone, so it must not be deleted here. For an id it doesn't
    // know, ICU returns a zone that behaves as GMT, not null.
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZoneId)));
    icu::UnicodeString text;
    // ICU counts time in milliseconds since 1970, whatever unit the clock uses.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    format->format(static_cast<UDate>(millis), text);
    return internal::utf8(text);
}

/// The first `limit` user-perceived characters of `text`, and whether more followed.
std::pair<std::string, bool> firstCharacters(const std::string& text, int32_t limit) {
    // Positions from the break iterator are UTF-16 offsets into this string, so the cut is made
    // here and only then turned back into UTF-8. Counting whole characters keeps an accent or a
    // joined emoji from being split.
    const auto unicodeText = internal::unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator the text is passed on whole and reported as not shortened.
    if (U_FAILURE(status)) return {text, false};
    characters->setText(unicodeText);
    int32_t count = 0;
    int32_t position = characters->first();
    while (count < limit) {
        const int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) return {text, false};
        position = next;
        ++count;
    }
    // One step past the limit tells a text of exactly that length from a longer one: with a limit
    // of 3, "abc" comes back whole with false, "abcd" as "abc" with true.
    if (characters->next() == icu::BreakIterator::DONE) return {text, false};
    return {internal::utf8(unicodeText.tempSubString(0, position)), true};
}

// Appends the bare addresses of the entries in their order, skipping those without "@". Comparison
// is in lower case, but the address keeps its own spelling. The caller passes the same set for To
// and Cc, so an address already in To isn't repeated in Cc. The own addresses must be in lower
// case already.
void addUnique(std::vector<std::string>& into, std::set<std::string>& taken, const std::vector<std::string>& entries,
               const std::set<std::string>& own, bool leaveOutOwn) {
    for (const auto& entry : entries) {
        const auto address = bareAddress(entry);
        if (address.find('@') == std::string::npos) continue;
        const auto lower = lowercased(address);
        if (leaveOutOwn && own.contains(lower)) continue;
        if (!taken.insert(lower).second) continue;
        into.push_back(address);
    }
}

// One lexical token of an address list (RFC 5322 3.2): a word (an atom, or
// a quoted string with its quotes), a domain literal, or one special.
struct AddressToken {
    enum class Kind { word, literal, special };
    Kind kind;
    std::string text;
};

constexpr std::string_view addressListSpecials = "<>@,;:.";

// Comments (nested, with escapes) and white space separate tokens and are
// dropped; an unclosed quote, literal or comment runs to the end.
std::vector<AddressToken> addressTokens(std::string_view text) {
    std::vector<AddressToken> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
        } else if (c == '(') {
            // The opening bracket is counted by the loop's first round, so depth returns to 0 only
            // at its partner: in "(a (b) c)" the first ")" brings it from 2 to 1 and the scan goes
            // on. A backslash skips the next character, so "\)" closes nothing.
            int depth = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '\\') ++i;
                else if (text[i] == '(') ++depth;
                else if (text[i] == ')' && --depth == 0) break;
            }
            ++i;
        } else if (c == '"' || c == '[') {
            const char close = c == '"' ? '"' : ']';
            std::size_t end = i + 1;
            // Skipping the character after a backslash keeps an escaped quote from ending the
            // string. Commas and brackets inside stay part of the token, so "Doe, Jane" in quotes
            // doesn't split into two mailboxes.
            for (; end < text.size() && text[end] != close; ++end)
                if (text[end] == '\\') ++end;
            // Takes in the closing character. The bound matters for an unclosed token, above all
            // one ending in a backslash, where the scan has already gone past the end.
            end = std::min(end + 1, text.size());
            tokens.push_back({c == '"' ? AddressToken::Kind::word : AddressToken::Kind::literal,
                              std::string(text.substr(i, end - i))});
            i = end;
        } else if (addressListSpecials.find(c) != std::string_view::npos) {
            tokens.push_back({AddressToken::Kind::special, std::string(1, c)});
            ++i;
        } else {
            std::size_t end = i;
            while (end < text.size() && std::string_view(" \t\r\n()\"[").find(text[end]) == std::string_view::npos &&
                   addressListSpecials.find(text[end]) == std::string_view::npos)
                ++end;
            tokens.push_back({AddressToken::Kind::word, std::string(text.substr(i, end - i))});
            i = end;
        }
    }
    return tokens;
}

// The address (local part "@" domain) of a mailbox's tokens: its words
// joined by the dots and the "@" between them, as written. Two words with nothing between them start
// it anew (a name written before a bare address); a route ("@a,@b:") ends
// at its colon.
std::string mailboxAddress(const std::vector<AddressToken>& tokens) {
    std::string address;
    bool afterWord = false;
    for (const auto& token : tokens) {
        if (token.kind == AddressToken::Kind::special) {
            if (token.text == ":") address.clear();
            else if (token.text == "." || token.text == "@") address += token.text;
            afterWord = false;
            continue;
        }
        if (afterWord) address.clear();
        address += token.text;
        afterWord = true;
    }
    return address;
}

} // namespace

// Takes what stands between the last "<" and the last ">", so brackets in a name before the
// address don't matter. Without such a pair the whole trimmed text is returned; nothing checks
// that it is an address.
std::string bareAddress(const std::string& text) {
    auto trimmed = trimmingWhitespaceAndNewlines(text);
    const auto open = trimmed.rfind('<');
    const auto close = trimmed.rfind('>');
    if (open != std::string::npos && close != std::string::npos && open < close)
        return trimmingWhitespaceAndNewlines(std::string_view(trimmed).substr(open + 1, close - open - 1));
    return trimmed;
}

std::vector<std::string> headerAddressList(const std::string& text) {
    // address-list = (mailbox / group) *("," (mailbox / group)), a group
    // being a name, ":", its mailboxes and ";". A mailbox is an angle
    // address (its name before "<" is dropped) or a bare address.
    std::vector<std::string> addresses;
    std::vector<AddressToken> bare;
    std::optional<std::vector<AddressToken>> angle;
    bool inAngle = false;
    // Finishes one mailbox and resets the state for the next. An angle address wins over loose
    // words, and the result is kept only with something on both sides of its last "@". The empty
    // mailboxes left by ",," or by "undisclosed-recipients:;" thus add nothing.
    const auto endMailbox = [&] {
        auto address = mailboxAddress(angle ? *angle : bare);
        const auto at = address.rfind('@');
        if (at != std::string::npos && at > 0 && at + 1 < address.size()) addresses.push_back(std::move(address));
        bare.clear();
        angle.reset();
        inAngle = false;
    };
    for (auto& token : addressTokens(text)) {
        const bool special = token.kind == AddressToken::Kind::special;
        if (inAngle) {
            if (special && token.text == ">")
                inAngle = false;
            else
                angle->push_back(std::move(token));
        } else if (special && token.text == "<") {
            angle.emplace();
            inAngle = true;
        } else if (special && (token.text == "," || token.text == ";")) {
            endMailbox();
        } else if (special && token.text == ":") {
            bare.clear(); // a group's name
            angle.reset();
        } else if (!angle) {
            // Once an angle address has been seen, words after its ">" are ignored up to the next
            // separator.
            bare.push_back(std::move(token));
        }
    }
    // The last mailbox has no separator after it; without this call it would be lost, as would one
    // whose "<" is never closed.
    endMailbox();
    return addresses;
}

// Fills the reply data from one message file. Subject, sender and date come from the parsed
// headers, the address lists from the fields as written. The own addresses aren't in the file;
// loadOriginal adds them.
MailReplyOriginal originalFromMessage(std::string_view fileBytes, bool wantContent) {
    const auto message = messageOfFile(fileBytes);
    const auto [headers, body] = parseMessage(message);
    const auto field = [&headers](const char* name) {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    };
    MailReplyOriginal original;
    original.subject = field("subject");
    original.sender = field("from");
    original.dateSent = parseReplyDate(field("date"));
    // The headers end at whichever blank line comes first. Both styles are searched because a
    // message with CR LF ends may still hold a bare "\n\n" later in its body. With no blank line
    // at all, the whole message counts as headers.
    auto headerEnd = internal::findBytes(message, "\n\n");
    const auto crlfEnd = internal::findBytes(message, "\r\n\r\n");
    if (crlfEnd != std::string::npos && (headerEnd == std::string::npos || crlfEnd < headerEnd)) headerEnd = crlfEnd;
    original.headers = internal::utf8OrLatin1(std::string_view(message).substr(0, headerEnd));
    // Addresses are read from the fields as written: a decoded name could
    // hold the quotes, commas and brackets that delimit addresses.
    const auto written = writtenHeaderBlock(std::string_view(message).substr(0, headerEnd));
    const auto writtenField = [&written](const char* name) {
        const auto found = written.find(name);
        return found == written.end() ? std::string() : found->second;
    };
    // Kept as text, unlike the lists below; replyRecipients splits it when it needs it.
    original.replyTo = writtenField("reply-to");
    original.to = headerAddressList(writtenField("to"));
    original.cc = headerAddressList(writtenField("cc"));
    original.from = headerAddressList(writtenField("from"));
    // A missing header is passed on as absent, not as an empty value. When no text can be
    // extracted, the content is empty and quotedReplyBody quotes nothing.
    if (wantContent) {
        const auto contentType = headers.contains("content-type") ? std::optional(field("content-type")) : std::nullopt;
        const auto encoding = headers.contains("content-transfer-encoding")
                                  ? std::optional(field("content-transfer-encoding"))
                                  : std::nullopt;
        original.content = MailAttachmentTextExtractor::text(body, contentType, encoding).value_or("");
    }
    return original;
}

MailReplyOriginal loadOriginal(const std::string& messageId, const AnsweredMessageLookup& lookup,
                               const std::filesystem::path& mailRoot, bool wantContent,
                               std::vector<std::string> ownAddresses) {
    const auto file = lookup ? lookup(messageId) : std::nullopt;
    std::string bytes;
    // No lookup function, an unknown id and a file that can't be read all end in the same error,
    // which names the id.
    if (!file || !readMailFolderFile(*file, mailRoot, bytes)) throw MailDraftError::replyTargetNotFound(messageId);
    auto original = originalFromMessage(bytes, wantContent);
    original.ownAddresses = std::move(ownAddresses);
    return original;
}

// Puts the reply's own text first, then the attribution line, then the quoted original. The second
// value tells whether the original was shortened.
std::pair<std::string, bool> quotedReplyBody(const std::string& body, const MailReplyOriginal& original,
                                             const std::string& localeName, const std::string& timeZoneId) {
    const auto content = trimmingWhitespaceAndNewlines(ula::lineFeedsOnly(original.content));
    // With nothing to quote, the attribution is left out as well and the body is returned
    // untouched.
    if (content.empty()) return {body, false};
    const auto [kept, truncated] = firstCharacters(content, 10000);

    std::string quoted;
    // A line that is already quoted gets no space after the new mark, so the levels stay together:
    // "> hi" becomes ">> hi", while "hi" becomes "> hi". Empty lines get a bare ">", without a
    // trailing space.
    for (const auto& line : splitLinesOf(kept)) {
        if (line.empty())
            quoted += ">";
        else if (line.front() == '>')
            quoted += ">" + line;
        else
            quoted += "> " + line;
        quoted += '\n';
    }
    if (truncated) quoted += "> [\u2026]\n";

    // The line can hold sender and date or either one alone; with neither it is left out.
    auto attribution = trimmingWhitespaceAndNewlines(original.sender);
    if (original.dateSent) {
        const auto date = attributionDate(*original.dateSent, localeName, timeZoneId);
        attribution = attribution.empty() ? date : attribution + ", " + date;
    }
    // Line ends at the end of the body are removed first, so exactly one blank line separates it
    // from what follows, however the body ended.
    std::string result = body;
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    result += "\n\n";
    if (!attribution.empty()) result += attribution + ":\n";
    result += quoted;
    return {result, truncated};
}

std::pair<std::vector<std::string>, std::vector<std::string>> replyRecipients(const MailReplyOriginal& original,
                                                                              bool replyAll) {
    std::set<std::string> own;
    for (const auto& address : original.ownAddresses) own.insert(lowercased(bareAddress(address)));
    // Reply-To takes precedence over From, but only if it yields a usable address.
    auto primary = headerAddressList(original.replyTo);
    if (primary.empty()) primary = original.from;

    std::vector<std::string> to, cc;
    std::set<std::string> taken;
    const bool fromUser = !own.empty() && std::all_of(primary.begin(), primary.end(), [&own](const std::string& a) {
        return own.contains(lowercased(a));
    });
    if (fromUser) {
        // Own addresses stay in here, so a note the user sent to themselves can still be answered.
        // If the message names no usable To address, the code goes on to the ordinary case.
        addUnique(to, taken, original.to, own, false);
        if (!to.empty()) {
            if (replyAll) addUnique(cc, taken, original.cc, own, true);
            return {to, cc};
        }
        taken.clear();
    }
    // The sender is kept even if it is the user's own address; only the further recipients of a
    // reply to all are filtered.
    addUnique(to, taken, primary, own, false);
    if (replyAll) {
        addUnique(to, taken, original.to, own, true);
        addUnique(cc, taken, original.cc, own, true);
    }
    return {to, cc};
}

// An existing "Re:" or its German form "AW:", in upper or lower case, is kept as it is, so
// prefixes don't pile up over several replies: "RE: Offer" stays, "Offer" becomes "Re: Offer".
std::string replySubject(const std::string& subject) {
    const auto trimmed = trimmingWhitespaceAndNewlines(subject);
    if (trimmed.empty()) return "Re:";
    const auto lower = lowercased(trimmed);
    if (lower.starts_with("re:") || lower.starts_with("aw:")) return trimmed;
    return "Re: " + trimmed;
}

// Reads the first field of that name, in any case, with its folded continuation lines, and returns
// the ids in angle brackets in their order, each once. A missing field gives an empty list.
std::vector<std::string> headerMessageIds(const std::string& headers, const std::string& name) {
    const auto lines = splitLinesOf(ula::lineFeedsOnly(headers));
    const auto prefix = lowercased(name) + ":";
    std::optional<std::string> value;
    for (const auto& line : lines) {
        if (!value) {
            if (lowercased(line).starts_with(prefix)) value = line.substr(prefix.size());
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            *value += " " + line;
        } else {
            break;
        }
    }
    std::vector<std::string> ids;
    if (!value) return ids;
    std::optional<std::string> token;
    // Text outside brackets is passed over. White space inside an id discards it, and a new "<"
    // starts again, so "<a <b@c>" yields only "<b@c>".
    for (const char c : *value) {
        if (c == '<') {
            token.emplace(1, '<');
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            token.reset();
        } else if (c == '>' && token) {
            *token += '>';
            // The shortest id accepted is one character in brackets; "<>" is dropped.
            if (token->size() >= 3 && std::find(ids.begin(), ids.end(), *token) == ids.end()) ids.push_back(*token);
            token.reset();
        } else if (token) {
            *token += c;
        }
    }
    return ids;
}

// Builds the thread's chain for the reply, with the answered message last. The id is expected
// without angle brackets, as they are added here.
std::vector<std::string> replyReferences(const std::string& headers, const std::string& replyId) {
    auto ids = headerMessageIds(headers, "References");
    if (ids.empty()) ids = headerMessageIds(headers, "In-Reply-To");
    const auto own = "<" + replyId + ">";
    const auto ownLower = internal::asciiLowercased(own);
    // Removed wherever it already stands, in any case, so that it appears just once, at the end.
    std::erase_if(ids, [&ownLower](const std::string& id) { return internal::asciiLowercased(id) == ownLower; });
    // Keeps the chain at 20 ids or fewer. Of 25 ids the first and the last 18 remain, 19 in all,
    // and the answered one makes 20. The first is kept because it names the start of the thread,
    // the last ones because they are nearest to this reply.
    if (ids.size() > 19) {
        std::vector<std::string> kept{ids.front()};
        kept.insert(kept.end(), ids.end() - 18, ids.end());
        ids = std::move(kept);
    }
    ids.push_back(own);
    return ids;
}

} // namespace trovix::mail
