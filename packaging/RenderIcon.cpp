// render-icon <svg> <png> <side>...: draws the application icon (an SVG) as
// PNG files of the given sides for the icon theme's fixed-size folders; each
// <png> argument is a pattern whose "%1" becomes the side. Runs at build time,
// so the pictures always match the SVG and nothing is drawn by hand.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: render-icon <svg> <png pattern with %%1> <side>...\n");
        return 2;
    }
    QSvgRenderer svg(args[1]);
    if (!svg.isValid()) {
        std::fprintf(stderr, "render-icon: %s is not a readable SVG\n", qPrintable(args[1]));
        return 1;
    }
    for (const QString& sideText : args.mid(3)) {
        bool ok = false;
        const int side = sideText.toInt(&ok);
        if (!ok || side < 1 || side > 1024) {
            std::fprintf(stderr, "render-icon: %s is no side between 1 and 1024\n", qPrintable(sideText));
            return 2;
        }
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        const QString file = args[2].arg(side);
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "render-icon: could not write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
