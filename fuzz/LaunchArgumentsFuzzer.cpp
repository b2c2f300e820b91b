// libFuzzer target: what a start of the program is handed. The first byte
// picks the reader:
//   0  what a later start sends the running instance over its socket: the
//      line the instance reads (up to and with the first line feed, at most
//      64 KiB and one byte, blanks around it trimmed), then each argument it
//      holds as a link
//   1  one argument of a start (UTF-8), read as a link
//
// Beyond "no crash":
//   - a line that reads holds texts whose own hand-over line reads back to
//     the same texts;
//   - an argument is a link exactly when it starts with "trovix:" or
//     "trovix.orv:"; a link's host holds no "/", "?" or "#"; only a settings
//     link names a pane, and a pane holds no "/".
#include "Trovix/app/LaunchArguments.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace trovix::app;

using namespace trovix::app;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void readLink(const QString& argument) {
    const auto link = appLinkOf(argument);
    check(link.has_value() == (argument.startsWith("trovix:") || argument.startsWith("trovix.orv:")));
    if (!link) return;
    check(!link->host.contains('/') && !link->host.contains('?') && !link->host.contains('#'));
    check(link->settingsPane.isEmpty() || (link->host == "settings" && !link->settingsPane.contains('/')));
}

void readHandOver(std::string_view bytes) {
    // As the instance reads it: readLine(64 KiB + 1), then trimmed().
    constexpr std::size_t maxLine = 64 * 1024 + 1;
    const auto end = bytes.find('\n');
    auto line = bytes.substr(0, std::min(end == std::string_view::npos ? bytes.size() : end + 1, maxLine));
    const auto arguments =
        handedOverArguments(QByteArray(line.data(), static_cast<qsizetype>(line.size())).trimmed());
    if (!arguments) return;
    check(handedOverArguments(handOverLine(*arguments).trimmed()) == arguments);
    for (const auto& argument : *arguments) readLink(argument);
}

void readArgument(std::string_view bytes) {
    readLink(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) readHandOver(rest);
    else readArgument(rest);
    return 0;
}
