/*
 * Reads the primary screen's geometry and writes images out as JPEG files. saveJpeg encodes into
 * memory, settles the target path, then writes the bytes in one go; problems go to standard output
 * through printLine and are not returned, so a caller cannot tell success from failure.
 */
#include "UlaViews/DesktopHelpers.hpp"

#include "Platform/Paths.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace ula::views {
namespace {

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// "1700000000.25", "1700000000.0": fixed notation, shortest round trip.
std::string secondsText(double seconds) {
    // A double needs at most 17 significant digits to read back, so a present-day time, with ten
    // digits before the point, fits easily.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

} // namespace

QRectF mainScreenFrame() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? QRectF(screen->geometry()) : QRectF();
}

QRectF mainScreenPixelSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    const QRectF frame(screen->geometry());
    const double scale = screen->devicePixelRatio();
    // The origin is dropped and only the size is scaled: 1440 x 900 at ratio 2 gives 2880 x 1800.
    return QRectF(0, 0, frame.width() * scale, frame.height() * scale);
}

void saveJpeg(const QImage& image, const std::optional<std::filesystem::path>& to) {
    if (image.isNull()) return;
    // Encoding to memory first means a failed encoding leaves an existing file at the target
    // untouched.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 50)) {
        printLine("Failed to create JPEG representation");
        return;
    }
    std::filesystem::path target;
    if (to) {
        target = *to;
    } else {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        // Only the default folder is created; the folder of a path given by the caller has to
        // exist already.
        platform::paths::ensureDirectory(documentsDirectory());
        target = documentsDirectory() / ("image_" + secondsText(now) + ".jpg");
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.constData(), bytes.size());
    // Closing flushes the buffered bytes, so the check below also catches a write that fails only
    // at that point.
    if (out) out.close();
    if (!out) printLine("Error saving image: " + target.string() + ": " + std::strerror(errno));
}

} // namespace ula::views
