/*
 * Explains in words why a query will find nothing, or returns nothing when it can run. The checks
 * go from outright refusals to mere hints and the first that applies wins: short excluded terms
 * and too many terms reject the query, while the later messages leave rejectsQuery false.
 * Everything is judged on the sanitized parameters, so the messages quote the terms as sanitizing
 * left them.
 */
#include "Trovix/search/QueryValidation.hpp"

#include "Trovix/storage/FtsQuery.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <cstdint>
#include <vector>

namespace trovix::search {

namespace {

std::vector<std::string> shorterThan(const std::vector<std::string>& texts, std::int64_t minimum) {
    std::vector<std::string> result;
    for (const auto& text : texts)
        if (static_cast<std::int64_t>(ula::characterCount(text)) < minimum) result.push_back(text);
    return result;
}

// The prefix goes before every text, the separator only between them: "a" and "b" with ", " and
// "-" give "-a, -b".
std::string joined(const std::vector<std::string>& texts, std::string_view separator, std::string_view prefix = {}) {
    std::string result;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) result += separator;
        result += prefix;
        result += texts[i];
    }
    return result;
}

} // namespace

std::optional<QueryValidationMessage> validationMessage(const SearchParameters& parameters) {
    const SearchParameters clean = parameters.sanitized();
    const std::int64_t minimum = clean.minSearchCharCount;
    const std::string minimumText = std::to_string(minimum);

    if (const auto shortExcluded = shorterThan(clean.terms(), minimum); !shortExcluded.empty())
        return QueryValidationMessage{
            "Excluded terms need at least " + minimumText + " characters: " + joined(shortExcluded, ", ", "-"), true};

    const auto query = storage::queryInput(clean);
    // Counted as the per-folder search counts them: terms of 3 characters and more.
    auto searched = query;
    searched.minSearchCharCount = 3;
    if (const auto count = storage::queryTermCount(searched); count > storage::maxQueryTerms)
        return QueryValidationMessage{"The query has " + std::to_string(count) + " search terms; at most " +
                                          std::to_string(storage::maxQueryTerms) + " can be searched at once.",
                                      true};

    // One term long enough to search is sufficient. A query without any still runs when both dates
    // are set; a single date bound doesn't count.
    if (!storage::longEnoughTerms(query, false).empty() || (clean.startDate && clean.endDate)) return std::nullopt;

    std::vector<std::string> candidates = clean.tokenize();
    for (auto& word : clean.includedTerms()) candidates.push_back(std::move(word));
    if (candidates.empty()) return QueryValidationMessage{"The query only excludes terms; add a term to search for."};

    // From here on nothing is searchable although there are candidates. If none of them is too
    // short, length can't be the reason, which leaves the lack of letters and digits.
    const auto shortTerms = shorterThan(candidates, minimum);
    if (shortTerms.empty()) return QueryValidationMessage{"The query contains no letters or digits to search for."};
    // With a minimum of 3 and the short terms "ab" and "cd", the message lists (ab, cd) and
    // proposes the phrase "ab cd".
    return QueryValidationMessage{"Every search term is shorter than " + minimumText + " characters (" +
                                  joined(shortTerms, ", ") + "). Search them together as a phrase, e.g. \"" +
                                  joined(shortTerms, " ") + "\", or add a longer term."};
}

} // namespace trovix::search
