#include "UlaViews/LabelText.hpp"

namespace ula {

QString plainLabel(const QString& text) {
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString plainLabel(const std::string& utf8) {
    return plainLabel(QString::fromStdString(utf8));
}

} // namespace ula
