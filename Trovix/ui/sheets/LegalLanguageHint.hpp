#pragma once
// The hint under links to legal texts for users of other languages: the
// legal texts exist only in German and English. It shows the shared text
// "The legal texts are only available in German and English." with a globe,
// small and in the secondary colour, wrapping instead of being cut; for
// English, German and the base localisation it shows nothing. Main thread.

#include "TrovixStyle/PimStyle.hpp"

#include <QStringList>
#include <QWidget>

namespace trovix::ui {

/// True when the first preferred localisation, in lower case ("en" when the
/// list is empty), starts neither with "en" nor with "de" and is not "base".
bool usesSecondaryLocalization(const QStringList& localizations);

class LegalLanguageHint : public QWidget {
    Q_OBJECT
public:
    /// `localizations`: the interface's preferred languages, most preferred first.
    LegalLanguageHint(const style::PimStyle& style, const QStringList& localizations, QWidget* parent = nullptr);

    bool isShown() const { return shown; }

private:
    bool shown;
};

} // namespace trovix::ui
