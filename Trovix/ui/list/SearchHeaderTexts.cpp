/*
 * Turns the query, the minimum length, the counts and the folder list into the sentences of the
 * search header. searchHeaderMode decides which state applies from the length that typedLength
 * measures, and shortQueryHintText asks it again, so hint and mode follow the same rule. The
 * functions keep no state. hasIgnoredTerms stands apart and inspects the query term by term.
 */
#include "Trovix/ui/list/SearchHeaderTexts.hpp"

#include "Trovix/models/search/ResultCountText.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "Trovix/ui/list/internal/Texts.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <string>

namespace trovix::ui::list {

namespace {

// Marks where a number goes in a translatable sentence; a translation must carry it over
// unchanged, or replace() finds nothing and the number is missing.
const QString placeholder = QStringLiteral("__magic_placeholder__");

} // namespace

std::int64_t typedLength(std::string_view searchText) {
    std::string withoutBlanks(searchText);
    // Removing bytes cannot split a character, since in UTF-8 the byte 0x20 occurs only as the
    // blank itself: "a b c" counts 3.
    std::erase(withoutBlanks, ' ');
    return static_cast<std::int64_t>(ula::characterCount(withoutBlanks));
}

SearchHeaderMode searchHeaderMode(std::string_view searchText, std::int64_t startSearchCharacterCount,
                                  const QString& queryMessage) {
    // The order matters: a text of blanks alone is not empty but has typed length 0, so with a
    // minimum of 3 it asks for more characters. The message counts only once the query is long
    // enough.
    if (searchText.empty()) return SearchHeaderMode::emptyPrompt;
    if (typedLength(searchText) < startSearchCharacterCount) return SearchHeaderMode::needMoreCharacters;
    if (!queryMessage.isEmpty()) return SearchHeaderMode::queryMessage;
    return SearchHeaderMode::results;
}

QString shortQueryHintText(std::string_view searchText, std::int64_t startSearchCharacterCount,
                           const QString& queryMessage) {
    if (searchHeaderMode(searchText, startSearchCharacterCount, queryMessage) == SearchHeaderMode::queryMessage)
        return queryMessage;
    return needMoreCharactersText(startSearchCharacterCount - typedLength(searchText));
}

QString needMoreCharactersText(std::int64_t missing) {
    if (missing == 1)
        return QCoreApplication::translate("NeedMoreCharactersView", "Enter one more character to start the search.");
    QString text = QCoreApplication::translate("NeedMoreCharactersView",
                                               "Enter __magic_placeholder__ more characters to start the search.");
    return text.replace(placeholder, QString::number(missing));
}

QString resultCountLine(int activeFilterCount, std::int64_t searchResultsCount, std::int64_t allItemsCount,
                        const search::ResultTotal& total) {
    if (activeFilterCount > 0)
        return QCoreApplication::translate("ListSearchHeaderView", "%1 of %2 results")
            .arg(searchResultsCount)
            .arg(allItemsCount);
    // Reached only without an active filter; a text for a cut list wins over the plain counts
    // below, even for one result.
    if (auto cut = models::search::resultCountText(searchResultsCount, total)) return *cut;
    if (searchResultsCount == 1) return internal::headerText("Found 1 result");
    QString text = internal::headerText("Found __magic_placeholder__ results");
    return text.replace(placeholder, QLocale().toString(static_cast<qlonglong>(searchResultsCount)));
}

QString openingFoldersText(const QStringList& folders) {
    if (folders.isEmpty()) return {};
    if (folders.size() == 1) {
        const QString path = folders.front();
        // Skipping empty sections turns "/data/mail/" into "mail"; a path of slashes alone gives
        // no name and is shown whole.
        const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
        return internal::headerText("\u201c%1\u201d is still opening; its results follow.")
            .arg(name.isEmpty() ? path : name);
    }
    return internal::headerText("%1 folders are still opening; their results follow.").arg(folders.size());
}

bool hasIgnoredTerms(const SearchParameters& parameters) {
    const QStringList pieces = QString::fromStdString(parameters.searchText).split(u' ', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const std::string term = (piece.startsWith(u'-') ? piece.mid(1) : piece).toStdString();
        const QString folded = QString::fromStdString(storage::FtsTools::normalize(term, false)).trimmed();
        // Whole code points, so a letter stored as a surrogate pair is recognised too.
        const auto scalars = folded.toUcs4();
        if (std::any_of(scalars.begin(), scalars.end(), [](char32_t c) { return QChar::isLetterOrNumber(c); }))
            continue;
        // Holds for an empty term as well, such as the one a lone "-" leaves.
        if (std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return c <= 0x7F; })) return true;
        if (static_cast<std::int64_t>(ula::characterCount(term)) < parameters.minSearchCharCount) return true;
    }
    return false;
}

} // namespace trovix::ui::list
