// What the arguments of a start hold — see LaunchArguments.hpp.
#include "Trovix/app/LaunchArguments.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

namespace trovix::app {

QByteArray handOverLine(const QStringList& arguments) {
    // Compact output has no line breaks, and JSON escapes a line feed inside an argument, so the
    // only raw one is the terminator that ends the message.
    return QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QStringList> handedOverArguments(const QByteArray& line) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QStringList arguments;
    for (const auto& value : document.array()) {
        // One element of another type rejects the whole line, so a partly read list is never
        // returned. An empty array passes and gives an empty list.
        if (!value.isString()) return std::nullopt;
        arguments << value.toString();
    }
    return arguments;
}

bool isAppLink(const QString& argument) {
    return argument.startsWith("trovix:") || argument.startsWith("trovix.orv:");
}

std::optional<AppLink> appLinkOf(const QString& url) {
    if (!isAppLink(url)) return std::nullopt;
    const auto colon = url.indexOf(':');
    AppLink link;
    if (url.mid(colon + 1).startsWith("//")) {
        const auto start = colon + 3;
        static const QRegularExpression hostEnd("[/?#]");
        auto end = url.indexOf(hostEnd, start);
        if (end < 0) end = url.size();
        link.host = url.mid(start, end - start);
    }
    if (link.host == "settings") {
        // Decoding comes before the split, so an encoded slash separates segments too.
        const QStringList components = QUrl(url).path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts);
        if (!components.isEmpty()) link.settingsPane = components.front();
    }
    return link;
}

} // namespace trovix::app
