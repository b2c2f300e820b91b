/*
 * Turns a shown count and a total into one translated sentence, choosing the template by the kind
 * of total and then filling in the numbers.
 */
#include "Trovix/models/search/ResultCountText.hpp"

#include <QCoreApplication>
#include <QLocale>

namespace trovix::models::search {

std::optional<QString> resultCountText(std::int64_t shown, const trovix::search::ResultTotal& total) {
    const char* key = nullptr;
    switch (total.kind()) {
    case trovix::search::ResultTotal::Kind::exact:
        key =
            QT_TRANSLATE_NOOP("ListSearchViewModel", "Showing __magic_placeholder__ of __magic_placeholder2__ results");
        break;
    case trovix::search::ResultTotal::Kind::atLeast:
        // With a lower bound of 250, 80 shown gives the "at least" text, while 250 shown gives
        // "limit reached".
        key = shown < total.count()
                  ? QT_TRANSLATE_NOOP("ListSearchViewModel",
                                      "Showing __magic_placeholder__ of at least __magic_placeholder2__ results")
                  : QT_TRANSLATE_NOOP("ListSearchViewModel", "Showing __magic_placeholder__ results, limit reached");
        break;
    case trovix::search::ResultTotal::Kind::complete:
        return std::nullopt;
    }
    const QLocale locale;
    QString text = QCoreApplication::translate("ListSearchViewModel", key);
    // The first marker is no substring of the second, which has a 2 before its closing
    // underscores, so this leaves the second intact.
    text.replace(QStringLiteral("__magic_placeholder__"), locale.toString(static_cast<qlonglong>(shown)));
    text.replace(QStringLiteral("__magic_placeholder2__"), locale.toString(static_cast<qlonglong>(total.count())));
    return text;
}

} // namespace trovix::models::search
