/*
 * Puts the feedback form into a sheet or a plain scroll area and connects it to its surroundings.
 * The form knows neither container: it gets callbacks for scrolling to a widget, for the visible
 * area and for opening links. In return, each container tells it when scrolling may have changed
 * which reply cards are visible and when the window's activity changed. Tracking of the window
 * starts when the container is shown.
 */
#include "OrvFeedbackKitUI/FeedbackSheet.hpp"

#include "OrvFeedbackKitUI/FeedbackAttention.hpp"
#include "OrvFeedbackKitUI/FeedbackViews.hpp"
#include "OrvFeedbackKitUI/FeedbackWindowActivity.hpp"
#include "OrvUI/OrvComponents.hpp"

#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace orv::ui {

namespace {

/// The visible area of a scroll area on screen.
std::optional<FeedbackRect> feedbackSheetViewport(const QScrollArea* scroll) {
    // The result is in global screen coordinates, so card rectangles compared with it must be
    // mapped to the screen as well.
    const QWidget* viewport = scroll->viewport();
    if (!viewport->isVisible()) return std::nullopt;
    const QPoint origin = viewport->mapToGlobal(QPoint(0, 0));
    return FeedbackRect{double(origin.x()), double(origin.y()), double(viewport->width()), double(viewport->height())};
}

// Centres the child. One at 900 with height 100 in a viewport 400 high gives 900 + 50 - 200 = 750;
// the scroll bar itself limits values beyond its end. mapTo() needs a real ancestor, hence the
// check first.
void feedbackSheetScrollTo(QScrollArea* scroll, QWidget* child) {
    if (!child || !scroll->widget() || !scroll->widget()->isAncestorOf(child)) return;
    const QPoint top = child->mapTo(scroll->widget(), QPoint(0, 0));
    scroll->verticalScrollBar()->setValue(
        std::max(0, top.y() + child->height() / 2 - scroll->viewport()->height() / 2));
}

} // namespace

QString FeedbackSheet::title() {
    return feedbackText("Feedback & Support");
}

QString FeedbackSheet::title(std::int64_t count) {
    return count > 0 ? QString::fromStdString(feedbackPageTitle(count)) : title();
}

FeedbackSheet::FeedbackSheet(std::shared_ptr<FeedbackStore> storeIn, std::function<void()> dismissIn,
                             std::function<void(const std::string&)> openURL, QWidget* parent)
    : QWidget(parent), store(std::move(storeIn)), dismiss(std::move(dismissIn)) {
    setObjectName("FeedbackSheet");
    activity = new FeedbackWindowActivity(this);
    FeedbackFormContent::Host host;
    // Both callbacks read frame when they run, not here: the frame wraps the content and is
    // therefore created after it. They must not be called before frame is assigned below.
    host.scrollTo = [this](QWidget* child) { feedbackSheetScrollTo(frame->scrollArea(), child); };
    host.viewport = [this] { return feedbackSheetViewport(frame->scrollArea()); };
    host.openURL = std::move(openURL);
    content = new FeedbackFormContent(store, false, std::move(host));
    frame = new OrvSheetFrame(title(), feedbackText("Tell us what works, what is missing or what gets in the way."),
                              content, this);
    auto* close = new OrvButton(OrvStrings::close(), OrvButtonStyle::secondary, frame);
    close->setObjectName("feedback-close");
    // The local button pointer has the same name, so this-> is needed to reach the method.
    connect(close, &QPushButton::clicked, this, [this] { this->close(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape works whichever widget of the window has the focus.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { this->close(); });
    frame->actions()->addWidget(close);
    frame->actions()->addWidget(new FeedbackSendButton(store, frame));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    setMinimumSize(frame->minimumSize());
    // Scrolling moves cards in or out of view without changing them, so their visibility has to be
    // evaluated again. With content as the context object, the connection ends when the form is
    // destroyed.
    connect(frame->scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, content,
            [this] { content->evaluateReplyCards(); });
    connect(activity, &FeedbackWindowActivity::isActiveChanged, content,
            [this] { content->setWindowIsActive(activity->isActive()); });
}

void FeedbackSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Done at show time because window() can still change while the sheet is being placed in its
    // host.
    activity->track(window());
}

// Hides QWidget::close() and does not close the widget itself; taking the sheet off the screen is
// left to dismiss, which runs last.
void FeedbackSheet::close() {
    // Written now, so a quit or crash right after the sheet closed loses nothing.
    store->saveDraftNow();
    if (dismiss) dismiss();
}

FeedbackView::FeedbackView(std::shared_ptr<FeedbackStore> store, std::function<void(const std::string&)> openURL,
                           QWidget* parent)
    : QScrollArea(parent) {
    setObjectName("FeedbackView");
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    activity = new FeedbackWindowActivity(this);
    FeedbackFormContent::Host host;
    host.scrollTo = [this](QWidget* child) { feedbackSheetScrollTo(this, child); };
    host.viewport = [this] { return feedbackSheetViewport(this); };
    host.openURL = std::move(openURL);
    auto* inset = new QWidget;
    auto* layout = new QVBoxLayout(inset);
    layout->setContentsMargins(24, 24, 24, 24);
    content = new FeedbackFormContent(std::move(store), true, std::move(host), inset);
    layout->addWidget(content);
    // Takes up the spare height, so a short form stays at the top instead of being stretched.
    layout->addStretch(1);
    setWidget(inset);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, content, [this] { content->evaluateReplyCards(); });
    connect(activity, &FeedbackWindowActivity::isActiveChanged, content,
            [this] { content->setWindowIsActive(activity->isActive()); });
}

void FeedbackView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    activity->track(window());
}

} // namespace orv::ui
