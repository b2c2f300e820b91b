// Display snippets of full-text hits (rules in the header).

#include "Trovix/storage/SnippetDisplay.hpp"

#include "Trovix/storage/FtsTools.hpp"

#include <algorithm>

namespace trovix::storage {
namespace {

// Turns a raw full-text snippet into display text, with no state kept between calls.
// displaySnippet splits the raw text at spaces and looks for words that carry the appendix mark.
// Without any, the marker-free text goes to strippingNameTail, which asks isNameTailRest at each
// word start whether the rest is the document's name. Otherwise the result is either the text
// before the appendix or the appendix's hit words, gathered into segments. An absent result means
// nothing is left to show.
constexpr std::string_view hitStart = "\x02";
constexpr std::string_view hitEnd = "\x03";
constexpr std::string_view ellipsis = "...";
constexpr std::string_view appendixWord = "\x1E";
constexpr std::string_view appendixGroup = "\xEE\x80\x80"; // U+E000

bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

// The piece must not be empty: an empty one would be found at the same place again and the loop
// would not end.
std::string removingAll(std::string_view text, std::string_view piece) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(piece, at)) != std::string_view::npos; at = found + piece.size())
        out.append(text.substr(at, found - at));
    out.append(text.substr(at));
    return out;
}

std::string_view trimmedBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Adjacent blanks give empty words, so joining with single spaces restores the text. Even an empty
// text gives one word.
std::vector<std::string_view> splitAtBlanks(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    for (std::size_t blank; (blank = text.find(' ', at)) != std::string_view::npos; at = blank + 1)
        words.push_back(text.substr(at, blank - at));
    words.push_back(text.substr(at));
    return words;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

} // namespace

std::string removingMatchMarkers(std::string_view text) {
    return removingAll(removingAll(text, hitStart), hitEnd);
}

bool isNameTailRest(std::string_view rest, bool cutAtEnd, const std::vector<std::string>& tails) {
    for (const auto& tail : tails) {
        // A cut tail can stop anywhere, so it is searched for inside the whole tail. The slash is
        // required because an ordinary word such as "plan" would also be found inside
        // "/docs/plan.txt".
        if (cutAtEnd) {
            if (contains(rest, "/") && contains(tail, rest)) return true;
        } else if (tail.size() >= rest.size() && std::string_view(tail).substr(tail.size() - rest.size()) == rest) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> strippingNameTail(std::string_view snippet, std::string_view urlPath,
                                             std::string_view fileName) {
    const auto tails = FtsTools::contentTailForms(urlPath, fileName);
    // A rest longer than every tail is none of them (nor inside one).
    std::size_t longestTail = 0;
    for (const auto& tail : tails) longestTail = std::max(longestTail, tail.size());
    std::string_view rest = snippet;
    const bool leading = rest.starts_with(ellipsis);
    if (leading) rest.remove_prefix(ellipsis.size());
    const bool trailing = rest.ends_with(ellipsis);
    if (trailing) rest.remove_suffix(ellipsis.size());

    // Tries the longest rest first, so the whole tail goes at once. With the tail "/docs/plan.txt
    // plan.txt", the snippet "big plan /docs/plan.txt plan.txt" matches at the slash and gives
    // "big plan"; starting from the end would cut only the last "plan.txt".
    for (std::size_t position = 0; position <= rest.size(); ++position) {
        if (position > 0 && rest[position - 1] != ' ') continue;
        const auto remainder = trimmedBlanks(rest.substr(position));
        if (remainder.empty() || remainder.size() > longestTail || !isNameTailRest(remainder, trailing, tails))
            continue;
        const auto before = trimmedBlanks(rest.substr(0, position));
        if (before.empty()) return std::nullopt;
        return leading ? std::string(ellipsis) + std::string(before) : std::string(before);
    }
    return std::string(snippet);
}

std::optional<std::string> displaySnippet(std::string_view rawSnippet, std::string_view urlPath,
                                          std::string_view fileName) {
    const auto words = splitAtBlanks(rawSnippet);
    std::size_t first = words.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (contains(words[i], appendixWord)) {
            if (first == words.size()) first = i;
            last = i;
        }
    }
    // The markers go first, since a hit inside the name would keep the rest from matching a tail.
    if (first == words.size()) return strippingNameTail(removingMatchMarkers(rawSnippet), urlPath, fileName);

    std::string leadText;
    bool hitBeforeAppendix = false;
    for (std::size_t i = 0; i < first; ++i) {
        if (i > 0) leadText += ' ';
        leadText += words[i];
        hitBeforeAppendix = hitBeforeAppendix || contains(words[i], hitStart);
    }
    // Copied into a string because the trimmed view points into a temporary that ends with this
    // statement.
    const std::string lead(trimmedBlanks(removingMatchMarkers(leadText)));

    bool hitInAppendix = false;
    for (std::size_t i = first; i <= last; ++i) hitInAppendix = hitInAppendix || contains(words[i], hitStart);
    if (!hitInAppendix || hitBeforeAppendix) {
        if (lead.empty() || lead == ellipsis) return std::nullopt;
        return lead;
    }

    std::vector<std::string> segments;
    std::vector<std::string> current;
    bool previousHadHit = false;
    // A word without a hit ends the running segment, and so does a hit that opens a new group.
    // With hits a and b in one group, then c without a hit, then hit d, the result is "a b ... d".
    for (std::size_t i = first; i <= last; ++i) {
        const auto word = words[i];
        if (!contains(word, hitStart)) {
            if (!current.empty()) segments.push_back(joined(current, " "));
            current.clear();
            previousHadHit = false;
            continue;
        }
        // A cut end's "..." is attached to its word and would otherwise show up beside the
        // separators added below.
        std::string cleaned = removingAll(removingMatchMarkers(word), ellipsis);
        cleaned = removingAll(removingAll(cleaned, appendixWord), appendixGroup);
        if (!(previousHadHit && !contains(word, appendixGroup)) && !current.empty()) {
            segments.push_back(joined(current, " "));
            current.clear();
        }
        current.push_back(std::move(cleaned));
        previousHadHit = true;
    }
    if (!current.empty()) segments.push_back(joined(current, " "));
    return joined(segments, " ... ");
}

} // namespace trovix::storage
