#pragma once
// ICU regular expressions for the mail parsers, private to mail. Texts are
// UTF-16 (icu::UnicodeString), so match positions count UTF-16 code units.
//
// A pattern is compiled once (see compiledPattern) and shared read-only by
// every thread; each use makes its own matcher. A pattern that doesn't
// compile is null and its step does nothing.
//
// Patterns whose every match ends in a fixed closing text ("</script>",
// "-->", ">") are run only up to the end of the last such closing text in
// the input (`searchEnd`): beyond it no match can end, and without that
// bound ICU would rescan the rest of the text from each opening, which is
// quadratic on hostile HTML.

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace trovix::mail::internal {

/// Compiles `pattern` with `flags` (UREGEX_*); null when it doesn't compile.
std::unique_ptr<icu::RegexPattern> compilePattern(std::u16string_view pattern, uint32_t flags = 0);

struct RegexGroup {
    int32_t start = -1; ///< -1 when the group took no part in the match
    int32_t end = -1;
};

struct RegexMatch {
    int32_t start = 0;
    int32_t end = 0;
    std::vector<RegexGroup> groups; ///< groups 1...n
};

/// Every match of `pattern` in `text` before `searchEnd` (all of it when
/// absent), left to right.
std::vector<RegexMatch> findAll(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                                std::optional<int32_t> searchEnd = std::nullopt);
/// The first match, or nothing.
std::optional<RegexMatch> findFirst(const icu::RegexPattern* pattern, const icu::UnicodeString& text);
/// Every match before `searchEnd` replaced by the literal `replacement`.
icu::UnicodeString replaceAll(const icu::RegexPattern* pattern, const icu::UnicodeString& text,
                              const icu::UnicodeString& replacement, std::optional<int32_t> searchEnd = std::nullopt);

/// The end of the last occurrence of `closing` in `text`, compared ignoring
/// ASCII case when `ignoreCase` is set; nothing when it doesn't occur.
std::optional<int32_t> endOfLast(const icu::UnicodeString& text, std::u16string_view closing, bool ignoreCase = false);

/// Every occurrence of `target` replaced by `replacement`, left to right, in
/// linear time (UnicodeString::findAndReplace moves the rest of the text for
/// each one).
icu::UnicodeString replacingAll(const icu::UnicodeString& text, const icu::UnicodeString& target,
                                const icu::UnicodeString& replacement);

/// The text of a group, empty when it took no part.
icu::UnicodeString groupText(const icu::UnicodeString& text, const RegexGroup& group);

} // namespace trovix::mail::internal
