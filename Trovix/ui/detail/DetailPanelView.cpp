/*
 * Keeps one child widget in the detail pane in step with the detail model, the interface state and
 * the cloud switch. Changes to these lead to updateContent(), partly after a check that a rebuild
 * is needed; it asks detailContentFor() for the kind, retires the old widget and puts in what
 * buildContent() makes. `shown` and `shownItem` record what the current widget was built for, and
 * the next change is compared with them. Separately, an event filter on the application turns the
 * space bar into Quick Look requests.
 */
#include "Trovix/ui/detail/DetailPanelView.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/detail/DocumentView.hpp"
#include "Trovix/ui/detail/internal/Texts.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViews/OpenWithView.hpp"
#include "UlaViews/TextInput.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace trovix::ui::detail {
using internal::text;

namespace {

/// The pane without a document: the document symbol alone, its sentence as
/// hover help.
class EmptyStateView : public PlaceholderView {
public:
    EmptyStateView(const style::PimStyle& style, models::detail::DetailsViewModel& details, QWidget* parent)
        : PlaceholderView(style, details, parent) {
        setObjectName(QStringLiteral("EmptyStateView"));
        // Called here and not in the base constructor, where a virtual call would not reach this
        // override. The symbol does not depend on the item, so followItem() is not needed.
        render();
    }

protected:
    void render() override {
        clear();
        addSymbol("doc.plaintext", 80)->setToolTip(text("Selected documents will be shown here."));
    }
};

/// A folder: its path, and buttons to list its content or show it in the file manager.
class FolderView : public PlaceholderView {
public:
    FolderView(const style::PimStyle& style, models::detail::DetailsViewModel& details, state::GlobalStateViewModel& gs,
               PimItem folder, QWidget* parent)
        : PlaceholderView(style, details, parent), gs(gs), folder(std::move(folder)) {
        setObjectName(QStringLiteral("FolderView"));
        render();
    }

protected:
    void render() override {
        clear();
        addSymbol("folder", 80);
        QLabel* path = addMessage(QString::fromStdString(folder.urlString()), "folderPath");
        QFont font = path->font();
        font.setBold(true);
        path->setFont(font);
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        addButton(text("Show Folder Content"), [this] { gs.loadFolderContent(folder, true); });
        addButton(ula::views::showInFileManagerText(), [this] { ula::revealInFinder(folder.url()); });
    }

private:
    state::GlobalStateViewModel& gs;
    // The view's own copy: both buttons act on the folder it was built for, even if the model has
    // moved on.
    const PimItem folder;
};

} // namespace

DetailPanelView::DetailPanelView(state::GlobalStateViewModel& gs, models::detail::DetailsViewModel& details,
                                 models::detail::TranscriptSearchResultsViewModel& transcript,
                                 indexing::CoreManagerData& registry, const style::PimStyle& style,
                                 platform::SettingsStore& settings, QWidget* parent)
    : QWidget(parent), gs(gs), details(details), transcript(transcript), registry(registry), style(style),
      settings(settings), lastUIState(gs.userinterfaceState()), lifetime(std::make_shared<DetailPanelView*>(this)) {
    setObjectName(QStringLiteral("DetailPanelView"));
    setMinimumWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // Queued, so the slot runs from the event loop and reads the model as it is by then. When
    // several changes arrive together, the first call rebuilds and the others find nothing
    // different.
    connect(&details, &models::detail::DetailsViewModel::itemChanged, this, &DetailPanelView::itemChanged, Qt::QueuedConnection);
    connect(&gs, &state::GlobalStateViewModel::userinterfaceStateChanged, this, &DetailPanelView::interfaceStateChanged,
            Qt::QueuedConnection);
    // The listener just posts to the main executor, and the task may run after the pane is gone.
    // It therefore holds a weak pointer, which locks as long as the destructor has not reset
    // `lifetime`.
    std::weak_ptr<DetailPanelView*> weak = lifetime;
    cloudListener = settings.addListener(SettingsKeys::useCloudServiceKey, [weak](const std::string&) {
        platform::mainExecutor().post([weak] {
            if (const auto panel = weak.lock()) (*panel)->updateContent();
        });
    });
    qApp->installEventFilter(this);
    updateContent();
}

// The current content is a child and goes with the QWidget base. Retired views have lost their
// parent and must be deleted here; a QPointer whose widget is already gone yields null, which
// delete ignores.
DetailPanelView::~DetailPanelView() {
    // Views that read the models must not outlive them.
    for (const auto& old : retired) delete old.data();
    qApp->removeEventFilter(this);
    settings.removeListener(cloudListener);
    lifetime.reset();
}

// The cloud offer takes a copy of the presenter when it is built, so one already on screen has to
// be rebuilt to get the new one.
void DetailPanelView::setConsentPresenter(DetailsTryCloudService::ConsentPresenter presenter) {
    consentPresenter = std::move(presenter);
    if (shown == DetailContent::tryCloudService) updateContent();
}

// A mail shown before the factory was set has the empty state in its place; the rebuild swaps in
// the real view.
void DetailPanelView::setMailViewFactory(MailViewFactory factory) {
    mailViewFactory = std::move(factory);
    if (shown == DetailContent::mail) updateContent();
}

// Null when there is no content or it is of another kind.
DocumentView* DetailPanelView::documentView() const { return qobject_cast<DocumentView*>(content.data()); }

void DetailPanelView::itemChanged() {
    // Another document, or the shown one now needs another kind of view.
    const auto& item = details.item();
    const DetailContent kind =
        detailContentFor(item, gs.userinterfaceState(), OfficeConversionConsent::isCloudConversionAllowed(settings));
    if (kind != shown || models::detail::isDifferentItem(item, shownItem)) updateContent();
}

// Just crossing the border of the rules view counts: from rules to search the two comparisons
// differ and the pane is rebuilt, from folder to search both are false and the view stays.
void DetailPanelView::interfaceStateChanged() {
    const auto old = lastUIState;
    lastUIState = gs.userinterfaceState();
    if ((old == models::search::UserinterfaceStates::rules) != (lastUIState == models::search::UserinterfaceStates::rules))
        updateContent();
}

void DetailPanelView::updateContent() {
    // Not deleted at once: the update may come from within the old content.
    if (content) {
        content->hide();
        content->setParent(nullptr);
        content->deleteLater();
        retired.emplace_back(content.data());
    }
    // Drops the entries whose widgets the event loop has deleted since, so the list does not grow
    // with each change.
    std::erase_if(retired, [](const QPointer<QWidget>& old) { return old.isNull(); });
    // Set before the build, because buildContent() dereferences `shownItem` for folders and mails.
    shownItem = details.item();
    shown = detailContentFor(shownItem, gs.userinterfaceState(),
                             OfficeConversionConsent::isCloudConversionAllowed(settings));
    content = buildContent(shown);
    if (!content) return;
    layout()->addWidget(content);
    // A widget added to a parent that is already visible stays hidden until it is shown
    // explicitly.
    content->show();
}

// The views get the pane as parent and so belong to it. The folder and mail cases rely on
// detailContentFor() choosing them just when there is an item.
QWidget* DetailPanelView::buildContent(DetailContent kind) {
    switch (kind) {
    case DetailContent::nothing:
        return nullptr;
    case DetailContent::emptyState:
        return new EmptyStateView(style, details, this);
    case DetailContent::document:
        return new DocumentView(details, transcript, gs, style, settings, this);
    case DetailContent::pdfLocked:
        return new DetailsPdfLockedView(style, details, this);
    case DetailContent::notProcessedYet:
        return new DetailsNotProcessedYetView(style, gs, details, registry, this);
    case DetailContent::tryCloudService:
        return new DetailsTryCloudService(style, details, consentPresenter, this);
    case DetailContent::folder:
        return new FolderView(style, details, gs, *shownItem, this);
    case DetailContent::mail:
        if (mailViewFactory) {
            // The factory has to return a widget; the pane becomes its owner through setParent().
            QWidget* mail = mailViewFactory(*shownItem);
            mail->setParent(this);
            return mail;
        }
        return new EmptyStateView(style, details, this);
    }
    std::abort();
}

bool DetailPanelView::eventFilter(QObject* watched, QEvent* event) {
    // Space without any modifier in the pane's window asks for Quick Look
    // while the pane is on screen, unless the user types into a field or a
    // sheet is up (the start screen's tile and other windows keep their
    // Space). Held down, every repeat counts.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() && isVisible() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && !gs.showingModalSheet() &&
            !ula::views::isTextInput(static_cast<QWidget*>(watched)) &&
            !ula::views::isTextInput(QApplication::focusWidget())) {
            // The trigger is a counter, so a repeated press is a new value and a new request.
            // Returning true ends the key press here, and a focused button is not pressed by the
            // same Space.
            gs.setQuickLookTrigger(gs.quickLookTrigger() + 1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace trovix::ui::detail
