// Text lookup in language bundles — see LocalizedStringKey.hpp.
#include "Trovix/models/detail/LocalizedStringKey.hpp"

#include <QDir>

namespace trovix::models::detail {
namespace {

// The context of the bundles' texts: the default table of the interface.
constexpr const char* textContext = "Localizable";

} // namespace

// Finds interface texts in Qt translation files, each loaded from the folder when its language is
// first requested and then kept. localizedText() reduces the locale to a language code, takes that
// code's translator from bundle() and returns the key itself when the file or the entry is absent.
LanguageBundles::LanguageBundles(QString folder) : folder(std::move(folder)) {}

LanguageBundles& LanguageBundles::main() {
    static auto* bundles = new LanguageBundles(QStringLiteral(":/i18n")); // lives for the rest of the process
    return *bundles;
}

const QTranslator* LanguageBundles::bundle(const QString& language) const {
    auto found = loaded.find(language);
    if (found == loaded.end()) {
        auto translator = std::make_unique<QTranslator>();
        // A failed load is stored as a null entry too, so a language without a file is looked for
        // once and not again for every text.
        if (!translator->load(QDir(folder).filePath(language + QStringLiteral(".qm")))) translator.reset();
        found = loaded.emplace(language, std::move(translator)).first;
    }
    return found->second.get();
}

QString LocalizedStringKey::localizedText(const QLocale& locale, const LanguageBundles& bundles) const {
    if (key.isEmpty()) return {};
    const auto language = locale.language();
    // Only the language counts, not the territory: de_AT and de_DE both give "de" and share de.qm.
    const QString code = language == QLocale::C || language == QLocale::AnyLanguage
                             ? QStringLiteral("en")
                             : QLocale::languageToCode(language);
    const auto* bundle = bundles.bundle(code);
    if (!bundle) return key;
    const QString translated = bundle->translate(textContext, key.toUtf8().constData());
    return translated.isEmpty() ? key : translated;
}

} // namespace trovix::models::detail
