// Hit locating over UTF-8 texts. Characters are ICU grapheme clusters; a text
// is walked once into its cluster boundaries, and every count of characters
// (match ends, the 140-character snippet window) is a count of clusters.

#include "Trovix/mail/hits/MailHitLocator.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/attachments/MailAttachmentListing.hpp"
#include "Trovix/mail/internal/MailText.hpp"
#include "Trovix/mail/internal/MarkerLines.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

namespace trovix::mail {

namespace {

// Cluster boundaries of a text: bounds[i] is where character i starts,
// bounds.back() the text's size.
struct HitClusters {
    std::vector<std::size_t> bounds;

    // Leaves at least one bound, the text's size, so an empty text has zero characters and
    // bounds[count()] can be read as the end of the last one.
    explicit HitClusters(std::string_view text) {
        bounds.reserve(text.size() + 1);
        // For "a", CR, LF, "b" the bounds become 0, 1, 3 and 4: three characters.
        if (internal::isAscii(text)) {
            // Only CR LF joins two ASCII characters into one cluster.
            for (std::size_t i = 0; i < text.size(); ++i)
                if (!(i > 0 && text[i] == '\n' && text[i - 1] == '\r')) bounds.push_back(i);
            bounds.push_back(text.size());
            return;
        }
        // One status runs through opening and creation, so a failure of either skips setText() and
        // ends in the code point branch.
        UErrorCode status = U_ZERO_ERROR;
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        std::unique_ptr<icu::BreakIterator> breaks(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_SUCCESS(status)) breaks->setText(utext, status);
        if (U_FAILURE(status)) {
            // Without ICU's tables each code point counts as one character.
            for (std::size_t i = 0; i < text.size(); ++i)
                if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
        } else {
            // The iterator also reports the end of the text as a boundary; the size test leaves it
            // out because it is appended once for both branches below. Positions are byte offsets,
            // as the UText is opened over UTF-8.
            for (auto at = breaks->first(); at != icu::BreakIterator::DONE && static_cast<std::size_t>(at) < text.size();
                 at = breaks->next())
                bounds.push_back(static_cast<std::size_t>(at));
        }
        utext_close(utext);
        bounds.push_back(text.size());
    }

    std::size_t count() const { return bounds.size() - 1; }
    // The index of the character starting at or holding byte `offset`.
    std::size_t indexAt(std::size_t offset) const {
        // With the bounds 0, 1, 3, 4, offset 2 (the LF of a CR LF) gives index 1, the character
        // holding it, and offset 4 gives count(), which suits the end of a half-open range.
        const auto it = std::upper_bound(bounds.begin(), bounds.end(), offset);
        return it == bounds.begin() ? 0 : static_cast<std::size_t>(it - bounds.begin()) - 1;
    }
};

// Needs `at` inside the text. Ill-formed UTF-8 yields a negative value, which callers must expect.
UChar32 firstCodePoint(std::string_view text, std::size_t at) {
    UChar32 c = 0;
    auto i = static_cast<int32_t>(at);
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    return c;
}

bool isLetter(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}

bool isLetterOrNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool hasLetter(std::string_view text) {
    for (int32_t i = 0; i < static_cast<int32_t>(text.size());) {
        UChar32 c = 0;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
        // Ill-formed sequences come back negative and are passed over.
        if (c >= 0 && isLetter(c)) return true;
    }
    return false;
}

std::size_t characterCount(std::string_view text) {
    return HitClusters(text).count();
}

// LF, VT, FF, CR, NEL and the Unicode line and paragraph separators. CR LF is one cluster starting
// with CR, so it counts as one break.
bool isHitLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A run of letters and digits. The positions count characters of the original text, not of
// `folded`, whose length can differ ("ß" folds to "ss").
struct HitToken {
    std::size_t first = 0; ///< index of its first character
    std::size_t last = 0;  ///< index after its last character
    std::string folded;
};

std::vector<HitToken> hitTokens(std::string_view text, const HitClusters& clusters) {
    std::vector<HitToken> tokens;
    std::size_t runStart = 0;
    bool inRun = false;
    // Runs one step past the last character, so that a run reaching the end of the text is closed
    // too.
    for (std::size_t i = 0; i <= clusters.count(); ++i) {
        // The first code point decides for the whole cluster, so an "e" followed by a combining
        // accent remains a letter.
        const bool member = i < clusters.count() && isLetterOrNumber(firstCodePoint(text, clusters.bounds[i]));
        if (member && !inRun) {
            runStart = i;
            inRun = true;
        } else if (!member && inRun) {
            const auto begin = clusters.bounds[runStart];
            // "Re: Q3" gives "re" over characters 0 to 2 and "q3" over 4 to 6.
            tokens.push_back({runStart, i, MailHitLocator::folded(text.substr(begin, clusters.bounds[i] - begin))});
            inRun = false;
        }
    }
    return tokens;
}

// One folded part of a query word, with what wordMatches() needs to know of it worked out once
// instead of per token.
struct HitPart {
    std::string text;
    std::size_t characters = 0;
    bool letter = false;
};

// From the start of `from` to `characters` into `in`, so "invo" marks only the first four letters
// of "Invoice". The cap at the token's end matters when folding lengthens the text: "ss" has two
// characters, but the "ß" it matches has one.
TextRange matchRange(const HitClusters& clusters, const HitToken& from, const HitToken& in, std::size_t characters) {
    return {clusters.bounds[from.first], clusters.bounds[std::min(in.first + characters, in.last)]};
}

// `word` is one white-space separated piece of the query, split into parts at its punctuation. The
// parts must match neighbouring tokens, whatever separators stand between those in the text. The
// ranges may overlap; ranges() merges them.
std::vector<TextRange> wordMatches(const std::vector<std::string>& word, const std::vector<HitToken>& tokens,
                                   const HitClusters& clusters) {
    std::vector<TextRange> found;
    if (word.empty()) return found;
    std::vector<HitPart> parts;
    for (const auto& part : word) parts.push_back({part, characterCount(part), hasLetter(part)});
    if (parts.size() == 1) {
        const auto& part = parts.front();
        for (const auto& token : tokens) {
            // A single character must be the whole token, or "a" would hit any word starting with
            // it; from two characters on a prefix is enough, so "in" hits "invoice".
            const bool hit = part.characters > 1 ? token.folded.starts_with(part.text) : token.folded == part.text;
            if (hit) found.push_back(matchRange(clusters, token, token, part.characters));
        }
        return found;
    }
    const auto n = parts.size();
    const auto& lastPart = parts.back();
    // "e-mail" also hits "E-Mails", but the last part of "2024-1" must match exactly, so it
    // doesn't hit "2024-15".
    const bool lastAsPrefix = lastPart.letter && lastPart.characters > 1;
    // Written as a sum because tokens.size() - n would wrap around when there are fewer tokens
    // than parts.
    for (std::size_t start = 0; start + n <= tokens.size(); ++start) {
        bool hit = true;
        for (std::size_t k = 0; k + 1 < n && hit; ++k) hit = tokens[start + k].folded == parts[k].text;
        if (!hit) continue;
        const auto& last = tokens[start + n - 1];
        if (lastAsPrefix ? last.folded.starts_with(lastPart.text) : last.folded == lastPart.text)
            found.push_back(matchRange(clusters, tokens[start], last, lastPart.characters));
    }
    // Finds the closed spelling as well: "e-mail" hits "Emails" through "email". Parts without a
    // letter rule this out, so "3-4" doesn't hit "34".
    if (std::all_of(parts.begin(), parts.end(), [](const HitPart& part) { return part.letter; })) {
        std::string joined;
        for (const auto& part : parts) joined += part.text;
        const auto characters = characterCount(joined);
        for (const auto& token : tokens)
            if (token.folded.starts_with(joined)) found.push_back(matchRange(clusters, token, token, characters));
    }
    return found;
}

// The whole query searched in the folded text, character by character.
std::vector<TextRange> substringMatches(std::string_view raw, std::string_view text, const HitClusters& clusters) {
    std::vector<TextRange> found;
    // Blanks and punctuation inside the query stay in the needle and must occur in the text as
    // well.
    const auto needle = MailHitLocator::folded(raw);
    if (needle.empty()) return found;
    std::string haystack;
    std::vector<std::size_t> foldedStart; // per character, where its folded form starts
    foldedStart.reserve(clusters.count() + 1);
    for (std::size_t i = 0; i < clusters.count(); ++i) {
        foldedStart.push_back(haystack.size());
        const auto begin = clusters.bounds[i];
        // Folded one character at a time so that a position in the haystack can be traced back.
        // "Straße" becomes "strasse" with the starts 0, 1, 2, 3, 4, 6 and the end 7.
        haystack += MailHitLocator::folded(text.substr(begin, clusters.bounds[i + 1] - begin));
    }
    foldedStart.push_back(haystack.size());
    std::size_t from = 0;
    while (from < haystack.size()) {
        const auto at = haystack.find(needle, from);
        if (at == std::string::npos) break;
        // A match must begin where a character's folded form begins.
        const auto first = static_cast<std::size_t>(
            std::upper_bound(foldedStart.begin(), foldedStart.end(), at) - foldedStart.begin() - 1);
        // In "strasse" the needle "se" is found at 5, in the middle of the folded "ß" that starts
        // at 4, so the search goes on from 6.
        if (foldedStart[first] != at) {
            from = at + 1;
            continue;
        }
        const auto endAt = at + needle.size();
        // The end is rounded up to a whole character: "stras" ends at 5 in "strasse", the next
        // start is 6, and the full "ß" is marked.
        auto last = static_cast<std::size_t>(std::lower_bound(foldedStart.begin(), foldedStart.end(), endAt) -
                                             foldedStart.begin());
        last = std::min(last, clusters.count());
        found.push_back({clusters.bounds[first], clusters.bounds[last]});
        if (last >= clusters.count()) break;
        // Goes on behind the last character marked, so the matches of one search don't overlap.
        from = std::max(foldedStart[last], at + 1);
    }
    return found;
}

// Keeps only the block texts. Their origins are found later, when sectionParts() compares them
// with the attachment entries.
std::vector<MailHitEntry> appendedBlocks(std::string_view text) {
    std::vector<MailHitEntry> blocks;
    for (auto& block : MailFtsSqlite::StructuredBlock::parse(text))
        blocks.push_back({std::move(block.body), {}});
    return blocks;
}

// The origin for text that sectionParts() can trace to no entry.
MailHitOrigin untracedAttachment() {
    return {};
}

} // namespace

// A target needs a part, a page and a kind that can be drawn as a page. An office origin gives
// none even when it carries a page number.
std::optional<MailPageTarget> MailHitSection::pageTarget() const {
    if (origin.body || !origin.partId || !origin.page || !origin.kind) return std::nullopt;
    if (*origin.kind != MailAttachmentKind::pdf && *origin.kind != MailAttachmentKind::image) return std::nullopt;
    return MailPageTarget{*origin.partId, *origin.kind, *origin.page};
}

// Returns copies in hit order; an unknown section id gives an empty list.
std::vector<MailHit> MailHitModel::hitsIn(int sectionId) const {
    std::vector<MailHit> result;
    for (const auto& hit : hits)
        if (hit.sectionId == sectionId) result.push_back(hit);
    return result;
}

// Splits in two steps: white space separates words, and any other character that is neither letter
// nor number separates the parts of a word. "E-Mail Q3" gives {"e", "mail"} and {"q3"}. A piece of
// punctuation alone gives no word, and without words ranges() finds nothing. The trimmed query is
// kept in `raw` for the substring search.
MailSearchTerms MailSearchTerms::fromQuery(std::string_view query) {
    MailSearchTerms terms;
    terms.raw = internal::trimmingWhitespaceAndNewlines(query);
    const std::string_view raw = terms.raw;
    std::size_t i = 0;
    while (i < raw.size()) {
        // One white-space separated piece.
        std::vector<std::string> parts;
        std::string part;
        while (i < raw.size()) {
            auto next = static_cast<int32_t>(i);
            UChar32 c = 0;
            // An ill-formed sequence gives a negative `c` and acts as a separator; the position
            // still moves on, so the loop ends.
            U8_NEXT(reinterpret_cast<const uint8_t*>(raw.data()), next, static_cast<int32_t>(raw.size()), c);
            const auto length = static_cast<std::size_t>(next) - i;
            const bool space = c >= 0 && internal::isWhitespaceOrNewline(c);
            if (c >= 0 && isLetterOrNumber(c)) {
                part.append(raw.substr(i, length));
            } else if (!part.empty()) {
                parts.push_back(MailHitLocator::folded(part));
                part.clear();
            }
            i += length;
            if (space) break;
        }
        // White space has already closed the part inside the loop, so this flush serves the end of
        // the query.
        if (!part.empty()) parts.push_back(MailHitLocator::folded(part));
        if (!parts.empty()) terms.words.push_back(std::move(parts));
    }
    return terms;
}

namespace MailHitLocator {

// The common form in which query and text are compared; both sides must pass through it.
// Decomposing first turns accents into separate marks that can be dropped, then case is folded and
// the rest composed again: "Ärger" becomes "arger", "Straße" "strasse". When ICU fails the text is
// returned unchanged. Plain ASCII has no marks, so lower-casing is enough.
std::string folded(std::string_view text) {
    if (internal::isAscii(text)) {
        std::string lower(text);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto* nfd = icu::Normalizer2::getNFDInstance(status);
    const auto* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    auto decomposed = nfd->normalize(source, status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const auto c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    stripped.foldCase(U_FOLD_CASE_DEFAULT);
    auto composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    composed.toUTF8String(result);
    return result;
}

// Overlapping ranges become one, touching ones stay apart: [0,4) and [2,7) give [0,7), while [0,4)
// and [4,6) remain two hits. Equal ranges found by two query words collapse into one.
std::vector<TextRange> merged(std::vector<TextRange> ranges) {
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const TextRange& a, const TextRange& b) { return a.begin < b.begin; });
    std::vector<TextRange> result;
    for (const auto& range : ranges) {
        if (!result.empty() && range.begin < result.back().end) {
            result.back().end = std::max(result.back().end, range.end);
            continue;
        }
        result.push_back(range);
    }
    return result;
}

// A text is hit when any of the words occurs; the others needn't. The result is sorted by position
// and free of overlaps.
std::vector<TextRange> ranges(const MailSearchTerms& terms, std::string_view text, bool allowSubstring) {
    if (terms.words.empty() || text.empty()) return {};
    const HitClusters clusters(text);
    const auto tokens = hitTokens(text, clusters);
    std::vector<TextRange> found;
    for (const auto& word : terms.words) {
        auto matches = wordMatches(word, tokens, clusters);
        found.insert(found.end(), matches.begin(), matches.end());
    }
    // The substring search runs only where no word matched, and from three characters on, as
    // shorter queries would hit inside far too many words.
    if (found.empty() && allowSubstring && characterCount(terms.raw) >= 3)
        found = substringMatches(terms.raw, text, clusters);
    return merged(std::move(found));
}

namespace {

// Takes the line around the hit, or a window of it when it is too long. `clusters` must belong to
// `text`; it is passed in so that hits() can use one walk for all hits of a section.
std::string snippetIn(TextRange range, std::string_view text, const HitClusters& clusters, std::size_t maxLength) {
    const auto hitStart = clusters.indexAt(range.begin);
    const auto hitEnd = clusters.indexAt(range.end);
    const auto isBreak = [&](std::size_t i) { return isHitLineBreak(firstCodePoint(text, clusters.bounds[i])); };
    // Widened to the left from the hit's start and to the right from its end, so a hit that
    // crosses a line break keeps both lines.
    std::size_t lineStart = hitStart;
    while (lineStart > 0 && !isBreak(lineStart - 1)) --lineStart;
    std::size_t lineEnd = hitEnd;
    while (lineEnd < clusters.count() && !isBreak(lineEnd)) ++lineEnd;
    const auto lineLength = lineEnd - lineStart;
    const auto slice = [&](std::size_t from, std::size_t to) {
        return text.substr(clusters.bounds[from], clusters.bounds[to] - clusters.bounds[from]);
    };
    if (lineLength <= maxLength) return std::string(internal::trimmingSpacesAndTabs(slice(lineStart, lineEnd)));
    // Signed, because a hit near the start of the line makes the difference below negative.
    const auto before = static_cast<std::ptrdiff_t>(hitStart - lineStart);
    // Leaves a third of the window before the hit without running past the line's end. With 140
    // characters in a line of 300, a hit at 200 gives min(160, 200 - 46) = 154 and the window 154
    // to 294; a hit at 20 gives 0, and one at 290 gives 160, which ends the window at 300.
    const auto offset = static_cast<std::size_t>(
        std::max<std::ptrdiff_t>(0, std::min(static_cast<std::ptrdiff_t>(lineLength - maxLength),
                                             before - static_cast<std::ptrdiff_t>(maxLength / 3))));
    const auto windowStart = lineStart + offset;
    const auto windowEnd = std::min(windowStart + maxLength, lineEnd);
    std::string snippet;
    // The ellipses come on top of maxLength, so a snippet can be two characters longer than that.
    if (offset > 0) snippet += "\u2026";
    snippet += internal::trimmingSpacesAndTabs(slice(windowStart, windowEnd));
    if (windowEnd < lineEnd) snippet += "\u2026";
    return snippet;
}

} // namespace

std::string snippet(TextRange range, std::string_view text, std::size_t maxLength) {
    return snippetIn(range, text, HitClusters(text), maxLength);
}

// Lists the known attachment texts with their origins: first those stored with the records, in
// part order, then the blocks of the appendix texts, which are assigned to office records.
std::vector<MailHitEntry> attachmentEntries(const std::vector<MailAttachmentRecord>& records,
                                            const std::vector<std::string>& appendixTexts) {
    auto sorted = records;
    std::stable_sort(sorted.begin(), sorted.end(), [](const MailAttachmentRecord& a, const MailAttachmentRecord& b) {
        return partIdPrecedes(a.partId, b.partId);
    });
    std::vector<MailHitEntry> entries;
    std::vector<const MailAttachmentRecord*> officeRows;
    for (const auto& row : sorted) {
        // Collected before the text check, since an office record without text of its own can
        // still own an appendix block. The pointers stay valid because `sorted` isn't changed
        // after this.
        if (row.kind == MailAttachmentKind::office) officeRows.push_back(&row);
        if (!row.text || row.text->empty()) continue;
        for (auto& block : MailFtsSqlite::StructuredBlock::parse(*row.text)) {
            std::optional<std::int64_t> page = block.page;
            // A picture is a single page, and without a page number pageTarget() would give
            // nothing.
            if (!page && row.kind == MailAttachmentKind::image) page = 1;
            entries.push_back({std::move(block.body), {false, row.partId, row.name, row.kind, page}});
        }
    }
    for (const auto& appendix : appendixTexts) {
        for (auto& block : MailFtsSqlite::StructuredBlock::parse(appendix)) {
            // The first office record of the same name, in part order, owns the block.
            const MailAttachmentRecord* row = nullptr;
            for (const auto* office : officeRows)
                if (office->name == block.name) {
                    row = office;
                    break;
                }
            // With a single office record there is no doubt about the owner, even if the names
            // differ.
            if (!row && officeRows.size() == 1) row = officeRows.front();
            MailHitOrigin origin;
            origin.partId = row ? std::optional(row->partId) : std::nullopt;
            origin.name = block.name ? block.name : (row ? row->name : std::nullopt);
            origin.kind = MailAttachmentKind::office;
            origin.page = block.page;
            entries.push_back({std::move(block.body), std::move(origin)});
        }
    }
    return entries;
}

// Cuts a text into the entries it contains and the remainders between them, in text order, so that
// a hit can be led back to its attachment. A text found in no entry comes back whole with an
// untraced origin.
std::vector<MailHitEntry> sectionParts(std::string_view text, const std::vector<MailHitEntry>& entries) {
    // An exact match is taken whatever its length; the minimum below applies only to entries found
    // inside a longer text.
    for (const auto& entry : entries)
        if (entry.text == text) return {{std::string(text), entry.origin}};
    // Half-open byte range that an entry occupies in the text; the pointer refers to the caller's
    // list.
    struct Taken {
        std::size_t begin = 0, end = 0;
        const MailHitEntry* entry = nullptr;
    };
    std::vector<Taken> taken;
    for (const auto& entry : entries) {
        // A very short entry could turn up by chance in unrelated text.
        if (characterCount(entry.text) < minimumEntryCharacters) continue;
        const auto at = text.find(entry.text);
        if (at == std::string_view::npos) continue;
        const Taken candidate{at, at + entry.text.size(), &entry};
        // Earlier entries win. Of two with the same text only the first is placed, because both
        // are found at the same position.
        const bool overlaps = std::any_of(taken.begin(), taken.end(), [&](const Taken& other) {
            return candidate.begin < other.end && other.begin < candidate.end;
        });
        if (!overlaps) taken.push_back(candidate);
    }
    if (taken.empty()) return {{std::string(text), untracedAttachment()}};
    // Entries were tried in list order, but the cutting below needs them by position.
    std::sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.begin < b.begin; });
    std::vector<MailHitEntry> parts;
    std::size_t cursor = 0;
    // With one entry at bytes 30 to 60 of 100, the parts are 0 to 30, the entry, and 60 to 100;
    // remainders of white space alone are dropped.
    for (const auto& piece : taken) {
        auto gap = internal::trimmingWhitespaceAndNewlines(text.substr(cursor, piece.begin - cursor));
        if (!gap.empty()) parts.push_back({std::move(gap), untracedAttachment()});
        parts.push_back({piece.entry->text, piece.entry->origin});
        cursor = piece.end;
    }
    auto rest = internal::trimmingWhitespaceAndNewlines(text.substr(cursor));
    if (!rest.empty()) parts.push_back({std::move(rest), untracedAttachment()});
    return parts;
}

// Hit ids count through all sections and equal the hit's index in the result.
std::vector<MailHit> hits(const MailSearchTerms& terms, const std::vector<MailHitSection>& sections,
                          bool allowSubstring) {
    std::vector<MailHit> result;
    for (const auto& section : sections) {
        const auto found = ranges(terms, section.text, allowSubstring);
        if (found.empty()) continue;
        // Built only for sections with a hit; the snippets of the section share it.
        const HitClusters clusters(section.text);
        for (const auto& range : found)
            result.push_back({static_cast<int>(result.size()), section.id, range,
                              snippetIn(range, section.text, clusters, snippetLength)});
    }
    return result;
}

// Splits the stored content into body and attachment sections, then looks for hits in them. What
// follows the first U+001E, or the first marker line of the first piece, is attachment text; when
// there is no U+001E, entries standing in the body are cut out of it too.
MailHitModel model(std::string_view content, const std::vector<MailAttachmentRecord>& attachments,
                   const std::vector<std::string>& appendixTexts, const MailSearchTerms& terms) {
    const auto entries = attachmentEntries(attachments, appendixTexts);
    std::vector<std::string_view> pieces = internal::splitKeepingEmpty(content, '\x1E');
    std::string body(pieces.front());
    std::vector<std::string> texts;
    const auto markers = internal::markerLines(body);
    if (!markers.empty()) {
        // Parsed before the body is shortened, since the view reads from it.
        for (auto& block : appendedBlocks(std::string_view(body).substr(markers.front().start)))
            texts.push_back(std::move(block.text));
        body.resize(markers.front().start);
    }
    for (std::size_t i = 1; i < pieces.size(); ++i)
        for (auto& block : appendedBlocks(pieces[i])) texts.push_back(std::move(block.text));

    std::vector<MailHitEntry> extra;
    if (pieces.size() == 1) {
        for (const auto& entry : entries) {
            if (characterCount(entry.text) < minimumEntryCharacters) continue;
            // Already present as a block of its own; cutting it from the body as well would list
            // it twice.
            if (std::find(texts.begin(), texts.end(), entry.text) != texts.end()) continue;
            // The last occurrence is cut, so the same text quoted earlier in the mail stays in the
            // body.
            const auto at = body.rfind(entry.text);
            if (at == std::string::npos) continue;
            body.erase(at, entry.text.size());
            extra.push_back(entry);
        }
    }
    for (const auto& text : texts) {
        auto parts = sectionParts(text, entries);
        extra.insert(extra.end(), std::make_move_iterator(parts.begin()), std::make_move_iterator(parts.end()));
    }

    MailHitModel result;
    body = internal::trimmingWhitespaceAndNewlines(body);
    // Section ids equal positions in the list. Without a body the first attachment section gets 0,
    // so the id alone doesn't tell the body; its origin does.
    if (!body.empty()) result.sections.push_back({0, MailHitOrigin::bodyText(), std::move(body)});
    for (auto& part : extra)
        result.sections.push_back(
            {static_cast<int>(result.sections.size()), std::move(part.origin), std::move(part.text)});

    // The substring search is tried for the whole mail only after no section had a word match.
    // Allowing it at once would mix chance substrings from one section with real word hits from
    // another.
    result.hits = hits(terms, result.sections, false);
    if (result.hits.empty()) {
        result.hits = hits(terms, result.sections, true);
        // Set only when the fallback found something, not merely because it ran.
        result.usesSubstringFallback = !result.hits.empty();
    }
    return result;
}

} // namespace MailHitLocator
} // namespace trovix::mail
