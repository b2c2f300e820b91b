/*
 * Previews one item in a floating window with two pages, a picture and a mail text. toggle() hides
 * a visible panel or records the item's path and calls preview(), which empties both pages, starts
 * a load and shows the window before the result is there. Results arrive later and are matched
 * against a shared generation counter, so a slow load cannot overwrite a newer preview. Without an
 * item the panel shows a placeholder picture, which QLCoordinator draws once and keeps on disk.
 */
#include "Trovix/ui/list/QuickLookPanel.hpp"

#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/models/mail/MailDetailLoad.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"
#include "UlaViews/OutsideText.hpp"
#include "UlaViews/PanelKeys.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <cstdio>
#include <system_error>

namespace trovix::ui::list {

namespace fs = std::filesystem;

// Shared between the panel and QLCoordinator: toggle() sets it before preview(), which takes the
// window title from it. With no value, previewItemUrl() falls back to the placeholder.
std::optional<fs::path> quickLookPreviewUrl;

namespace {

constexpr int placeholderSize = 512;

// A QImage built on foreign memory does not own it; copy() gives it pixels of its own, so the
// bitmap may go away afterwards. Rows are packed at 4 bytes a pixel: a width of 100 means 400
// bytes a row.
QImage toQImage(const processing::Bitmap& bitmap) {
    return QImage(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, QImage::Format_RGBA8888).copy();
}

/// What the detail pane shows of a mail, as one text: the header lines, an
/// empty line, the text.
QString mailPreviewText(const models::mail::MailDetailLoad& load, const PimItem& mail) {
    using models::mail::MailDetailLoad;
    // A failed load gives its message as the whole text, without header lines, so the caller can
    // show either result the same way.
    switch (load.failure) {
    case MailDetailLoad::Failure::envelopeUnreadable:
        return QuickLookPanel::tr("Apple Mail database not readable.");
    case MailDetailLoad::Failure::noMetadata:
        return QuickLookPanel::tr("No metadata for ") + QString::fromStdString(mail.urlString());
    case MailDetailLoad::Failure::none:
        break;
    }
    QStringList lines;
    if (!load.sender.empty()) lines << QuickLookPanel::tr("From: ") + QString::fromStdString(load.sender);
    if (!load.recipient.empty()) lines << QuickLookPanel::tr("To: ") + QString::fromStdString(load.recipient);
    QStringList dateLine;
    // A mail without a received date shows the file's modification date, so the date line is
    // present in either case. Sender, recipient and mailbox are left out when empty.
    const auto received = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            load.dateReceived.value_or(mail.fileModifiedDate()).time_since_epoch())
            .count());
    const QLocale locale;
    dateLine << locale.toString(received.date(), QLocale::ShortFormat) + " " +
                    locale.toString(received.time(), QLocale::ShortFormat);
    if (!load.mailboxLabel.empty()) dateLine << QString::fromStdString(load.mailboxLabel);
    if (!dateLine.isEmpty()) lines << dateLine.join(QString::fromUtf8("  \u00B7  "));
    // Just a text found in the index is cut at the display limit, with the notice that it was;
    // other text is passed on whole.
    const std::string text =
        load.foundInIndex
            ? models::mail::truncatedForDisplay(
                  load.summary, models::mail::mailDisplayLimit,
                  QuickLookPanel::tr("[… truncated — the full text remains searchable]").toStdString())
            : load.summary;
    return lines.join('\n') + "\n\n" + QString::fromStdString(text);
}

} // namespace

fs::path QLCoordinator::placeholderUrl() { return ula::applicationSupportDirectory() / "quicklook_placeholder.png"; }

// Returns a path in every case, even when the icon is missing or the file cannot be written; an
// image read from it is then null and the picture stays empty. As the file is still absent, the
// next call tries again. The error codes keep file system failures from throwing.
fs::path QLCoordinator::previewItemUrl() {
    if (quickLookPreviewUrl) return *quickLookPreviewUrl;
    const fs::path url = placeholderUrl();
    std::error_code error;
    if (fs::exists(url, error)) return url;
    const QPixmap icon = ula::views::symbolPixmap("TrovixIcon", placeholderSize, Qt::black);
    if (icon.isNull()) {
        std::puts("Fehler: Bild konnte nicht geladen werden.");
        return url;
    }
    fs::create_directories(url.parent_path(), error);
    if (!icon.toImage().save(QString::fromStdString(url.string()), "PNG"))
        std::printf("Fehler beim Speichern des Bildes: %s\n", url.string().c_str());
    return url;
}

// The two pages are created without a parent; adding their layout to the panel's makes the panel
// their owner.
QuickLookPanel::QuickLookPanel(models::detail::DetailsImageLoaderAsync& loader, QWidget* parent)
    : QWidget(parent, Qt::Tool), loader(loader), picture(new QLabel), mailText(new ula::views::OutsideTextView) {
    setObjectName("QuickLookPanel");
    setWindowTitle(tr("Preview"));
    picture->setObjectName("quickLookPicture");
    picture->setAlignment(Qt::AlignCenter);
    picture->setMinimumSize(200, 200);
    mailText->setObjectName("quickLookMailText");
    mailText->setAccessibleName(tr("Mail text"));
    mailText->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    pages = new QStackedLayout;
    pages->addWidget(picture);
    pages->addWidget(mailText);
    layout->addLayout(pages);
    resize(640, 800);
    // It takes the focus as it opens: Escape and Space, the key that opened
    // it, close it there.
    ula::views::closeOnKeys(
        this, {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::Key_Space)}, [this] { hide(); }, false);
}

// Callbacks still under way hold the counter too; raising it makes their numbers stale from this
// moment on.
QuickLookPanel::~QuickLookPanel() { ++*generation; }

QImage QuickLookPanel::shownImage() const { return image; }

QString QuickLookPanel::shownText() const {
    return pages->currentWidget() == mailText ? mailText->outsideText() : QString();
}

void QuickLookPanel::toggle(const std::optional<PimItem>& item) {
    if (isVisible()) {
        hide();
        return;
    }
    quickLookPreviewUrl = item ? std::optional(item->url()) : std::nullopt;
    preview(item);
}

void QuickLookPanel::preview(const std::optional<PimItem>& item) {
    // Each preview takes its own number. If A takes 1 and B then takes 2, A's late result compares
    // 1 with 2 and is dropped. Emptying both pages next keeps the former item from showing while
    // the new one loads.
    const int current = ++*generation;
    setImage({});
    mailText->clear();
    if (item && item->type() == PimItemTypes::emailMessage) {
        previewMail(*item, current);
    } else {
        pages->setCurrentWidget(picture);
        const fs::path url = QLCoordinator::previewItemUrl();
        setWindowTitle(QString::fromStdString(url.filename().string()));
        if (item) {
            QPointer<QuickLookPanel> self(this);
            loader.load(*item, 0, [self, current, token = generation](models::detail::DetailImage bitmap, double) {
                QImage loaded = bitmap ? toQImage(*bitmap) : QImage();
                // Widgets belong to the main thread, so the callback converts the bitmap where it
                // runs and posts the rest. The checks are inside the posted call because the panel
                // may be gone, or show another item, by then.
                ula::viewmodels::postQueued(qApp, [self, current, token, loaded] {
                    if (self && *token == current) self->setImage(loaded);
                });
            });
        } else {
            setImage(QImage(QString::fromStdString(url.string())));
        }
    }
    const QRect area = parentWidget() ? parentWidget()->window()->geometry()
                                      : QGuiApplication::primaryScreen()->availableGeometry();
    // Centres the panel on the parent's window, or on the primary screen without a parent. For a
    // window of 1000 by 900 at 0,0 and a panel of 640 by 800, it moves to 180,50.
    move(area.center() - rect().center());
    QWidget::show();
    raise();
    // The closing keys need the focus, which showing and raising alone do not ensure.
    activateWindow();
}

// Shows the file name as the title at once and replaces it when the load brings a subject that is
// not empty.
void QuickLookPanel::previewMail(const PimItem& mail, int current) {
    pages->setCurrentWidget(mailText);
    setWindowTitle(QString::fromStdString(mail.fileName()));
    QPointer<QuickLookPanel> self(this);
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [id = mail.urlString(), root = trovix::mail::MailRootBookmark::shared().mailRoot()] {
            return models::mail::loadMailDetail(id, root);
        },
        [self, current, token = generation, mail](models::mail::MailDetailLoad load) {
            if (!self || *token != current) return;
            if (load.subject && !load.subject->empty()) self->setWindowTitle(QString::fromStdString(*load.subject));
            self->mailText->setOutsideText(mailPreviewText(load, mail));
            Q_EMIT self->textShown();
        });
}

// Keeps the unscaled image for shownImage() and shows a scaled copy: 1000 by 500 in a label of 600
// by 760 becomes 600 by 300. A null image, from a failed load or the reset in preview(), clears
// the label and sends no imageShown.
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
