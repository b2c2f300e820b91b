/*
 * Shows the recognised text blocks as a list in which each can be edited, searched for or removed.
 * The blocks live in the view model: typing reaches it through updateItem, and its itemsChanged
 * signal leads to rebuild, which keeps the views of known ids, so an editor in use survives. A
 * search goes from the block's button through a callback to the list view, which puts the text
 * into the global search parameters and starts the search.
 */
#include "Trovix/ui/transcript/TranscriptOcrView.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/models/transcript/TranscriptPaneRules.hpp"
#include "Trovix/ui/chrome/PimImageButton.hpp"
#include "Trovix/ui/transcript/internal/Texts.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>

namespace trovix::ui::transcript {

namespace {

QColor primaryColor(const style::PimStyle& style) {
    return ula::views::toQColor(style.primaryOrLabel());
}

} // namespace

// --- CustomTextEditor --------------------------------------------------------------

CustomTextEditor::CustomTextEditor(const style::PimStyle& style, double fontSize, QWidget* parent)
    : QPlainTextEdit(parent), style(style), fontSize(fontSize) {
    setObjectName("CustomTextEditor");
    setFrameShape(QFrame::NoFrame);
    // The editor grows with its text, so it needs no bars. Text beyond maxHeight still scrolls
    // with the caret.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setStyleSheet("QPlainTextEdit { background: transparent; }");
    // Sets the font that updateHeight at the end of the constructor measures with.
    applyStyle();
    connect(this, &QPlainTextEdit::selectionChanged, this, [this] {
        QString text = textCursor().selectedText();
        // Qt separates the lines of a selection with U+2029. They become newlines, so the stored
        // text has ordinary line ends.
        text.replace(QChar::ParagraphSeparator, '\n');
        selection = text;
    });
    connect(this, &QPlainTextEdit::textChanged, this, &CustomTextEditor::updateHeight);
    connect(&style, &ula::viewmodels::UlaStyle::primaryChanged, this, &CustomTextEditor::applyStyle);
    updateHeight();
}

void CustomTextEditor::applyStyle() {
    QFont font = this->font();
    font.setPixelSize(static_cast<int>(fontSize));
    setFont(font);
    const QColor text = primaryColor(style);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, text);
    QColor selected = text;
    // Selected text keeps its colour on a 30 percent tint of the same colour, so it stays readable
    // whatever the primary colour is.
    selected.setAlphaF(0.3);
    palette.setColor(QPalette::Highlight, selected);
    palette.setColor(QPalette::HighlightedText, text);
    setPalette(palette);
}

// The layout of a plain text document reports its height in lines, not pixels, so it is multiplied
// by the line spacing. Three lines at a spacing of 16 and a document margin of 4 give 48 + 8 + 8 =
// 64, which is then kept between minHeight and maxHeight. An empty text counts as one line.
int CustomTextEditor::contentHeight() const {
    const int lines = std::max(1, static_cast<int>(document()->size().height()));
    const int height = lines * fontMetrics().lineSpacing() + 8 + static_cast<int>(2 * document()->documentMargin());
    return std::clamp(height, minHeight, maxHeight);
}

void CustomTextEditor::setTextFromOutside(const QString& text) {
    // setPlainText would reset the caret and the undo history and emit textChanged, so an equal
    // text is left alone.
    if (toPlainText() == text) return;
    setPlainText(text);
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

void CustomTextEditor::updateHeight() {
    setFixedHeight(contentHeight());
}

// In the block list this signal ends in TranscriptOcrView::resetFocus, which sets the global
// focused field to noFocus.
void CustomTextEditor::focusInEvent(QFocusEvent* event) {
    Q_EMIT focusReceived();
    QPlainTextEdit::focusInEvent(event);
}

void CustomTextEditor::focusOutEvent(QFocusEvent* event) {
    // Clearing the selection below emits selectionChanged, whose handler overwrites selection with
    // an empty text, so the value is put back afterwards.
    const QString kept = selection;
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
    selection = kept; // the search button uses the last selection made here
    QPlainTextEdit::focusOutEvent(event);
}

void CustomTextEditor::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // The width decides where lines wrap and so how many there are. Setting the height can cause
    // another resize event, but at the same width the height comes out equal and the cycle ends.
    updateHeight();
}

// --- TranscriptOcrItemView -----------------------------------------------------------

TranscriptOcrItemView::TranscriptOcrItemView(const style::PimStyle& style, double fontSize,
                                             models::transcript::TranscriptOcrItemsViewModel& vm,
                                             const models::transcript::TranscriptOcrItem& item, bool showNumber,
                                             std::function<void(std::string)> onSearch,
                                             std::function<void()> onFocusReset, QWidget* parent)
    : QWidget(parent), style(style), vm(vm), id(item.id), originalText(item.stringContent),
      onSearch(std::move(onSearch)), textEditor(new CustomTextEditor(style, fontSize, this)) {
    // The view keeps the block's id and a copy of its first text instead of a reference, since the
    // model's list can change while the view exists.
    setObjectName("TranscriptOcrItemView");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    auto* column = new QVBoxLayout;
    column->addWidget(textEditor);
    if (showNumber) {
        auto* number = new QLabel("#" + QString::number(item.index), this);
        number->setObjectName("blockNumber");
        QFont font = number->font();
        // A font size of 13 gives 11.05, cut to 11 pixels.
        font.setPixelSize(static_cast<int>(fontSize * 0.85));
        number->setFont(font);
        number->setStyleSheet(QString("color: %1; padding-left: 4px;").arg(primaryColor(style).name(QColor::HexArgb)));
        column->addWidget(number);
    }
    row->addLayout(column, 1);
    auto* buttons = new QVBoxLayout;
    const auto color = style.primaryOrLabel();
    auto* searchButton = new PimImageButton(style, "magnifyingglass", true, color, false, [this] { search(); }, fontSize, this);
    searchButton->setObjectName("searchBlockButton");
    ula::views::setHelp(searchButton, localized("Search for this text."));
    auto* trashButton = new PimImageButton(style, "trash", true, color, false, [this] { remove(); }, fontSize, this);
    trashButton->setObjectName("removeBlockButton");
    ula::views::setHelp(trashButton, localized("Remove this element from the list."));
    buttons->addWidget(searchButton);
    buttons->addWidget(trashButton);
    buttons->addStretch();
    row->addLayout(buttons);

    // Filled before textChanged is connected, so the first text is not reported to the model as an
    // edit.
    textEditor->setTextFromOutside(QString::fromStdString(item.stringContent));
    connect(textEditor, &QPlainTextEdit::textChanged, this,
            [this] { this->vm.updateItem(id, textEditor->toPlainText().toStdString()); });
    connect(textEditor, &CustomTextEditor::focusReceived, this, [onFocusReset = std::move(onFocusReset)] {
        if (onFocusReset) onFocusReset();
    });
}

// Looks the block up by id to get its text with the edits made so far, and falls back to the first
// text if the model no longer has it. Both the kept selection and the block's text go to
// blockSearchText. onSearch is called unchecked and must be set.
void TranscriptOcrItemView::search() {
    const auto current = std::find_if(vm.items().begin(), vm.items().end(), [&](const auto& item) { return item.id == id; });
    const std::string text = current != vm.items().end() ? current->stringContent : originalText;
    onSearch(models::transcript::blockSearchText(textEditor->selectedText().toStdString(), text));
}

void TranscriptOcrItemView::remove() {
    vm.removeItem(id);
    // A removal is saved at once, whereas typing only calls updateItem here.
    vm.saveItems();
}

void TranscriptOcrItemView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = ula::views::toQColor(style.tint());
    background.setAlphaF(0.3);
    QPainterPath path;
    path.addRoundedRect(rect(), 4, 4);
    painter.fillPath(path, background);
}

// --- TranscriptOcrView ------------------------------------------------------------------

TranscriptOcrView::TranscriptOcrView(const style::PimStyle& style, platform::SettingsStore& settings,
                                     models::transcript::TranscriptOcrItemsViewModel& vm,
                                     state::GlobalStateViewModel& gs, QWidget* parent)
    : QWidget(parent), style(style), settings(settings), vm(vm), gs(gs), emptyState(new QLabel(this)),
      scroll(new QScrollArea(this)), list(new QVBoxLayout) {
    setObjectName("TranscriptOcrView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    emptyState->setObjectName("transcriptBlocksEmpty");
    emptyState->setAlignment(Qt::AlignCenter);
    ula::views::followSymbol(emptyState, "doc.plaintext", 60,
                             [&style] { return ula::views::toQColor(style.secondary()); });
    emptyState->setToolTip(
        localized("You can a draw rectangle on every document. The text recognition result will be shown here."));
    layout->addWidget(emptyState, 1);

    auto* content = new QWidget;
    // The layout was created without a parent; from here on content owns it.
    content->setLayout(list);
    list->setContentsMargins(4, 4, 4, 4);
    // Stays the last entry, because rebuild inserts the views by index in front of it. It keeps a
    // few blocks at the top instead of spreading them over the height.
    list->addStretch();
    scroll->setObjectName("transcriptBlocksList");
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // setWidget switches the background fill of its widget on, so this has to come after that
    // call.
    content->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    connect(&vm, &models::transcript::TranscriptOcrItemsViewModel::itemsChanged, this, &TranscriptOcrView::rebuild);
    connect(&vm, &models::transcript::TranscriptOcrItemsViewModel::scrollToTopChanged, this,
            [this] { scroll->verticalScrollBar()->setValue(0); });
    // Shows the blocks the model already holds, for which no signal comes.
    rebuild();
}

// Matches the views to the model's items by id. With views for A, B and C and the items A, C and
// D, the views of A and C are kept, D gets a new one, and B is left over in views and removed.
void TranscriptOcrView::rebuild() {
    const auto& items = vm.items();
    emptyState->setVisible(items.empty());
    scroll->setVisible(!items.empty());

    std::map<ula::Uuid, TranscriptOcrItemView*> kept;
    // Both settings are used for new views; a kept view stays as it was built.
    const double fontSize = settings.doubleValue(SettingsKeys::listFontSizeKey, 13);
    const bool numbers = settings.boolValue(SettingsKeys::showTranscriptItemNumbersKey, true);
    for (std::size_t position = 0; position < items.size(); ++position) {
        const auto& item = items[position];
        auto found = views.find(item.id);
        TranscriptOcrItemView* view = nullptr;
        if (found != views.end()) {
            view = found->second;
            // Taken out of the map, so that only views without an item remain for the loop at the
            // end.
            views.erase(found);
        } else {
            view = new TranscriptOcrItemView(
                style, fontSize, vm, item, numbers, [this](const std::string& text) { searchForText(text); },
                [this] { resetFocus(); });
        }
        // Qt first takes a view that is already in the layout out of its old place, so this also
        // puts kept views into the model's order.
        list->insertWidget(static_cast<int>(position), view);
        // Ids must be unique among the items, as the map holds one view for each.
        kept.emplace(item.id, view);
    }
    for (auto& [id, view] : views) {
        list->removeWidget(view);
        // Hidden now, because the deletion waits for the event loop.
        view->hide();
        // Not deleted directly: the rebuild can come from this view's own trash button, whose
        // click is then still being handled.
        view->deleteLater();
    }
    views = std::move(kept);
}

// Follows the order of the model's items, as the map itself is sorted by id. An item without a
// view is left out.
std::vector<TranscriptOcrItemView*> TranscriptOcrView::blockViews() const {
    std::vector<TranscriptOcrItemView*> result;
    for (const auto& item : vm.items())
        if (const auto found = views.find(item.id); found != views.end()) result.push_back(found->second);
    return result;
}

void TranscriptOcrView::searchForText(const std::string& text) {
    if (gs.focusedField() != models::search::FocusedField::noFocus) gs.setFocusedField(models::search::FocusedField::noFocus);
    // Starts from a copy of the current parameters, so only the search text changes and the rest
    // of the search stays.
    SearchParameters parameters = gs.currentSearchParameters();
    parameters.searchText = text;
    gs.setSearchParameters(parameters);
    // Comes last, when the new text is already in the parameters.
    gs.activateSearch();
}

void TranscriptOcrView::resetFocus() {
    // The check spares a repeated set when the focus moves from one block's editor to another.
    if (gs.focusedField() != models::search::FocusedField::noFocus) gs.setFocusedField(models::search::FocusedField::noFocus);
}

} // namespace trovix::ui::transcript
