#pragma once
// Turns FTS4's raw snippet of a stored full-text row into the text a user is
// shown. The raw snippet marks each hit with U+0002 ... U+0003 and each cut
// end with "..."; the stored text it is cut from is the document's text, maybe
// an enrichment appendix (each word starts with U+001E, each group with U+001E
// U+E000), then the name tail (" " folded path " " folded file name).
//
// Shown: the markers removed and the name tail cut off; when the only hits lie
// in the appendix, the appendix hit words, consecutive hits of one group
// together, runs separated by " ... ". Hits in the document's own text win.
// Pure functions, any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::storage {

/// The display text of a raw snippet, absent when nothing is left to show.
std::optional<std::string> displaySnippet(std::string_view rawSnippet, std::string_view urlPath,
                                          std::string_view fileName);

/// The text without U+0002 and U+0003.
std::string removingMatchMarkers(std::string_view text);

/// The snippet without the document's name tail (in either folding): absent
/// when only the tail was left; a leading "..." is kept, a trailing one that
/// ended inside the tail is dropped. Unchanged when no tail is found.
std::optional<std::string> strippingNameTail(std::string_view snippet, std::string_view urlPath,
                                             std::string_view fileName);

/// Whether `rest` (the end of a snippet) is a piece of a name tail: with
/// cutAtEnd, it holds "/" and lies inside one of `tails`; otherwise one of the
/// tails ends with it.
bool isNameTailRest(std::string_view rest, bool cutAtEnd, const std::vector<std::string>& tails);

} // namespace trovix::storage
