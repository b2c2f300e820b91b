/*
 * Parses the embedded JSON manuals into memory and answers lookups and ranked text searches over
 * them. The constructor runs decode on each file and keeps the usable ones; sections picks the
 * manual for a language, and both section and search go through it, so they share its fallback.
 * Query, titles and bodies are folded by the same normalize, because matches are found by plain
 * byte comparison. Bodies go through foldedWithOrigins, which maps a match back to a character of
 * the unfolded body, the unit snippet counts in.
 */
#include "Trovix/mcp/McpManualStore.hpp"

#include "Trovix/mcp/internal/EmbeddedResources.hpp"
#include "UlaTools/IcuStrings.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace trovix::mcp {
namespace {

// Composes to NFC or decomposes to NFD. When ICU reports a failure the text comes back unchanged,
// so folding goes on with what it has.
icu::UnicodeString normalized(const icu::UnicodeString& text, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return text;
    auto result = normalizer->normalize(text, status);
    return U_FAILURE(status) ? text : result;
}

/// Every occurrence of `target` replaced, left to right.
void replaceAll(std::string& text, std::string_view target, std::string_view replacement) {
    // The search resumes behind the inserted text, so a replacement is not scanned again. An empty
    // target would match at every position and the loop would not end.
    for (auto at = text.find(target); at != std::string::npos; at = text.find(target, at + replacement.size()))
        text.replace(at, target.size(), replacement);
}

/// Non-overlapping occurrences of `needle` in `haystack`.
std::int64_t occurrences(std::string_view haystack, std::string_view needle) {
    // The needle must not be empty, or the position would never advance; search returns before
    // that can happen. "aaa" holds "aa" once, since the next look starts behind the previous
    // match.
    std::int64_t count = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

/// The body folded character by character, and for every byte of the folded
/// text the index of the body character it came from.
struct FoldedBody {
    std::string text;
    std::vector<std::size_t> origin;
};

// Folding changes lengths, so offsets in the folded text don't fit the body. Each grapheme cluster
// is folded alone and its index stored once per resulting byte: "Größe" gives "groesse" with
// origins 0, 1, 2, 2, 3, 3, 4, so a match at byte 4 belongs to character 3, the ß.
FoldedBody foldedWithOrigins(std::string_view body) {
    FoldedBody folded;
    const auto bounds = ula::characterBoundaries(body);
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const auto piece = McpManualStore::normalize(body.substr(bounds[i], bounds[i + 1] - bounds[i]));
        folded.text += piece;
        folded.origin.insert(folded.origin.end(), piece.size(), i);
    }
    return folded;
}

// Tab needs its own test because Unicode classes it as a control character, not as a space
// separator. Line feeds don't count as horizontal.
bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

std::string trimmedHorizontally(const std::string& text) {
    auto u = ula::toUnicode(text);
    int32_t start = 0, end = u.length();
    while (start < end && isHorizontalSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        // The end is exclusive, so the last kept code point is found by stepping back; moveIndex32
        // never lands inside a surrogate pair.
        const auto before = u.moveIndex32(end, -1);
        if (!isHorizontalSpace(u.char32At(before))) break;
        end = before;
    }
    return ula::toUtf8(u.tempSubStringBetween(start, end));
}

std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    // Also turns away the discarded value that a failed parse leaves behind.
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

// Manuals are filed under the map's key; the "language" member inside the file must exist but
// plays no part in lookups.
McpManualStore::McpManualStore(const std::map<std::string, std::string_view>& files) {
    for (const auto& [language, text] : files)
        if (auto manual = decode(text)) manuals.emplace(language, std::move(*manual));
}

const McpManualStore& McpManualStore::shared() {
    // Allocated and never deleted, so references to it stay valid even while other static objects
    // are destroyed at exit.
    static const auto* store =
        new McpManualStore({{"de", resources::manualDeJson}, {"en", resources::manualEnJson}});
    return *store;
}

std::optional<McpManualStore::ManualFile> McpManualStore::decode(std::string_view text) {
    // With exceptions switched off, malformed text yields a discarded value, which the member
    // checks below reject.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    auto language = stringMember(json, "language");
    auto version = stringMember(json, "version");
    if (!language || !version || !json.contains("sections") || !json.at("sections").is_array()) return std::nullopt;
    ManualFile file{std::move(*language), std::move(*version), {}};
    for (const auto& element : json.at("sections")) {
        auto id = stringMember(element, "id");
        auto chapter = stringMember(element, "chapter");
        auto title = stringMember(element, "title");
        auto body = stringMember(element, "body");
        if (!id || !chapter || !title || !body) return std::nullopt;
        file.sections.push_back({std::move(*id), std::move(*chapter), std::move(*title), std::move(*body)});
    }
    return file;
}

const std::vector<ManualSection>& McpManualStore::sections(std::string_view language) const {
    // Gives the reference something lasting to point to when neither the language nor "en" is
    // present.
    static const std::vector<ManualSection> none;
    if (const auto it = manuals.find(language); it != manuals.end()) return it->second.sections;
    if (const auto it = manuals.find("en"); it != manuals.end()) return it->second.sections;
    return none;
}

std::optional<ManualSection> McpManualStore::section(std::string_view id, std::string_view language) const {
    const auto& all = sections(language);
    // With duplicate ids the first section in file order wins.
    const auto it = std::find_if(all.begin(), all.end(), [&](const ManualSection& s) { return s.id == id; });
    if (it == all.end()) return std::nullopt;
    return *it;
}

std::vector<ManualSearchHit> McpManualStore::search(std::string_view query, std::string_view language,
                                                    std::size_t limit) const {
    const auto needle = normalize(query);
    // A query made only of combining marks, for example, folds to nothing.
    if (needle.empty()) return {};
    std::vector<ManualSearchHit> hits;
    for (const auto& section : sections(language)) {
        const auto body = foldedWithOrigins(section.body);
        const auto bodyCount = occurrences(body.text, needle);
        const auto titleCount = occurrences(normalize(section.title), needle);
        if (bodyCount + titleCount == 0) continue;
        const auto first = body.text.find(needle);
        const std::size_t position = first == std::string::npos ? 0 : body.origin[first];
        // Two body matches and one in the title score 2 + 3 × 1 = 5.
        hits.push_back({section, snippet(section.body, position), bodyCount + 3 * titleCount});
    }
    // Sorting comes before the cut to the limit, so the best hits survive; stability keeps reading
    // order among equal counts.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const ManualSearchHit& a, const ManualSearchHit& b) { return a.matchCount > b.matchCount; });
    if (hits.size() > limit) hits.resize(limit);
    return hits;
}

std::string McpManualStore::normalize(std::string_view text) {
    // Composing first turns an "a" followed by a combining diaeresis into the single "ä" that the
    // replacements look for, and lower case spares separate rules for capitals.
    auto folded = ula::toUtf8(normalized(ula::toUnicode(ula::lowercased(text)), true));
    replaceAll(folded, "ß", "ss");
    replaceAll(folded, "ä", "ae");
    replaceAll(folded, "ö", "oe");
    replaceAll(folded, "ü", "ue");
    // Only now are the remaining accents split off and dropped, so "é" becomes "e". Doing this
    // before the replacements would turn "ä" into "a".
    const auto decomposed = normalized(ula::toUnicode(folded), false);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length(); i = decomposed.moveIndex32(i, 1)) {
        const auto c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    }
    return ula::toUtf8(normalized(bare, true));
}

std::string McpManualStore::snippet(std::string_view body, std::size_t position, std::size_t radius) {
    const auto bounds = ula::characterBoundaries(body);
    const std::size_t count = bounds.size() - 1;
    const auto character = [&](std::size_t i) { return body.substr(bounds[i], bounds[i + 1] - bounds[i]); };
    // The comparison avoids unsigned wrap-around near the body's start. With radius 90, position
    // 200 gives the window 110 to 290, and position 50 gives 0 to 140.
    std::size_t start = position > radius ? position - radius : 0;
    std::size_t end = std::min(count, position + radius);
    const bool cutStart = start > 0;
    const bool cutEnd = end < count;
    // Moves the start behind the first whitespace so that the snippet doesn't open with part of a
    // word. Without whitespace in the window the cut stays where it is.
    if (cutStart)
        for (std::size_t i = start; i < end; ++i)
            if (ula::isWhitespaceCharacter(character(i))) {
                start = i + 1;
                break;
            }
    // Begins with the first character outside the window, which exists because the end was cut: if
    // that is whitespace, the last word is already complete and the end stays.
    if (cutEnd)
        for (std::size_t i = end; i > start; --i)
            if (ula::isWhitespaceCharacter(character(i))) {
                end = i;
                break;
            }
    // If the window's only whitespace is its last character, start equals end and the text is
    // empty.
    auto text = std::string(body.substr(bounds[start], bounds[std::max(start, end)] - bounds[start]));
    // Line feeds become spaces before runs are collapsed, so a paragraph break shrinks to one
    // space too.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::string collapsed; // runs of spaces as one space
    for (const char c : text)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ') collapsed += c;
    text = trimmedHorizontally(collapsed);
    // The ellipses are added after trimming, so they sit directly against the text.
    if (cutStart) text = "…" + text;
    if (cutEnd) text += "…";
    return text;
}

} // namespace trovix::mcp
