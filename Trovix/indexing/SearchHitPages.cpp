/*
 * Builds search terms from a query and finds the pages, or the single text, that hold them.
 * terms() folds each phrase and word into forms, and pages() and matches() test those forms
 * through found(). Both compose the text once before the first test, so found() only has to
 * compose the words and search for substrings. No state is kept between calls.
 */
#include "Trovix/indexing/SearchHitPages.hpp"

#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaTools/Utf8.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

namespace trovix::indexing::SearchHitPages {

namespace {

// `text` must be composed already; the words are composed here.
bool found(const std::string& text, const Term& term) {
    return std::any_of(term.forms.begin(), term.forms.end(), [&](const std::vector<std::string>& form) {
        // The words of a form may stand anywhere in the text and in any order: the form {"red",
        // "car"} is found in "car, dark red". An empty form would be found in every text, so
        // terms() never adds one.
        return std::all_of(form.begin(), form.end(), [&](const std::string& word) {
            return text.find(ula::composedIfUtf8(word)) != std::string::npos;
        });
    });
}

bool longEnough(const std::string& candidate, std::int64_t minimum) {
    return static_cast<std::int64_t>(ula::characterCount(candidate)) >= minimum;
}

} // namespace

std::vector<Term> terms(const SearchParameters& parameters) {
    std::vector<std::string> candidates;
    for (auto& phrase : parameters.tokenize())
        if (longEnough(phrase, parameters.minSearchCharCount)) candidates.push_back(std::move(phrase));
    for (auto& word : parameters.includedTerms())
        if (longEnough(word, parameters.minSearchCharCount)) candidates.push_back(std::move(word));

    std::vector<Term> result;
    for (const auto& candidate : candidates) {
        auto current = ula::splitIntoWords(storage::FtsTools::normalize(candidate, false));
        if (current.empty()) continue;
        auto previous = ula::splitIntoWords(storage::FtsTools::legacyNormalize(candidate));
        Term term;
        term.forms.push_back(std::move(current));
        // `current` has been moved from by now, so the comparison has to read forms.front(). Equal
        // foldings give one form, which spares found() a second identical search.
        if (!previous.empty() && previous != term.forms.front()) term.forms.push_back(std::move(previous));
        result.push_back(std::move(term));
    }
    return result;
}

std::vector<std::int64_t> pages(const std::vector<storage::OcrFoldedLine>& lines, const std::vector<Term>& terms) {
    if (lines.empty() || terms.empty()) return {};
    std::map<std::int64_t, std::string> pageTexts;
    for (const auto& line : lines) {
        // Lines of one page need not be adjacent in the input. The map gathers them by page and
        // keeps the pages sorted.
        auto& text = pageTexts[line.pageIndex];
        text += ' ';
        text += line.text;
    }
    for (auto& [page, text] : pageTexts) text = ula::composedIfUtf8(text);

    std::set<std::int64_t> every;
    std::set<std::int64_t> any;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        std::set<std::int64_t> holding;
        for (const auto& [page, text] : pageTexts)
            if (found(text, terms[i])) holding.insert(page);
        any.insert(holding.begin(), holding.end());
        // The first term seeds `every`; intersecting with the initially empty set would leave it
        // empty for good.
        if (i == 0) {
            every = std::move(holding);
        } else {
            std::set<std::int64_t> narrowed;
            std::set_intersection(every.begin(), every.end(), holding.begin(), holding.end(),
                                  std::inserter(narrowed, narrowed.end()));
            every = std::move(narrowed);
        }
    }
    // With one term on pages {1, 3} and another on {3, 5}, `every` is {3} and is returned. Were
    // the second only on {5}, `every` would be empty and the result {1, 3, 5}.
    const auto& chosen = every.empty() ? any : every;
    return std::vector<std::int64_t>(chosen.begin(), chosen.end());
}

bool matches(std::string_view text, const std::vector<Term>& terms) {
    // Needed because all_of over no terms would be true.
    if (terms.empty()) return false;
    const std::string composed = ula::composedIfUtf8(text);
    return std::all_of(terms.begin(), terms.end(), [&](const Term& term) { return found(composed, term); });
}

} // namespace trovix::indexing::SearchHitPages
