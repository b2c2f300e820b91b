#pragma once
// The identifier check of AI folders and the subsystem's text helpers.
//
// aiContextCheck(identifier text, document text), in this order:
//   (1) an identifier text of fewer than 5 characters: not matched;
//   (2) no token (splitIdentifierTokens), or a document text of 99 characters
//       or fewer: not matched;
//   (3) the document text is folded by storage::FtsTools::normalize with its
//       rule off: a text mostly beyond ASCII (a Greek, Russian or Japanese
//       page) is searched like any other;
//   (4) each token, folded the same way, must lie in the folded document with
//       at most one character wrong, missing or added (fuzzyContains,
//       tolerance 1); the first that doesn't is the result's
//       failedIdentifier (folded);
//   (5) a token found only approximately writes "AI context check" to the
//       application log and counts as found.
// Tokens are compared as folded: no word is removed from them and nothing is
// escaped, so "Backend", "end" and "AT&T" are looked for as they are.
//
// Characters are grapheme clusters, compared by canonical equivalence.
// Everything here is pure (but for the log line and the items uniqueFileUrl
// makes) and runs on any thread.

#include "TrovixGlobal/PimItem.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace trovix::aifolders {

struct AiContextCheckResult {
    bool matched = false;
    /// The folded token that was not found; nothing when matched or when the
    /// inputs were too short or held no token.
    std::optional<std::string> failedIdentifier;

    bool operator==(const AiContextCheckResult&) const = default;
};

/// The check of one identifier text against a document text (see the file comment).
AiContextCheckResult aiContextCheck(std::string_view identifierText, std::string_view documentText);

/// The tokens of an identifier text: the pieces between spaces, commas, full
/// stops, line feeds, carriage returns and tabs; empty pieces dropped,
/// duplicates collapsed. "DE 123 456,Muster.GmbH" → DE, 123, 456, Muster, GmbH.
std::set<std::string> splitIdentifierTokens(std::string_view identifierText);

class AiFolderProcessingHelpers {
public:
    /// True when some stretch of `haystack` lies within edit distance
    /// `tolerance` of `needle`; false when the haystack is shorter than the
    /// needle (in characters).
    static bool fuzzyContains(std::string_view needle, std::string_view haystack, int tolerance);
    /// Where an item dropped into an AI folder goes: `target` (AI folder + the
    /// item's name), except that a name that is a year from 1901 to 2499 or
    /// "Ohne Zuordnung" (the names of the AI folder's own sub-folders) becomes
    /// a new UUID, a full stop and the name's extension; then the first free
    /// name (ula::nextAvailableFileUrl: report.pdf, report 1.pdf, ...), which
    /// `make` claims by making the item there. The path made; nothing, with
    /// `error` set, when `make` failed or every name was taken.
    static std::optional<std::filesystem::path> uniqueFileUrl(const std::filesystem::path& target,
                                                              const ula::MakeItemAt& make, std::error_code& error);
};

/// The number of records over all values of a dictionary of record arrays.
template <class Dictionary> std::size_t flattenedCount(const Dictionary& dictionary) {
    std::size_t count = 0;
    for (const auto& [key, records] : dictionary) count += records.size();
    return count;
}

} // namespace trovix::aifolders
