/*
 * Looks interface texts up by key and puts an English text in place of a key that comes back
 * unchanged.
 */
#include "Trovix/ui/transcript/internal/Texts.hpp"

#include "Trovix/models/detail/LocalizedStringKey.hpp"

namespace trovix::ui::transcript {

QString localized(const char* key) {
    return models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText();
}

QString localizedOr(const char* key, const char* english) {
    const QString text = localized(key);
    // A bundle entry whose text equals its own key therefore counts as missing.
    return text == QString::fromUtf8(key) ? QString::fromUtf8(english) : text;
}

} // namespace trovix::ui::transcript
