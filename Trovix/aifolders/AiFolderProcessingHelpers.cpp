#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/IcuStrings.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Uuid.hpp"

#include <unicode/normalizer2.h>

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <vector>

namespace trovix::aifolders {
namespace {

constexpr std::size_t minimumIdentifierCharacters = 5;
constexpr std::size_t minimumDocumentCharacters = 100;
constexpr int identifierTolerance = 1;

/// Texts as sequences of character numbers: equal numbers for canonically
/// equivalent grapheme clusters. A cluster of one UTF-16 unit is its own
/// number; longer clusters are numbered from 0x10000 on, in order of first
/// appearance. One numbering serves all texts that are compared with each other.
class ClusterNumbering {
public:
    std::vector<int> characters(std::string_view text) {
        // ASCII without carriage returns (CR LF is one character): one byte,
        // one character, and NFC changes nothing.
        if (std::all_of(text.begin(), text.end(), [](char c) { return c != '\r' && (c & 0x80) == 0; }))
            return std::vector<int>(text.begin(), text.end());
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
        icu::UnicodeString unicode = ula::toUnicode(text);
        if (U_SUCCESS(status)) unicode = nfc->normalize(unicode, status);
        std::vector<int> result;
        result.reserve(static_cast<std::size_t>(unicode.length()));
        icu::BreakIterator& clusters = ula::threadCharacterIterator();
        clusters.setText(unicode);
        for (int start = clusters.first(), end = clusters.next(); end != icu::BreakIterator::DONE;
             start = end, end = clusters.next()) {
            if (end - start == 1) {
                result.push_back(unicode.charAt(start));
                continue;
            }
            std::u16string cluster(reinterpret_cast<const char16_t*>(unicode.getBuffer()) + start,
                                   static_cast<std::size_t>(end - start));
            const auto [found, added] = longClusters.try_emplace(std::move(cluster), nextNumber);
            if (added) ++nextNumber;
            result.push_back(found->second);
        }
        clusters.setText(icu::UnicodeString());
        return result;
    }

private:
    std::unordered_map<std::u16string, int> longClusters;
    int nextNumber = 0x10000;
};

std::size_t characterCount(std::string_view text) {
    ClusterNumbering numbering;
    return numbering.characters(text).size();
}

/// Whether some stretch of `haystack` lies within edit distance `tolerance`
/// of `needle` (approximate substring search: the classic distance matrix
/// with a free start anywhere in the haystack, kept one column at a time).
/// Every fixed window of the needle's length that is close enough is such a
/// stretch; a stretch one character shorter or longer also counts, so a
/// letter missing or added inside the needle is tolerated as well.
bool fuzzyContainsCharacters(const std::vector<int>& needle, const std::vector<int>& haystack, int tolerance) {
    if (tolerance < 0 || haystack.size() < needle.size()) return false;
    const std::size_t n = needle.size();
    if (static_cast<int>(n) <= tolerance) return true;
    std::vector<int> column(n + 1);
    for (std::size_t i = 0; i <= n; ++i) column[i] = static_cast<int>(i);
    for (const int character : haystack) {
        int diagonal = 0; // column[0] of the previous column: a stretch may start anywhere
        for (std::size_t i = 1; i <= n; ++i) {
            const int above = column[i];
            column[i] = std::min({diagonal + (needle[i - 1] == character ? 0 : 1), above + 1, column[i - 1] + 1});
            diagonal = above;
        }
        if (column[n] <= tolerance) return true;
    }
    return false;
}

/// The names of the AI folder's own sub-folders: years and the folder of
/// documents without an assignment.
bool isReservedFolderName(const std::string& name) {
    if (name == "Ohne Zuordnung") return true;
    if (name.empty() || name.size() > 4) return false;
    int year = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), year);
    return error == std::errc() && end == name.data() + name.size() && year >= 1901 && year <= 2499;
}

} // namespace

std::set<std::string> splitIdentifierTokens(std::string_view identifierText) {
    std::set<std::string> tokens;
    std::string token;
    for (const char c : identifierText) {
        if (c == ' ' || c == ',' || c == '.' || c == '\n' || c == '\r' || c == '\t') {
            if (!token.empty()) tokens.insert(std::move(token));
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty()) tokens.insert(std::move(token));
    return tokens;
}

AiContextCheckResult aiContextCheck(std::string_view identifierText, std::string_view documentText) {
    if (characterCount(identifierText) < minimumIdentifierCharacters) return {};
    const auto tokens = splitIdentifierTokens(identifierText);
    if (tokens.empty() || characterCount(documentText) < minimumDocumentCharacters) return {};

    // Folded without the rule that empties a long text mostly beyond ASCII:
    // the identifier is looked for on a Greek or Japanese page too.
    const std::string document = storage::FtsTools::normalize(documentText, false);
    ClusterNumbering numbering;
    const std::vector<int> haystack = numbering.characters(document);
    for (const auto& token : tokens) {
        std::string folded = storage::FtsTools::normalize(token, false);
        if (!fuzzyContainsCharacters(numbering.characters(folded), haystack, identifierTolerance))
            return {false, std::move(folded)};
        if (document.find(folded) == std::string::npos) ula::logMessage("AI context check");
    }
    return {true, std::nullopt};
}

bool AiFolderProcessingHelpers::fuzzyContains(std::string_view needle, std::string_view haystack, int tolerance) {
    ClusterNumbering numbering;
    const auto needleCharacters = numbering.characters(needle);
    return fuzzyContainsCharacters(needleCharacters, numbering.characters(haystack), tolerance);
}

std::optional<std::filesystem::path> AiFolderProcessingHelpers::uniqueFileUrl(const std::filesystem::path& target,
                                                                               const ula::MakeItemAt& make,
                                                                               std::error_code& error) {
    std::filesystem::path candidate = target;
    if (isReservedFolderName(target.filename().string())) {
        std::string extension = target.extension().string();
        if (!extension.empty()) extension.erase(0, 1); // without its full stop
        candidate = target.parent_path() / (ula::Uuid::random().toString() + "." + extension);
    }
    return ula::nextAvailableFileUrl(candidate, make, error);
}

} // namespace trovix::aifolders
