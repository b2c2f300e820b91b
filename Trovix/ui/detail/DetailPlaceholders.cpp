/*
 * Draws the placeholders that stand in for a document's page, all in one frame: a centred column
 * of symbol and texts with buttons below. The views here call followItem() at the end of their
 * constructors, which draws once and again after each change of the item. A render() starts with
 * clear(), which replaces the content widget, and the add helpers then fill the new one, so they
 * must not be called before it. DetailsNotProcessedYetView can also start a cloud retry on its own
 * thread and poll the registry for the outcome.
 */
#include "Trovix/ui/detail/DetailPlaceholders.hpp"

#include "Platform/Executor.hpp"
#include "Platform/Scheduler.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DocumentHelpers.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/chrome/PimButton.hpp"
#include "Trovix/ui/chrome/PimViewModifiers.hpp"
#include "Trovix/ui/detail/DetailRules.hpp"
#include "Trovix/ui/detail/OpenWithMenu.hpp"
#include "Trovix/ui/detail/internal/Texts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/ContextMenu.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QContextMenuEvent>
#include <QImageReader>
#include <QLabel>
#include <QMenu>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace trovix::ui::detail {
using internal::text;

namespace {

constexpr int headlinePixels = 15;
constexpr int subheadlinePixels = 13;
// The content has this fixed width, so long file names and messages wrap inside it.
constexpr int messageWidth = 400;

} // namespace

// --- PlaceholderView --------------------------------------------------------------

PlaceholderView::PlaceholderView(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                                 QWidget* parent)
    : QWidget(parent), style(style), details(details) {
    // The two stretches centre whatever lies between them; clear() inserts the content at index 1,
    // which is that place.
    outer = new QVBoxLayout(this);
    outer->addStretch(1);
    outer->addStretch(1);
    // The symbols are drawn in the secondary colour of the look they were made in.
    connect(&style, &ula::viewmodels::UlaStyle::colorChanged, this, [this](ula::viewmodels::StyleColor which) {
        if (which == ula::viewmodels::StyleColor::secondary) render();
    });
}

// To be called from the subclass's constructor, since render() would not reach the override from
// the base constructor. The pane keeps a placeholder while item and kind stay the same, so this
// connection is what redraws it when only the processing state changes.
void PlaceholderView::followItem() {
    connect(&details, &models::detail::DetailsViewModel::itemChanged, this, &PlaceholderView::render, Qt::QueuedConnection);
    render();
}

// Searches all descendants for the exact title and returns the first match, or null. Content
// replaced by clear() has no parent any more, so its buttons are not found.
QPushButton* PlaceholderView::button(const QString& title) const {
    for (auto* candidate : findChildren<QPushButton*>())
        if (candidate->text() == title) return candidate;
    return nullptr;
}

void PlaceholderView::clear() {
    // The old content may hold the button whose click got us here: it goes
    // once that click is over.
    if (content) {
        outer->removeWidget(content);
        content->hide();
        content->setParent(nullptr);
        content->deleteLater();
    }
    content = new QWidget(this);
    content->setFixedWidth(messageWidth);
    outer->insertWidget(1, content, 0, Qt::AlignHCenter);
    content->show();
    // Texts and buttons have separate layouts, which keeps the buttons at the bottom whatever the
    // order of the add calls.
    auto* layout = new QVBoxLayout(content);
    column = new QVBoxLayout;
    column->setSpacing(10);
    buttons = new QVBoxLayout;
    layout->addLayout(column);
    layout->addLayout(buttons);
}

QLabel* PlaceholderView::addSymbol(const char* name, int size) {
    auto* symbol = new QLabel(content);
    symbol->setObjectName(QStringLiteral("symbol"));
    // The pixmap does not tell which symbol it shows, so the name is kept on the label as a
    // property.
    symbol->setProperty("symbolName", QString::fromUtf8(name));
    symbol->setPixmap(
        ula::views::symbolPixmap(name, size, ula::views::toQColor(style.secondary()), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    return symbol;
}

QLabel* PlaceholderView::addFileName(bool selectable) {
    const auto& item = details.item();
    // Without an item the label is still added, with empty text.
    auto* name = new QLabel(item ? QString::fromStdString(item->fileName()) : QString(), content);
    name->setObjectName(QStringLiteral("fileName"));
    QFont font = name->font();
    font.setPixelSize(headlinePixels);
    font.setBold(true);
    name->setFont(font);
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignCenter);
    if (selectable) name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    applyPimSecondary(name, style);
    column->addWidget(name);
    return name;
}

QLabel* PlaceholderView::addMessage(const QString& message, const char* objectName) {
    auto* label = new QLabel(message, content);
    label->setObjectName(QString::fromUtf8(objectName));
    QFont font = label->font();
    font.setPixelSize(subheadlinePixels);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    applyPimSecondary(label, style);
    column->addWidget(label);
    return label;
}

QPushButton* PlaceholderView::addButton(const QString& title, std::function<void()> action) {
    auto* pimButton = new PimButton(style, title, std::nullopt, std::move(action), content);
    buttons->addWidget(pimButton, 0, Qt::AlignHCenter);
    return pimButton;
}

void PlaceholderView::addQuickLookButton(state::GlobalStateViewModel& gs) {
    // Captures the state model by reference, so it has to outlive the button. Each click raises
    // the counter by one.
    addButton(QStringLiteral("QuickLook"), [&gs] { gs.setQuickLookTrigger(gs.quickLookTrigger() + 1); });
}

void PlaceholderView::addShowInFinderButton() {
    addButton(ula::views::showInFileManagerText(), [this] {
        // The item is looked up at the click and not when the button is made; without one the
        // click does nothing.
        if (const auto& item = details.item()) ula::revealInFinder(item->url());
    });
}

void PlaceholderView::contextMenuEvent(QContextMenuEvent* event) {
    // There may be no menu for the item, and then the event opens nothing.
    if (auto menu = openWithViewMenu(details.item(), this))
        ula::views::execContextMenu(std::move(menu), event->globalPos());
}

// --- DetailsNoPreviewView -------------------------------------------------------------

DetailsNoPreviewView::DetailsNoPreviewView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                           models::detail::DetailsViewModel& details, QWidget* parent)
    : PlaceholderView(style, details, parent), gs(gs) {
    setObjectName(QStringLiteral("DetailsNoPreviewView"));
    followItem();
}

void DetailsNoPreviewView::render() {
    clear();
    addSymbol("doc.richtext", 120);
    addFileName(true);
    addMessage(text("No Preview available."));
    addQuickLookButton(gs);
    addShowInFinderButton();
}

// --- DetailsPdfLockedView --------------------------------------------------------------

DetailsPdfLockedView::DetailsPdfLockedView(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                                           QWidget* parent)
    : PlaceholderView(style, details, parent) {
    setObjectName(QStringLiteral("DetailsPdfLockedView"));
    followItem();
}

void DetailsPdfLockedView::render() {
    clear();
    const auto& item = details.item();
    // Two cases share this view. Just the state notSupported gets the text about the file type;
    // any other state, and no item at all, is shown as a locked PDF.
    if (item && item->processingState() == PimItemProcessingStates::notSupported) {
        addSymbol("xmark.octagon", 80);
        addFileName(true);
        addMessage(text("This file type is not supported yet."));
    } else {
        addSymbol("lock", 120);
        addFileName(true);
        addMessage(text("The pdf file is encrypted/locked with a password."));
    }
    addShowInFinderButton();
}

// --- DetailsTryCloudService -------------------------------------------------------------

DetailsTryCloudService::DetailsTryCloudService(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                                               ConsentPresenter presenter, QWidget* parent)
    : PlaceholderView(style, details, parent), presenter(std::move(presenter)) {
    setObjectName(QStringLiteral("DetailsTryCloudService"));
    followItem();
}

void DetailsTryCloudService::render() {
    clear();
    addSymbol("cloud", 120);
    addFileName(false);
    addMessage(text("This Office file is not searchable yet. Trovix cannot read Office files by itself; that needs "
                    "the conversion on our server, which is turned off."));
    const QString title = text("Turn on conversion \u2026");
    // The button does not exist yet when its action is built, so the action finds it by title at
    // the click and hands it to the presenter.
    QPushButton* offer = addButton(title, [this, title] {
        if (presenter) presenter(button(title));
    });
    // Without a presenter the offer stays visible but disabled. DetailPanelView builds the view
    // anew once it is given one.
    offer->setEnabled(static_cast<bool>(presenter));
}

// --- DetailsNotProcessedYetView -------------------------------------------------------------

DetailsNotProcessedYetView::DetailsNotProcessedYetView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                                                       models::detail::DetailsViewModel& details,
                                                       indexing::CoreManagerData& registry, QWidget* parent)
    : PlaceholderView(style, details, parent), gs(gs), registry(registry),
      lifetime(std::make_shared<DetailsNotProcessedYetView*>(this)) {
    setObjectName(QStringLiteral("DetailsNotProcessedYetView"));
    followItem();
}

DetailsNotProcessedYetView::~DetailsNotProcessedYetView() {
    // Cancels a poll that is still waiting. One already under way holds just a weak pointer to
    // `lifetime` and finds it empty on the main thread.
    if (pollTimer) platform::Scheduler::shared().cancel(*pollTimer);
    lifetime.reset();
}

void DetailsNotProcessedYetView::render() {
    clear();
    const auto& item = details.item();
    // The size callback returns nothing when the image header yields no valid size. The setting
    // for small images counts as on if it was never stored.
    const bool unreadable =
        item && isUnreadablePicture(*item, platform::SettingsStore::standard().boolValue(SettingsKeys::ignoreSmallImagesKey, true), [&item] {
            // The header alone: a few bytes, whatever the file holds.
            const QSize size = QImageReader(QString::fromStdString(item->url().string())).size();
            return size.isValid() ? std::optional(size) : std::nullopt;
        });
    const NotProcessedLayout layout = notProcessedLayoutFor(item, unreadable);
    if (layout.failure) {
        addSymbol(layout.icon, 80);
        addFileName(true);
        addMessage(text(layout.message));
    } else {
        QLabel* symbol = addSymbol(layout.icon, 120);
        // The waiting symbol pulses between full opacity and 0.3, 1 s each way.
        auto* pulse = new QVariantAnimation(symbol);
        // Start and end value are equal, so the endless loop has no jump. The animation is a child
        // of the symbol and ends with it when clear() lets the old content go.
        pulse->setDuration(2000);
        pulse->setStartValue(1.0);
        pulse->setKeyValueAt(0.5, 0.3);
        pulse->setEndValue(1.0);
        pulse->setEasingCurve(QEasingCurve::InOutSine);
        pulse->setLoopCount(-1);
        // The lambda outlives `layout`, so it captures the pointer and not the local struct.
        const char* icon = layout.icon;
        connect(pulse, &QVariantAnimation::valueChanged, symbol, [this, symbol, icon](const QVariant& opacity) {
            QColor color = ula::views::toQColor(style.secondary());
            // Scales the colour's own alpha instead of replacing it: an alpha of 0.5 goes down to
            // 0.15 at the low point of 0.3.
            color.setAlphaF(color.alphaF() * opacity.toFloat());
            symbol->setPixmap(ula::views::symbolPixmap(icon, 120, color, devicePixelRatioF()));
        });
        pulse->start();
        addFileName(false);
        addMessage(text(layout.message));
        addMessage(text("File previews and search results will be available as soon as the processing is complete."),
                   "note");
    }
    // The button is withheld while a retry runs, so a second one cannot be started beside it.
    if (item && indexing::isCloudFailure(item->processingState()) && !retrying)
        addButton(text("Retry Cloud Processing"), [this] { retryCloudProcessing(); });
    addQuickLookButton(gs);
    addShowInFinderButton();
}

// Marks the item as being processed in the cloud, starts the work on a detached thread and leaves
// it to the polls to find the outcome. The thread holds the registry through a shared pointer and
// has its own copy of the item, so it can finish after this view is gone.
void DetailsNotProcessedYetView::retryCloudProcessing() {
    const auto& shown = details.item();
    if (!shown) return;
    // Built in full before the model is changed, since `shown` may refer to the model's own item.
    // It keeps the id, path and hashes and takes the state cloudProcessing.
    const PimItem copy(shown->id(), shown->urlString(), shown->fileName(), shown->combinedHash(), shown->contentHash(),
                       shown->totalPageCount(), shown->fileModifiedDate(), shown->fileCreatedDate(),
                       shown->fileContentCreatedDate(), PimItemTypes::file, shown->searchResultType(),
                       PimItemProcessingStates::cloudProcessing, shown->rootFolderUrl(), std::nullopt,
                       shown->indexedDate());
    // Set before render(), which reads it to leave out the retry button. The direct render() shows
    // this at once, while the one connected to the item is queued.
    retrying = true;
    details.setItemOld(copy);
    details.setItem(copy);
    render();
    // Processing may upload the file and wait for the service: off the main thread.
    std::thread([owner = registry.shared_from_this(), copy] { owner->processNow(copy); }).detach();
    schedulePoll(copy, retryPolls);
}

// Starts a single timer that asks the registry once and, if the work is still open, calls this
// method again with one poll less. With `pollsLeft` at 3 the registry is read at most three times
// before the retry ends. The timer's task keeps the registry alive but not the view.
void DetailsNotProcessedYetView::schedulePoll(PimItem watched, int pollsLeft) {
    std::weak_ptr<DetailsNotProcessedYetView*> weak = lifetime;
    const auto delay = std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(retryPollSeconds));
    pollTimer = platform::Scheduler::shared().after(
        delay, [weak, owner = registry.shared_from_this(), watched, pollsLeft] {
            // Just the lookup happens in the timer's task; the result is posted to the main
            // executor, because widgets and models are touched on the main thread.
            std::optional<PimItem> stored = owner->currentItem(watched);
            platform::mainExecutor().post([weak, stored, watched, pollsLeft] {
                const auto view = weak.lock();
                if (!view) return;
                DetailsNotProcessedYetView& self = **view;
                // The timer has fired and there is nothing left to cancel. This must come before
                // schedulePoll() below, which stores the next timer in the same field.
                self.pollTimer.reset();
                // An item the registry does not know gives an empty state, which equals none of
                // the three final ones, so `stored` is not dereferenced below.
                const auto state = stored ? std::optional(stored->processingState()) : std::nullopt;
                if (state == PimItemProcessingStates::complete || state == PimItemProcessingStates::cloudFailed ||
                    state == PimItemProcessingStates::cloudRejected) {
                    self.details.setItemOld(*stored);
                    self.details.setItem(*stored);
                    // Just a completed item has its details loaded, from page index 0; the failed
                    // states end with the redraw that offers the retry again.
                    if (state == PimItemProcessingStates::complete) self.details.loadDetails(*stored, 0, std::nullopt);
                    self.endRetry();
                } else if (pollsLeft > 1) {
                    self.schedulePoll(watched, pollsLeft - 1);
                } else {
                    // The polls are used up. This ends the watching alone; the processing thread
                    // is not stopped.
                    self.endRetry();
                }
            });
        });
}

// The flag has to fall before render(), or the retry button would stay hidden after a failure.
void DetailsNotProcessedYetView::endRetry() {
    retrying = false;
    render();
}

} // namespace trovix::ui::detail
