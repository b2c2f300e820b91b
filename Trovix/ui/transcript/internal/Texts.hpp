#pragma once
// The interface texts of the transcript views: keys looked up in the language
// bundles (LocalizedStringKey). Keys that are names rather than English
// sentences ("infoPanelCopyPath") get their English text when no bundle
// has an entry.

#include <QString>

namespace trovix::ui::transcript {

/// The text of `key` in the current locale; the key itself without an entry.
QString localized(const char* key);
/// The text of `key`, or `english` when no bundle has an entry for it.
QString localizedOr(const char* key, const char* english);

} // namespace trovix::ui::transcript
