#pragma once
// What the arguments of a start hold, read without the application object (so
// the fuzz target of the program's readers reaches them too). QtCore only;
// pure, any thread.
//
// Hand-over line: a later start hands its arguments to the running instance
// (SingleInstance.hpp) as one compact JSON array of texts and a line feed.
//
// Links: an argument that starts with "trovix:" or "trovix.orv:" is a link
// of this program. Its scheme and host are compared exactly as written (a
// parsed URL would have lower-cased them): the host is what stands between
// "//" and the first "/", "?" or "#" after it, the empty text without "//". A
// settings link (host "settings") names its pane in the first segment of its
// decoded path.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace trovix::app {

/// The hand-over line of `arguments`, its line feed included.
QByteArray handOverLine(const QStringList& arguments);
/// The arguments of a hand-over line (without its line feed); nothing for
/// anything but a JSON array of texts.
std::optional<QStringList> handedOverArguments(const QByteArray& line);

struct AppLink {
    QString host;
    /// A settings link's pane ("mail", "api-server", ...); empty for other links.
    QString settingsPane;
};

/// True when `argument` is a link of this program.
bool isAppLink(const QString& argument);
/// The link `url` is; nothing when it is none of this program's.
std::optional<AppLink> appLinkOf(const QString& url);

} // namespace trovix::app
