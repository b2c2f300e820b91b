#include "Trovix/ui/list/QuickLookPanel.hpp"

#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/SymbolIcons.hpp"
#include "UlaViews/model/QtMainExecutor.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <cstdio>
#include <system_error>

namespace trovix::ui::list {

namespace fs = std::filesystem;

std::optional<fs::path> quickLookPreviewUrl;

namespace {

constexpr int placeholderSize = 512;

QImage toQImage(const processing::Bitmap& bitmap) {
    return QImage(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, QImage::Format_RGBA8888).copy();
}

} // namespace

fs::path QLCoordinator::placeholderUrl() { return ula::applicationSupportDirectory() / "quicklook_placeholder.png"; }

fs::path QLCoordinator::previewItemUrl() {
    if (quickLookPreviewUrl) return *quickLookPreviewUrl;
    const fs::path url = placeholderUrl();
    std::error_code error;
    if (fs::exists(url, error)) return url;
    const QPixmap icon = ula::symbolPixmap("TrovixIcon", placeholderSize, Qt::black);
    if (icon.isNull()) {
        std::puts("Fehler: Bild konnte nicht geladen werden.");
        return url;
    }
    fs::create_directories(url.parent_path(), error);
    if (!icon.toImage().save(QString::fromStdString(url.string()), "PNG"))
        std::printf("Fehler beim Speichern des Bildes: %s\n", url.string().c_str());
    return url;
}

QuickLookPanel::QuickLookPanel(detail::DetailsImageLoaderAsync& loader, QWidget* parent)
    : QWidget(parent, Qt::Tool), loader(loader), picture(new QLabel(this)) {
    setObjectName("QuickLookPanel");
    setWindowTitle(tr("Preview"));
    picture->setObjectName("quickLookPicture");
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(200, 200);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    resize(640, 800);
}

QuickLookPanel::~QuickLookPanel() { ++*generation; }

QImage QuickLookPanel::shownImage() const { return image; }

void QuickLookPanel::toggle(const std::optional<PimItem>& item) {
    if (isVisible()) {
        hide();
        return;
    }
    quickLookPreviewUrl = item ? std::optional(item->url()) : std::nullopt;
    preview(item);
}

void QuickLookPanel::preview(const std::optional<PimItem>& item) {
    const int current = ++*generation;
    setImage({});
    const fs::path url = QLCoordinator::previewItemUrl();
    setWindowTitle(QString::fromStdString(url.filename().string()));
    if (item) {
        QPointer<QuickLookPanel> self(this);
        loader.load(*item, 0, [self, current, token = generation](detail::DetailImage bitmap, double) {
            QImage loaded = bitmap ? toQImage(*bitmap) : QImage();
            ula::postQueued(qApp, [self, current, token, loaded] {
                if (self && *token == current) self->setImage(loaded);
            });
        });
    } else {
        setImage(QImage(QString::fromStdString(url.string())));
    }
    const QRect area = parentWidget() ? parentWidget()->window()->geometry()
                                      : QGuiApplication::primaryScreen()->availableGeometry();
    move(area.center() - rect().center());
    QWidget::show();
    raise();
    activateWindow();
}

void QuickLookPanel::setImage(const QImage& newImage) {
    image = newImage;
    if (image.isNull()) {
        picture->setPixmap({});
        return;
    }
    picture->setPixmap(QPixmap::fromImage(image).scaled(picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    Q_EMIT imageShown();
}

} // namespace trovix::ui::list
