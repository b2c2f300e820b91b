#pragma once
// The one rule that decides whether a query is a quoted phrase: the toolbar
// search field sets the search's quoting flag from it, and the local API
// answers with it. Pure; any thread.

#include <string_view>

namespace trovix {

/// True when the text, trimmed of white space and line breaks at both ends,
/// has at least 3 characters and both its first and its last character are
/// quote characters: " ' ‘ ’ ‚ ‛ “ ” „ ‟ « » (opening and closing quotes need
/// not match).
bool isQuotedSearchText(std::string_view text);

} // namespace trovix
