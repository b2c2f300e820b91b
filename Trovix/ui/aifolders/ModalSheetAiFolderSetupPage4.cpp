/*
 * Lets the user enter invoice identifiers, try them on a sample file and go on once one is long
 * enough. Rows write their text to the shared setup model on every edit; the model's signal then
 * reaches both the list, which rebuilds when the ids differ, and the page, which updates "Next". A
 * test runs from the row through the list to the page: busy overlay, delay, file choice,
 * recognition in the background, then an alert. The queued test and scroll steps hold guarded
 * pointers because the page can close in between.
 */
#include "Trovix/ui/aifolders/ModalSheetAiFolderSetupPage4.hpp"

#include "Trovix/models/aifolders/AiFolderSetupViewModel.hpp"
#include "Trovix/models/aifolders/IdentifierSampleTest.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupTexts.hpp"
#include "Trovix/ui/aifolders/SetupTextEditor.hpp"
#include "Trovix/ui/chrome/AnimatedImageButton.hpp"
#include "Trovix/ui/chrome/DragableWindow.hpp"
#include "Trovix/ui/sheets/BigButtonView.hpp"
#include "Trovix/ui/sheets/SheetParts.hpp"
#include "UlaTools/Alerts.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/TextHelpers.hpp"
#include "UlaViews/BusyOverlay.hpp"
#include "UlaViews/StylePalette.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace trovix::ui {

namespace {

constexpr std::size_t identifierMinimumLength = 6;
constexpr double identifierRowPanelOpacity = 0.1;
constexpr int identifierListScrollHeight = 300;

// Returns nothing both for a cancelled dialog and for an accepted one without a file. exec runs
// its own event loop, so the caller must check afterwards that the page still exists.
std::optional<std::filesystem::path> chooseSampleWithDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

} // namespace

// --- One identifier row -------------------------------------------------------------

InvoiceIdentifierView::InvoiceIdentifierView(const style::PimStyle& style,
                                             models::aifolders::AiFolderSetupViewModel& model, ula::Uuid itemId,
                                             const QString& textEditorContent, const QString& placeholderText,
                                             std::function<void()> callBackTest, std::function<void()> callBackRemove,
                                             QWidget* parent)
    : QWidget(parent), style(style), id(itemId) {
    setObjectName("invoiceIdentifierRow");
    // The model's text when the identifier is there; the given one otherwise.
    const auto stored = model.invoiceIdentifierItem(id);
    const QString text = stored ? QString::fromStdString(stored->content) : textEditorContent;
    auto* layout = new QVBoxLayout(this);
    textEditor = new SetupTextEditor(style, text, placeholderText, editorHeight, this);
    textEditor->setObjectName("identifierEditor");
    layout->addWidget(textEditor);
    // Each edit goes to the model under the row's id. The model's signal leads back to rebuild,
    // which sees the same ids and leaves this editor in place.
    connect(textEditor, &QPlainTextEdit::textChanged, this,
            [this, &model] { model.updateInvoiceIdentifierItem(id, textEditor->toPlainText().toStdString()); });

    auto* testLine = new QHBoxLayout;
    testLine->addStretch(1);
    auto* hint = secondaryLabel(style, aiFolderSetupText("invoiceIdentifierTestHint"), this);
    hint->setWordWrap(false);
    testLine->addWidget(hint);
    auto* test = new AnimatedImageButton(style, "play.rectangle", std::move(callBackTest), this);
    test->setObjectName("testButton");
    testLine->addWidget(test);
    layout->addLayout(testLine);
    auto* removeLine = new QHBoxLayout;
    removeLine->addStretch(1);
    auto* remove = new AnimatedImageButton(style, "xmark.rectangle", std::move(callBackRemove), this);
    remove->setObjectName("removeButton");
    removeLine->addWidget(remove);
    layout->addLayout(removeLine);
}

void InvoiceIdentifierView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintSheetPanel(painter, QRectF(rect()), style, identifierRowPanelOpacity);
}

// --- The list -------------------------------------------------------------------------

ModalSheetAiFolderSetupPage4ItemsView::ModalSheetAiFolderSetupPage4ItemsView(
    const style::PimStyle& style, models::aifolders::AiFolderSetupViewModel& model,
    std::function<void(const aifolders::InvoiceIdentifierItem&)> startTest, QWidget* parent)
    : QWidget(parent), style(style), model(model), startTest(std::move(startTest)) {
    setObjectName("identifierList");
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&model, &models::aifolders::AiFolderSetupViewModel::invoiceIdentifierItemsChanged, this,
            &ModalSheetAiFolderSetupPage4ItemsView::rebuild);
    rebuild();
}

// Sorted by vertical position, so the order is meaningful once the layout has placed the rows.
// Without a list the result is empty.
std::vector<InvoiceIdentifierView*> ModalSheetAiFolderSetupPage4ItemsView::rows() const {
    std::vector<InvoiceIdentifierView*> result;
    if (!list) return result;
    for (auto* row : list->findChildren<InvoiceIdentifierView*>(Qt::FindDirectChildrenOnly)) result.push_back(row);
    std::sort(result.begin(), result.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return result;
}

void ModalSheetAiFolderSetupPage4ItemsView::rebuild() {
    const auto& items = model.invoiceIdentifierItems();
    // The ids are compared in order, so adding, removing or moving an identifier rebuilds. The
    // list must exist too: on a first run without identifiers both id lists are empty and equal,
    // yet the widget has still to be made.
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id.toString());
    // A change of an identifier's text keeps the rows (and the editor's focus).
    if (ids == shownIds && list) return;
    shownIds = ids;

    // The scroll area owns the list put into it, so deleting it takes the list along; without one
    // the list is deleted itself. deleteLater is needed because the call can come from the remove
    // button of a row in that list.
    if (scroll)
        scroll->deleteLater();
    else if (list)
        list->deleteLater();
    scroll = nullptr;
    list = new QWidget(this);
    auto* rowsLayout = new QVBoxLayout(list);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    for (const auto& item : items) {
        // Copied, since the callbacks outlive this loop and its reference into the model's items.
        const ula::Uuid id = item.id;
        rowsLayout->addWidget(new InvoiceIdentifierView(
            style, model, id, QString::fromStdString(item.content),
            aiFolderSetupText("aiFolderSetupInvoiceIdentifierPlaceholder"),
            [this, id] {
                // Looked up at the click, so the test uses the text as last edited, not the one
                // from when the row was built; a removed identifier starts nothing.
                if (const auto current = model.invoiceIdentifierItem(id)) startTest(*current);
            },
            [this, id] { model.removeInvoiceIdentifierItem(id); }, list));
    }
    const bool scrolling = items.size() >= scrollingRowCount;
    if (scrolling) {
        scroll = new QScrollArea(this);
        scroll->setObjectName("identifierScroll");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setFixedHeight(identifierListScrollHeight);
        scroll->setWidget(list);
        layout->addWidget(scroll);
    } else {
        list->setParent(this);
        layout->addWidget(list);
    }

    const std::size_t count = items.size();
    // Read before the old count is overwritten below. With a limit of n, going from n - 1 to n
    // sets both flags and scrolls through the first branch; n to n + 1 sets just grew and scrolls
    // after the delay; n + 1 to n sets neither and does not scroll.
    const bool grew = count > invoiceIdentifierItemsCountOld;
    const bool scrollAppeared = scrolling && invoiceIdentifierItemsCountOld < scrollingRowCount;
    invoiceIdentifierItemsCountOld = count;
    if (!scrolling) return;
    QPointer<ModalSheetAiFolderSetupPage4ItemsView> self(this);
    if (scrollAppeared)
        ula::runOnMainQueue([self] {
            if (self) self->scrollToLastIdentifier();
        });
    else if (grew)
        ula::runOnMainQueue(scrollDelaySeconds, false, [self] {
            if (self) self->scrollToLastIdentifier();
        });
}

void ModalSheetAiFolderSetupPage4ItemsView::scrollToLastIdentifier() {
    // The queued call may arrive after removals have brought back the plain list.
    if (!scroll) return;
    // Sizes the list to its rows first, so the bar's maximum includes the newest one.
    list->adjustSize();
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
}

// --- The page -------------------------------------------------------------------------

ModalSheetAiFolderSetupPage4::ModalSheetAiFolderSetupPage4(const AiFolderPageContext& context, QWidget* parent)
    : QWidget(parent), context(context), model(context.gs.aiFolderSetupViewModel()) {
    setFixedWidth(aiFolderPageWidth);
    useSheetBackground(this, context.style);
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->addStretch(1);
    layout->addWidget(sheetTitle(context.style, aiFolderSetupText("aiFolderSetupStep3Of3"), content));
    layout->addWidget(secondaryLabel(context.style, aiFolderSetupText("aiFolderSetupPage4Description"), content));
    layout->addWidget(new ModalSheetAiFolderSetupPage4ItemsView(
        context.style, model, [this](const aifolders::InvoiceIdentifierItem& item) { startIdentifierTest(item); },
        content));
    // A local reference lets the callback capture the model without the page, which may be closed
    // before the delayed call runs.
    auto& model = this->model;
    auto* add = new AnimatedImageButton(
        context.style, "plus.rectangle",
        [&model] { ula::runOnMainQueue(addDelaySeconds, false, [&model] { model.addInvoiceIdentifierItem(); }); },
        content);
    add->setObjectName("addIdentifierButton");
    add->setAccessibleName(tr("Add identifier"));
    layout->addWidget(add, 0, Qt::AlignLeft);
    auto& host = context.host;
    next = new BigButtonView(
        context.style, aiFolderSetupText("generalNextButton"),
        [&host] { handOverAiFolderSetup(host, models::sheets::ModalSheetViewStates::aiFolderSetupPageFinal, 0); },
        std::nullopt, content);
    next->setObjectName("nextButton");
    layout->addWidget(next);
    layout->addStretch(1);

    overlay = ula::views::busy(content, context.style.tint(), 1.0);
    overlay->setParent(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(overlay);
    makeWindowDraggable(this);

    // The signal also comes with text edits, so "Next" appears and disappears while typing.
    connect(&model, &models::aifolders::AiFolderSetupViewModel::invoiceIdentifierItemsChanged, this,
            &ModalSheetAiFolderSetupPage4::updateNext);
    updateNext();
}

// One long enough identifier suffices: lengths 3 and 6 give true, 5 and 5 give false, and an empty
// list gives false.
bool ModalSheetAiFolderSetupPage4::canContinue() const {
    const auto& items = model.invoiceIdentifierItems();
    return std::any_of(items.begin(), items.end(), [](const aifolders::InvoiceIdentifierItem& item) {
        return ula::characterCount(item.content) >= identifierMinimumLength;
    });
}

bool ModalSheetAiFolderSetupPage4::isBusy() const {
    return overlay->isLoading();
}

void ModalSheetAiFolderSetupPage4::updateNext() {
    next->setVisible(canContinue());
}

void ModalSheetAiFolderSetupPage4::setBusy(bool value) {
    overlay->setLoading(value);
}

// Busy begins before the delay and ends in showTestResult, so a path that returns while the page
// lives has to pass through there.
void ModalSheetAiFolderSetupPage4::startIdentifierTest(const aifolders::InvoiceIdentifierItem& item) {
    setBusy(true);
    QPointer<ModalSheetAiFolderSetupPage4> page(this);
    // Copies the text, because item is a reference to the caller's object, which may be gone when
    // the delay is over.
    ula::runOnMainQueue(testDelaySeconds, false, [page, identifier = item.content] {
        if (!page) return;
        const auto sample =
            page->context.chooseSampleFile ? page->context.chooseSampleFile() : chooseSampleWithDialog(page);
        // Choosing a file can process events, in which the page may be closed, so the pointer is
        // checked a second time.
        if (!page) return;
        // A cancelled choice still goes to showTestResult, with an empty result, since that call
        // ends the busy state.
        if (!sample) return page->showTestResult({});
        // The work gets copies of the text and the path and does not touch the page; the result
        // goes back through the guarded pointer.
        ula::runOnBackgroundQueue(
            ula::QualityOfService::userInitiated, 0, true,
            [identifier, file = *sample] { return models::aifolders::recognizeInvoiceIdentifier(identifier, file); },
            [page](aifolders::AiContextCheckResult result) {
                // The sheet was closed meanwhile: nobody waits for the answer.
                if (page) page->showTestResult(result);
            });
    });
}

void ModalSheetAiFolderSetupPage4::showTestResult(const aifolders::AiContextCheckResult& result) {
    const std::string dismiss = aiFolderSetupText("Dismiss").toStdString();
    // When the result names no failed identifier, the warning shows "?" on its second line.
    if (result.matched)
        ula::showAlert(aiFolderSetupText("generalSuccess").toStdString(),
                       aiFolderSetupText("aiFolderSetupOutgoingInvoiceRecognized").toStdString(), dismiss,
                       ula::AlertStyle::informational);
    else
        ula::showAlert(aiFolderSetupText("Warning").toStdString(),
                       aiFolderSetupText("aiFolderSetupOutgoingInvoiceNotRecognized").toStdString() + " \n" +
                           result.failedIdentifier.value_or("?"),
                       dismiss, ula::AlertStyle::informational);
    setBusy(false);
}

} // namespace trovix::ui
