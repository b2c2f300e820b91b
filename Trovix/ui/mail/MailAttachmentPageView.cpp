/*
 * Shows one attachment page as a picture with the search hits marked on it. loadPage() takes the
 * page from the navigator's cache or renders it on a background queue, and starts a second
 * background job for the marks when the rendered page comes without them. Each outcome is written
 * to phase_, page_ and locating, and showState() then turns these into the visible stack page,
 * caption and status. The canvas draws in fractions of the page, so bitmap and marks scale
 * together with the width. Callbacks hold a weak pointer to lifetime and drop their result once
 * the view is gone.
 */
#include "Trovix/ui/mail/MailAttachmentPageView.hpp"

#include "Trovix/state/GlobalStateViewModel.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace trovix::ui::mail {

using trovix::mail::MailAttachmentPage;

// The page image, as wide as the view allows, with the marks on it.
class MailPageCanvas : public QWidget {
public:
    // Both references are kept and read at paint time, so style and gs must outlive the canvas.
    MailPageCanvas(const style::PimStyle& style, const state::GlobalStateViewModel& gs) : style(style), gs(gs) {
        setObjectName("mailPageCanvas");
    }
    // Expects page.image to be set, since it is dereferenced unchecked. The name hides
    // QWidget::show() for callers that hold a MailPageCanvas pointer.
    void show(const MailAttachmentPage& page, std::optional<int> current) {
        const auto& bitmap = *page.image;
        // QImage built on a foreign buffer doesn't own it, so copy() makes the canvas independent
        // of the page it came from. Rows are taken as tightly packed, four bytes a pixel.
        image = QImage(bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, QImage::Format_RGBA8888)
                    .copy();
        // Marks not located yet become an empty list, which paints the plain page.
        marks = page.marks.value_or(trovix::mail::MailPageMarks{});
        currentMark = current;
        updateGeometry();
        update();
    }
    void setAvailableWidth(int width) {
        // Leaves 12 pixels of the viewport free and stays at 1 or more. A viewport of 600 gives a
        // page 588 wide, and an 800 by 1000 image is then 735 high.
        pageWidth = std::max(1, width - 12);
        setFixedSize(pageWidth, pageHeight());
        update();
    }
    // The top of the current mark's first rectangle, in canvas pixels.
    std::optional<int> currentMarkCentre() const {
        // The index comes from outside and the marks can still be empty while recognition runs, so
        // a missing, out-of-range or empty mark gives no position and the caller doesn't scroll.
        if (!currentMark || *currentMark < 0 || *currentMark >= static_cast<int>(marks.size()) ||
            marks[static_cast<std::size_t>(*currentMark)].empty())
            return std::nullopt;
        const auto& rect = marks[static_cast<std::size_t>(*currentMark)].front();
        // Half the rectangle's height is added, so the result is its middle: y 0.4 and height 0.1
        // on a page 1000 pixels high give 450.
        return static_cast<int>((rect.y + rect.height / 2) * pageHeight());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area(0, 0, pageWidth, pageHeight());
        painter.fillRect(area, Qt::white);
        if (!image.isNull()) painter.drawImage(area, image);
        const QColor tint = ula::views::toQColor(style.tint());
        for (std::size_t m = 0; m < marks.size(); ++m) {
            // A mark is current by its position in marks, counted from 0, so the caller's index
            // must follow the same order.
            const bool current = currentMark && *currentMark == static_cast<int>(m);
            QColor fill = ula::views::toQColor(
                style.markColor(current ? style::MarkColor::animatedOcrRectsColor : style::MarkColor::ocrRectsColor));
            // The current mark is more opaque than the others, 0.6 or 0.8 against 0.4. The
            // animation flag is read at each paint.
            fill.setAlphaF(current ? (gs.animateOcrRects() ? 0.8f : 0.6f) : 0.4f);
            for (const auto& rect : marks[m]) {
                // Rectangles are fractions of the page, widened by 3 pixels at the sides and 2
                // above and below. On a page 588 wide, x 0.5 and width 0.1 give a left edge of 291
                // and a width of 64.8.
                QRectF box(rect.x * pageWidth - 3, rect.y * pageHeight() - 2, rect.width * pageWidth + 6,
                           rect.height * pageHeight() + 4);
                // Moves the box without changing its size: a mark at x 0 would start at -3 and is
                // shifted right to 0 instead of being cut off.
                box.moveTopLeft(QPointF(std::max(box.left(), 0.0), std::max(box.top(), 0.0)));
                QPainterPath path;
                path.addRoundedRect(box, 2, 2);
                painter.fillPath(path, fill);
                if (current) {
                    painter.setPen(QPen(tint, 2.5));
                    painter.drawRoundedRect(box, 3, 3);
                }
            }
        }
    }

private:
    int pageHeight() const {
        // A null image has width and height 0; both clamps together then give a height of 1 and no
        // division by zero. The product is computed in double, so it can't overflow int.
        const int width = std::max(1, image.width());
        return std::max(1, static_cast<int>(static_cast<double>(pageWidth) * image.height() / width));
    }

    const style::PimStyle& style;
    const state::GlobalStateViewModel& gs;
    QImage image;
    trovix::mail::MailPageMarks marks;
    std::optional<int> currentMark;
    int pageWidth = 1;
};

namespace {

// Keeps the canvas as wide as the scroll area's viewport.
class MailPageScroll : public QScrollArea {
public:
    explicit MailPageScroll(MailPageCanvas* canvas) : canvas(canvas) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The canvas takes the viewport's width and not the scroll area's, so a vertical scroll
        // bar doesn't cover the page.
        QScrollArea::resizeEvent(event);
        canvas->setAvailableWidth(viewport()->width());
    }

private:
    MailPageCanvas* canvas;
};

} // namespace

// Builds the three stack pages, shows the loading one and then starts the load. With a cached page
// or no page target the final phase is reached in here, so changed() has fired before a caller can
// connect; such a caller reads phase() instead.
MailAttachmentPageView::MailAttachmentPageView(const style::PimStyle& style, models::mail::MailHitNavigator& navigator,
                                               state::GlobalStateViewModel& gs, std::string externalId,
                                               trovix::mail::MailHitSection section, std::optional<int> currentMark,
                                               QWidget* parent)
    : QWidget(parent), style(style), navigator(navigator), gs(gs), externalId(std::move(externalId)),
      section(std::move(section)), currentMark(currentMark), lifetime(std::make_shared<MailAttachmentPageView*>(this)) {
    setObjectName("mailAttachmentPage");
    stack = new QStackedLayout(this);
    const QColor secondary = ula::views::toQColor(style.secondary());

    loadingPage = new QWidget;
    auto* loadingColumn = new QVBoxLayout(loadingPage);
    auto* progress = new QProgressBar;
    // An empty range makes the bar a busy indicator without a percentage.
    progress->setRange(0, 0);
    progress->setMaximumWidth(120);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(progress, 0, Qt::AlignHCenter);
    loadingColumn->addStretch(1);

    readyPage = new QWidget;
    auto* readyColumn = new QVBoxLayout(readyPage);
    readyColumn->setContentsMargins(0, 0, 0, 0);
    readyColumn->setSpacing(6);
    canvas = new MailPageCanvas(style, gs);
    scroll = new MailPageScroll(canvas);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(canvas);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    readyColumn->addWidget(scroll, 1);
    auto* captionRow = new QHBoxLayout;
    status = new QLabel;
    status->setObjectName("mailPageStatus");
    caption = new QLabel;
    caption->setObjectName("mailPageCaption");
    for (auto* label : {status, caption}) {
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
        label->setStyleSheet(QString("color: %1").arg(secondary.name(QColor::HexArgb)));
    }
    captionRow->addWidget(status);
    captionRow->addStretch(1);
    captionRow->addWidget(caption);
    readyColumn->addLayout(captionRow);

    missingPage = new QWidget;
    missingPage->setObjectName("mailPageMissing");
    auto* missingColumn = new QVBoxLayout(missingPage);
    auto* missingRow = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(ula::views::symbolIcon("arrow.down.circle.dotted", secondary).pixmap(16, 16));
    auto* notice = new QLabel(
        tr("This attachment is not on this computer yet: Apple Mail had not downloaded it when its Mail folder was "
           "copied."));
    notice->setWordWrap(true);
    notice->setStyleSheet(QString("color: %1").arg(secondary.name(QColor::HexArgb)));
    missingRow->addWidget(icon, 0, Qt::AlignTop);
    missingRow->addWidget(notice, 1);
    missingColumn->addLayout(missingRow);
    missingColumn->addStretch(1);

    for (auto* page : {loadingPage, readyPage, missingPage}) stack->addWidget(page);
    showState();
    loadPage();
}

// Destroying the view releases lifetime, the lasting strong pointer, after which lock() in a
// pending callback gives null.
MailAttachmentPageView::~MailAttachmentPageView() = default;

QString MailAttachmentPageView::pageCaption(const trovix::mail::MailHitSection& section, int pageNumber,
                                            int pageCount) {
    const QLocale locale;
    QString text = tr("Page %1 of %2").arg(locale.toString(pageNumber), locale.toString(pageCount));
    // The name goes in front for a named attachment but not for the mail body: "report.pdf · Page
    // 2 of 5" against "Page 2 of 5".
    if (!section.origin.body && section.origin.name)
        text = QString::fromStdString(*section.origin.name) + QString::fromUtf8(" \u00B7 ") + text;
    return text;
}

void MailAttachmentPageView::loadPage() {
    // A section without a page target ends as unreadable and starts no job.
    const auto target = section.pageTarget();
    if (!target) {
        phase_ = Phase::unreadable;
        showState();
        return;
    }
    const auto key = navigator.pageKey(target->partId, target->page);
    if (auto cached = navigator.cachedPage(key)) {
        page_ = std::move(cached);
        phase_ = Phase::ready;
        showState();
        return;
    }
    phase_ = Phase::loading;
    showState();
    std::weak_ptr<MailAttachmentPageView*> alive = lifetime;
    // Search terms and mode are copied before the job is queued, so the background work doesn't
    // touch the navigator and both jobs use the same query.
    const auto terms = navigator.terms();
    const bool substring = navigator.model().usesSubstringFallback;
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [id = externalId, target = *target, terms, substring] {
            return trovix::mail::renderMailAttachmentPage(id, target, terms, substring);
        },
        [alive, key, terms, substring](trovix::mail::MailRenderedPage rendered) {
            const auto self = alive.lock();
            if (!self) return;
            auto* view = *self;
            view->page_ = rendered.page;
            // Any render phase other than ready or notDownloaded counts as unreadable.
            view->phase_ = rendered.phase == trovix::mail::MailPagePhase::ready           ? Phase::ready
                           : rendered.phase == trovix::mail::MailPagePhase::notDownloaded ? Phase::notDownloaded
                                                                                        : Phase::unreadable;
            if (!rendered.page) {
                view->showState();
                return;
            }
            // Marks that are present, even as an empty list, mean the search on the page is
            // finished, so the page can be cached as it is.
            if (rendered.page->marks) {
                view->navigator.storePage(key, *rendered.page);
                view->showState();
                return;
            }
            // Set before showState(), so the page appears at once with the locating text while
            // recognition runs.
            view->locating = true;
            view->showState();
            ula::runOnBackgroundQueue(
                ula::QualityOfService::userInitiated, 0, true,
                [page = *rendered.page, terms, substring] {
                    return MailAttachmentPage::ocrMarks(page.image, page.ocrImage, terms, substring);
                },
                [alive, key](std::optional<trovix::mail::MailPageMarks> marks) {
                    const auto self = alive.lock();
                    if (!self) return;
                    auto* view = *self;
                    view->locating = false;
                    if (view->page_) {
                        // A recognition without result is stored as an empty list, which
                        // showState() reports as a hit that could not be marked. The cache below
                        // is filled only when there was a result.
                        view->page_->marks = marks.value_or(trovix::mail::MailPageMarks{});
                        // Dropped before the page is cached, as the recognition input is no longer
                        // needed.
                        view->page_->ocrImage.reset();
                        if (marks) view->navigator.storePage(key, *view->page_);
                    }
                    view->showState();
                });
        });
}

// Must run after each change of phase_, page_ or locating, because nothing else updates the
// widgets. It emits changed() on each call, whether or not something differs.
void MailAttachmentPageView::showState() {
    switch (phase_) {
    case Phase::loading:
        stack->setCurrentWidget(loadingPage);
        break;
    case Phase::ready:
        stack->setCurrentWidget(readyPage);
        if (page_) {
            // The image has to be set before the width, since the canvas height is derived from
            // the image's proportions.
            canvas->show(*page_, currentMark);
            canvas->setAvailableWidth(scroll->viewport()->width());
            caption->setText(pageCaption(section, page_->pageNumber, page_->pageCount));
            // Tested first because the marks are also absent while recognition runs, which would
            // otherwise read as a failure.
            if (locating)
                status->setText(tr("Locating the hit…"));
            else if (!page_->marks || page_->marks->empty())
                status->setText(tr("The hit could not be marked on this page."));
            else
                status->clear();
            // Waits for the next turn of the event loop, when the scroll bar's range fits the new
            // canvas size. A centre of 450 in a viewport 400 high scrolls to 250; the scroll bar
            // clamps values outside its range. Passing this as context cancels the call if the
            // view is deleted first.
            QTimer::singleShot(0, this, [this] {
                if (const auto centre = canvas->currentMarkCentre())
                    scroll->verticalScrollBar()->setValue(*centre - scroll->viewport()->height() / 2);
            });
        }
        break;
    case Phase::notDownloaded:
    case Phase::unreadable:
        stack->setCurrentWidget(missingPage);
        break;
    }
    Q_EMIT changed();
}

} // namespace trovix::ui::mail
