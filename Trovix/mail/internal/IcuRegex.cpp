/*
 * Runs compiled ICU patterns and literal searches over UTF-16 text, and rebuilds the text from
 * what they find. A pattern passes through matcherFor, which makes a fresh matcher for each call,
 * and currentMatch copies the positions out of it, so results outlive the matcher. The replacing
 * functions then stitch the output together from the untouched stretches between matches.
 * endOfLast supplies the bound that htmlToText hands to replaceAll as its search end.
 */
#include "Trovix/mail/internal/IcuRegex.hpp"

#include <unicode/uchar.h>

namespace trovix::mail::internal {

std::unique_ptr<icu::RegexPattern> compilePattern(std::u16string_view pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    // The false marks the view as not NUL-terminated; this constructor aliases the caller's
    // characters instead of copying them.
    const icu::UnicodeString source(false, pattern.data(), static_cast<int32_t>(pattern.size()));
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

namespace {

std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                                              std::optional<int32_t> searchEnd) {
    // A null pattern yields no matcher, which findAll turns into no matches and replaceAll into
    // the unchanged text.
    if (pattern == nullptr) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to the text rather than copying it, so the text must stay alive and
    // unmodified while matching runs.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return nullptr;
    if (searchEnd) {
        matcher->region(0, *searchEnd, status);
        if (U_FAILURE(status)) return nullptr;
    }
    return matcher;
}

RegexMatch currentMatch(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    RegexMatch match;
    match.start = matcher.start(status);
    match.end = matcher.end(status);
    // Group 0 is the whole match, already held in start and end, so groups[0] is the pattern's
    // group 1.
    for (int32_t g = 1; g <= matcher.groupCount(); ++g)
        match.groups.push_back(RegexGroup{matcher.start(g, status), matcher.end(g, status)});
    return match;
}

} // namespace

std::vector<RegexMatch> findAll(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                                std::optional<int32_t> searchEnd) {
    std::vector<RegexMatch> matches;
    auto matcher = matcherFor(pattern, text, searchEnd);
    if (!matcher) return matches;
    // An ICU error during the search ends the loop, and the matches found until then are still
    // returned.
    UErrorCode status = U_ZERO_ERROR;
    while (matcher->find(status) && U_SUCCESS(status)) matches.push_back(currentMatch(*matcher));
    return matches;
}

std::optional<RegexMatch> findFirst(const icu::RegexPattern* pattern, const icu::UnicodeString& text) {
    auto matcher = matcherFor(pattern, text, std::nullopt);
    UErrorCode status = U_ZERO_ERROR;
    if (!matcher || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
    return currentMatch(*matcher);
}

icu::UnicodeString replaceAll(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement, std::optional<int32_t> searchEnd) {
    const auto matches = findAll(pattern, text, searchEnd);
    if (matches.empty()) return text;
    icu::UnicodeString out;
    int32_t from = 0;
    for (const auto& match : matches) {
        out.append(text, from, match.start - from);
        // Appended literally: "$1" in a replacement stays "$1" and names no group.
        out.append(replacement);
        from = match.end;
    }
    // The tail is copied from the full text, so what lies beyond searchEnd is kept unreplaced.
    out.append(text, from, text.length() - from);
    return out;
}

std::optional<int32_t> endOfLast(const icu::UnicodeString& text, std::u16string_view closing, bool ignoreCase) {
    const auto n = static_cast<int32_t>(closing.size());
    // Simple case folding per code unit: it matches what ICU's case-insensitive
    // matching folds for the ASCII closings used here (also U+017F to "s").
    auto same = [ignoreCase](char16_t a, char16_t b) {
        return a == b || (ignoreCase && u_foldCase(a, U_FOLD_CASE_DEFAULT) == u_foldCase(b, U_FOLD_CASE_DEFAULT));
    };
    // With "a>b>c" and ">", the scan fails at 4, matches at 3 and returns 4. A closing longer than
    // the text starts below zero and gives nothing.
    for (int32_t at = text.length() - n; at >= 0; --at) {
        int32_t k = 0;
        while (k < n && same(text.charAt(at + k), closing[static_cast<std::size_t>(k)])) ++k;
        if (k == n) return at + n;
    }
    return std::nullopt;
}

icu::UnicodeString replacingAll(const icu::UnicodeString& text, const icu::UnicodeString& target,
                                const icu::UnicodeString& replacement) {
    if (target.isEmpty()) return text;
    icu::UnicodeString out;
    int32_t from = 0;
    for (int32_t at = text.indexOf(target); at >= 0; at = text.indexOf(target, from)) {
        out.append(text, from, at - from);
        out.append(replacement);
        // Continuing behind the target keeps matches from overlapping: "aaa" with target "aa" has
        // one replacement and keeps its last "a".
        from = at + target.length();
    }
    out.append(text, from, text.length() - from);
    return out;
}

icu::UnicodeString groupText(const icu::UnicodeString& text, const RegexGroup& group) {
    if (group.start < 0) return {};
    return icu::UnicodeString(text, group.start, group.end - group.start);
}

} // namespace trovix::mail::internal
