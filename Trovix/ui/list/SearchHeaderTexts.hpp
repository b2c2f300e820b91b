#pragma once
// What the search header above the result list says, as pure functions of
// the query, the settings and the counts (the header widget only shows them).
//
// The typed length of a query is its number of characters (grapheme
// clusters) once every blank (U+0020, nothing else) is removed. An empty
// query shows the prompt; a query shorter than the minimum shows how many
// characters are missing; from the minimum on the result row is shown,
// unless the search said why the query finds nothing (the search list's
// queryMessage): the short-query hint then shows that reason.

#include "Trovix/search/HitMerge.hpp"
#include "TrovixGlobal/SearchParameters.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string_view>

namespace trovix::ui::list {

enum class SearchHeaderMode { emptyPrompt, needMoreCharacters, queryMessage, results };

/// Characters of `searchText` without its U+0020 blanks.
std::int64_t typedLength(std::string_view searchText);
SearchHeaderMode searchHeaderMode(std::string_view searchText, std::int64_t startSearchCharacterCount,
                                  const QString& queryMessage = {});
/// The short-query hint's text: `queryMessage` in the queryMessage mode, else
/// how many characters are missing (needMoreCharactersText).
QString shortQueryHintText(std::string_view searchText, std::int64_t startSearchCharacterCount,
                           const QString& queryMessage);

/// "Enter one more character to start the search." for one missing
/// character, else the plural text with `missing` put in.
QString needMoreCharactersText(std::int64_t missing);

/// The count line of the result row: "7 of 40 results" while a filter
/// criterion is active (shown of all before filtering), else the text of a
/// cut result list, else "Found 1 result" or "Found 1,234 results".
QString resultCountLine(int activeFilterCount, std::int64_t searchResultsCount, std::int64_t allItemsCount,
                        const search::ResultTotal& total);

/// The hint while the result lacks the hits of folders still opening after
/// the start: the folder's name for one, their number for several; empty
/// for none.
QString openingFoldersText(const QStringList& folders);

/// True when a term of the query is dropped by the search: after removing
/// one leading "-" and folding, it holds no letter or digit and either is
/// plain ASCII or is shorter than minSearchCharCount.
bool hasIgnoredTerms(const SearchParameters& parameters);

} // namespace trovix::ui::list
