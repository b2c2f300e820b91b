#pragma once
// Keys of the interface's texts and their lookup in the language of a locale.
//
// A key is the English source text. Its translations live in language
// bundles: "<language>.qm" translation files (Qt's format) in one folder, the
// resource folder ":/i18n" of the application, with the texts in the context
// "Localizable". localizedText() follows the language of the given locale,
// not the user's list of preferred languages:
//   (1) the bundle of the locale's language code ("en" for a locale without
//       one) has a translation of the key: the translation;
//   (2) otherwise (no bundle for that language, or no entry): the key itself.
//
// Main thread (the bundles are loaded there on first use).

#include <QLocale>
#include <QString>
#include <QTranslator>

#include <map>
#include <memory>

namespace trovix::models::detail {

class LanguageBundles {
public:
    /// Bundles in `folder`.
    explicit LanguageBundles(QString folder);
    /// The application's bundles (":/i18n").
    static LanguageBundles& main();

    /// The bundle of `language` ("de"); null when the folder has none.
    const QTranslator* bundle(const QString& language) const;

private:
    const QString folder;
    mutable std::map<QString, std::unique_ptr<QTranslator>> loaded; // null entries: looked for, not found
};

class LocalizedStringKey {
public:
    explicit LocalizedStringKey(QString key) : key(std::move(key)) {}

    /// The key text.
    const QString& stringKey() const { return key; }
    /// The text to show for `locale` (see the file comment).
    QString localizedText(const QLocale& locale = QLocale(), const LanguageBundles& bundles = LanguageBundles::main()) const;

private:
    QString key;
};

} // namespace trovix::models::detail
