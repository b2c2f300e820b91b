#include "Trovix/indexing/SearchHitPages.hpp"

#include <algorithm>
#include <map>
#include <string_view>

namespace trovix::indexing::SearchHitPages {

namespace {

std::vector<std::string_view> words(std::string_view form) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (start <= form.size()) {
        std::size_t end = form.find(' ', start);
        if (end == std::string_view::npos) end = form.size();
        if (end > start) result.push_back(form.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

bool holds(const std::string& pageText, const Term& term) {
    return std::any_of(term.forms.begin(), term.forms.end(), [&](const std::string& form) {
        const auto formWords = words(form);
        // A form without words would match every page; it holds nothing.
        return !formWords.empty() && std::all_of(formWords.begin(), formWords.end(), [&](std::string_view word) {
            return pageText.find(word) != std::string::npos;
        });
    });
}

} // namespace

std::vector<std::int64_t> pages(const std::vector<storage::OcrTextLine>& lines, const std::vector<Term>& terms) {
    if (lines.empty() || terms.empty()) return {};
    std::map<std::int64_t, std::string> pageTexts; // ascending page order
    for (const auto& line : lines) {
        auto& text = pageTexts[line.pageIndex];
        if (!text.empty()) text += ' ';
        text += line.text;
    }
    std::vector<std::int64_t> all;
    std::vector<std::int64_t> some;
    for (const auto& [page, text] : pageTexts) {
        const auto held = std::count_if(terms.begin(), terms.end(), [&](const Term& t) { return holds(text, t); });
        if (held == static_cast<std::ptrdiff_t>(terms.size())) all.push_back(page);
        if (held > 0) some.push_back(page);
    }
    return all.empty() ? some : all;
}

} // namespace trovix::indexing::SearchHitPages
