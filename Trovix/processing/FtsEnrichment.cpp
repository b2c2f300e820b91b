// Text-layer merge and tail repair — see FtsEnrichment.hpp.
#include "Trovix/processing/FtsEnrichment.hpp"

#include "Trovix/processing/internal/PdfPageRoads.hpp"
#include "Trovix/storage/FtsTools.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <unordered_set>

namespace trovix::processing::FtsTools {
namespace {

// Decodes the scalar at `offset`; invalid bytes read as U+FFFD of one byte.
UChar32 scalarAt(std::string_view text, std::size_t offset, std::size_t& next) {
    // ICU counts in int32_t here, so offsets and the length of the text must fit in 31 bits.
    int32_t i = static_cast<int32_t>(offset);
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
    next = static_cast<std::size_t>(i);
    return c < 0 ? 0xFFFD : c;
}

// True when `c` joins the character before it into one user-perceived character.
bool extendsCharacter(UChar32 c) {
    // Vowel signs that take up their own space mostly lack the extend property, hence the second
    // lookup for spacing marks.
    return c == 0x200D || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) ||
           u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_SPACING_MARK;
}

bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespace(UChar32 c) {
    // A tab is a control character, not a space separator, so it is tested by itself; the no-break
    // space U+00A0 is a separator and splits too.
    return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR || isLineBreak(c);
}

// Splits `text` at every character that `separates` accepts, unless the next
// scalar extends it into a larger character.
template <typename Separates> std::vector<std::string> splitAt(std::string_view text, Separates separates) {
    std::vector<std::string> pieces;
    std::string current;
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t next = 0;
        const UChar32 c = scalarAt(text, offset, next);
        bool split = separates(c);
        // A blank followed by a combining accent is one character to the reader, so it stays in
        // the piece together with its accent. At the end of the text there is nothing left to
        // extend it.
        if (split && next < text.size()) {
            std::size_t after = 0;
            if (extendsCharacter(scalarAt(text, next, after))) split = false;
        }
        if (split) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // A moved-from string has no guaranteed content; clearing makes the next piece start
            // empty.
            current.clear();
        } else {
            // The source bytes are copied, not the decoded scalar, so invalid bytes reach the
            // piece unchanged.
            current.append(text.substr(offset, next - offset));
        }
        offset = next;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// Gives the NFC form used as comparison key. When ICU fails the text comes back as it was, so
// comparison falls back to the plain bytes.
std::string composed(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    const auto source = icu::UnicodeString::fromUTF8(text);
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return text;
    // ICU calls do nothing when handed a failed status, so an error of the check above must be
    // cleared before normalizing.
    status = U_ZERO_ERROR;
    const auto normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::vector<std::string> words(std::string_view text) {
    // Characters from U+0080 up never separate: "a—b" with a long dash is one word, while "a-b" is
    // two.
    return splitAt(text, [](UChar32 c) {
        return c < 0x80 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    });
}

std::vector<std::string> whitespaceTokens(std::string_view text) {
    return splitAt(text, isWhitespace);
}

// With the reference "Re EUR", the text "Re 12 EUR 12/34" gives the groups [12] and [12/34]: "EUR"
// is known and ends the first run. Tokens are returned in their own spelling; composition serves
// only the comparison.
std::vector<std::vector<std::string>> missingWordGroups(std::string_view text, std::string_view reference) {
    std::unordered_set<std::string> known;
    for (auto& word : words(reference)) known.insert(composed(word));

    std::vector<std::vector<std::string>> groups;
    std::vector<std::string> current;
    std::unordered_set<std::string> seen;
    // Does nothing on an empty run, so several known tokens in a row leave no empty group.
    auto close = [&] {
        if (!current.empty()) groups.push_back(std::move(current));
        current.clear();
    };
    for (auto& token : whitespaceTokens(text)) {
        const auto tokenWords = words(token);
        bool allKnown = true;
        for (const auto& word : tokenWords)
            if (!known.contains(composed(word))) {
                // One missing word is enough: the whole token is added, including the words of it
                // that are known.
                allKnown = false;
                break;
            }
        if (tokenWords.empty() || allKnown) {
            close();
            continue;
        }
        // Repeats are judged by whole token, not by word: "a b a c" against an empty reference
        // gives [a, b] and [c].
        if (seen.insert(composed(token)).second)
            current.push_back(std::move(token));
        else
            close();
    }
    close();
    return groups;
}

std::vector<std::vector<std::string>> singleWordGroups(const std::vector<std::vector<std::string>>& groups) {
    std::vector<std::vector<std::string>> single;
    for (const auto& group : groups)
        for (const auto& token : group) single.push_back({token});
    return single;
}

// The groups [a, b] and [c] become ten parts: both markers, U+001E and a, a blank, U+001E and b, a
// blank, then the same opening for c. No blank follows the last token, so callers add their own.
std::string markedAppendix(const std::vector<std::vector<std::string>>& groups) {
    std::string out;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (g > 0) out += ' ';
        out += wordMarker;
        out += groupMarker;
        for (std::size_t t = 0; t < groups[g].size(); ++t) {
            if (t > 0) out += ' ';
            out += wordMarker;
            out += groups[g][t];
        }
    }
    return out;
}

std::optional<std::string> enrichTranscript(std::string_view transcript, std::string_view digitalText) {
    // The layer is folded whole in whatever script it is written; only what
    // the PDF library made of glyphs without a Unicode mapping is left out.
    if (!internal::readsAsText(digitalText)) return std::nullopt;
    // Word comparison is exact, so the layer has to be folded like the transcript before the two
    // are compared.
    const auto folded = storage::FtsTools::normalize(digitalText, false);
    if (folded.empty()) return std::nullopt;
    // The closing blank matters to repairTextLayerTail, which declines content that has a further
    // blank before the one preceding its tail.
    if (words(transcript).empty()) return joined(whitespaceTokens(folded), " ") + " ";
    const auto groups = missingWordGroups(folded, transcript);
    if (groups.empty()) return std::nullopt;
    std::string out(transcript);
    out += ' ';
    out += markedAppendix(groups);
    return out;
}

// Cuts off the tail, separates transcript from layer, and keeps of the layer only what the
// transcript lacks. With the tail "T", "Re 12  Re\n34 T" becomes "Re 12", two blanks, the marked
// 34, a blank and "T".
std::optional<std::string> repairTextLayerTail(std::string_view content, std::string_view urlString,
                                               std::string_view fileName) {
    std::string lowerUrl(urlString);
    for (auto& c : lowerUrl)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!endsWith(lowerUrl, ".pdf")) return std::nullopt;
    // A row that already carries markers is left alone, so a second run does not mark it again.
    if (content.find(wordMarker) != std::string_view::npos) return std::nullopt;

    for (const auto& tail : storage::FtsTools::contentTailForms(urlString, fileName)) {
        if (!endsWith(content, " " + tail)) continue;
        // Only the first matching form is tried.
        const auto g = content.substr(0, content.size() - tail.size() - 1);
        // This is also how a repaired row without any added token looks: transcript, two blanks,
        // tail.
        if (endsWith(g, " ")) return std::nullopt;
        std::optional<std::string_view> before;
        std::string_view layer;
        // The last pair of blanks is the cut; earlier pairs remain part of the transcript.
        if (const auto at = g.rfind("  "); at != std::string_view::npos) {
            before = g.substr(0, at);
            layer = g.substr(at + 2);
        } else if (!g.empty() && g.front() == ' ') {
            // With an empty transcript the row starts with a single blank. `before` stays unset,
            // so every word of the layer counts as missing.
            layer = g.substr(1);
        } else {
            return std::nullopt;
        }
        // Without a line feed the part after the cut can't be told from ordinary transcript text,
        // so the row stays as it is.
        if (layer.find('\n') == std::string_view::npos) return std::nullopt;
        const auto groups = singleWordGroups(missingWordGroups(layer, before.value_or(std::string_view())));
        std::string out;
        // The blanks of the old row are written back, two after a transcript or one at the start;
        // only the layer is replaced.
        if (before) {
            out += *before;
            out += "  ";
        } else {
            out += ' ';
        }
        if (!groups.empty()) {
            out += markedAppendix(groups);
            out += ' ';
        }
        out += tail;
        return out;
    }
    return std::nullopt;
}

} // namespace trovix::processing::FtsTools
