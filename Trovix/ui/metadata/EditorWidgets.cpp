/*
 * Provides the building blocks of the metadata editors: titled cards with labelled rows, keyword
 * chips with a dialog for the full list, star pixmaps, date conversion, and the preset menu and
 * name sheet. User actions go back to the caller through callbacks; a removed keyword, for
 * instance, leaves the chips only when the caller passes a new list to setKeywords(). Rows are
 * named for screen readers by nameRowControls(), which looks for focusable controls through nested
 * layouts. Colours given as functions can be asked for again later, while a plain QColor stays as
 * it was passed.
 */
#include "Trovix/ui/metadata/EditorWidgets.hpp"

#include "Trovix/models/detail/LocalizedStringKey.hpp"
#include "Trovix/models/metadata/MetadataEdits.hpp"
#include "Trovix/ui/metadata/MetadataTexts.hpp"
#include "UlaViews/Accessibility.hpp"
#include "UlaViews/FlowLayout.hpp"
#include "UlaViews/FollowLook.hpp"
#include "UlaViews/LabelText.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QPainter>
#include <QPainterPath>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <vector>

namespace trovix::ui::metadata {

namespace {

/// The widgets of `layout` and its inner layouts that take the focus, in order.
void collectControls(QLayout* layout, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // Stretches and spacings are neither widget nor layout and are passed over. The layout
        // inside a widget isn't entered, so a plain container widget, which takes no focus by
        // default, hides the controls it holds.
        if (QWidget* widget = item->widget()) {
            if (widget->focusPolicy() != Qt::NoFocus) out.push_back(widget);
        } else if (QLayout* inner = item->layout()) {
            collectControls(inner, out);
        }
    }
}

QColor withAlpha(QColor color, double opacity) {
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

} // namespace

// The size is in pixels and rounded to the nearest whole one, so 12.5 becomes 13. `color` is kept
// by the label's colour helper, so whatever it refers to must outlive the label.
QLabel* styledLabel(const QString& text, double size, std::function<QColor()> color, bool bold) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPixelSize(static_cast<int>(std::lround(size)));
    font.setBold(bold);
    label->setFont(font);
    ula::views::followTextColor(label, std::move(color));
    return label;
}

// Wraps the fixed colour in a function that returns a copy of it, so both variants share one
// implementation.
QLabel* styledLabel(const QString& text, double size, const QColor& color, bool bold) {
    return styledLabel(
        text, size, [color] { return color; }, bold);
}

// All three values go into a single arg() call, which replaces them in one pass, so a percent sign
// followed by a digit in `extra` isn't taken for a placeholder. `extra` lands inside the rule for
// the normal state and must consist of complete declarations. The colours are read once; after a
// change of look the sheet has to be built again.
QString linkButtonSheet(const style::PimStyle& style, const QString& extra) {
    return QString("QPushButton { color: %1; %2 } QPushButton:disabled { color: %3; }")
        .arg(ula::views::toQColor(style.tint()).name(), extra, ula::views::toQColor(style.secondaryDisabled()).name());
}

void nameRowControls(const QString& label, QLayout* row) {
    std::vector<QWidget*> controls;
    collectControls(row, controls);
    for (QWidget* control : controls) {
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        // Names given earlier are kept, and a button with a caption already announces itself.
        if (!control->accessibleName().isEmpty() || (button && !button->text().isEmpty())) continue;
        const auto* field = qobject_cast<const QLineEdit*>(control);
        // The hint that tells neighbours apart is the placeholder of a line edit, or the help text
        // of any other control.
        const QString hint = field ? field->placeholderText() : ula::views::nameFromHelp(control->toolTip());
        // The count includes the controls skipped above. A field next to a captioned button is
        // therefore named "label, hint", whereas a field alone in its row takes the bare label,
        // even if it has a placeholder.
        control->setAccessibleName(controls.size() == 1 || hint.isEmpty() ? label
                                                                          : QStringLiteral("%1, %2").arg(label, hint));
    }
}

// --- ExifEditorGroup ---------------------------------------------------------------

ExifEditorGroup::ExifEditorGroup(const style::PimStyle& style, const char* titleKey, const char* icon, double fontSize,
                                 QWidget* parent)
    : QWidget(parent), style(style), fontSize(fontSize), card(new QWidget), rows_(new QVBoxLayout) {
    // The key, not the translated title, becomes the object name, so it is the same in every
    // language.
    setObjectName(titleKey);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    // An unknown symbol leaves no gap: the title then starts at the left edge.
    if (ula::views::hasSymbol(icon)) {
        auto* symbol = new QLabel;
        symbol->setFixedWidth(18);
        symbol->setAlignment(Qt::AlignCenter);
        // The function refers to the caller's style object, which therefore has to outlive the
        // card.
        ula::views::followSymbol(symbol, icon, static_cast<int>(fontSize + 1),
                                 [&style] { return ula::views::toQColor(style.tint()); });
        header->addWidget(symbol);
    }
    header->addWidget(styledLabel(
        metadataText(titleKey), fontSize + 1, [&style] { return ula::views::toQColor(style.primaryOrLabel()); }, true));
    header->addStretch();
    column->addLayout(header);
    card->setObjectName("card");
    // The card takes ownership of the row layout, and widgets added to rows() become its children.
    card->setLayout(rows_);
    rows_->setContentsMargins(14, 14, 14, 14);
    rows_->setSpacing(8);
    column->addWidget(card);
}

// The frame is painted by the group beneath its child `card`, whose geometry is already in the
// group's coordinates. Moving the edges in by 0.25, half the pen width of 0.5, keeps the stroke
// inside the card's bounds. The colours are read at each paint, so a repaint is enough to pick up
// a new style.
void ExifEditorGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(card->geometry()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setBrush(withAlpha(ula::views::toQColor(style.tint()), 0.15));
    painter.setPen(QPen(withAlpha(ula::views::toQColor(style.secondary()), 0.15), 0.5));
    painter.drawRoundedRect(frame, 10, 10);
}

// Puts the single control into a box without margins and passes it on, so that labelling and
// naming happen in one place, the layout variant below.
QHBoxLayout* ExifEditorGroup::addRow(const QString& label, QWidget* content) {
    auto* box = new QHBoxLayout;
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(content);
    if (content->maximumWidth() < QWIDGETSIZE_MAX) box->addStretch(); // a narrow field stays at the left
    return addRow(label, box);
}

QHBoxLayout* ExifEditorGroup::addRow(const QString& label, QLayout* content) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* name = styledLabel(label, fontSize - 1, [&style = style] { return ula::views::toQColor(style.secondary()); });
    // The same width in every row makes the contents line up in a column.
    name->setFixedWidth(120);
    name->setWordWrap(true); // a long name takes a second line rather than losing its start
    name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(name);
    row->addLayout(content, 1);
    rows_->addLayout(row);
    // The label is the buddy of the row's first control, and names them all.
    std::vector<QWidget*> controls;
    collectControls(content, controls);
    if (!controls.empty()) name->setBuddy(controls.front());
    nameRowControls(label, content);
    return row;
}

void ExifEditorGroup::addDivider() {
    auto* line = new QFrame;
    // A plain frame line is drawn in the palette's text colour without shading, which is why it
    // can be coloured like a label.
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    ula::views::followTextColor(line,
                                [&style = style] { return withAlpha(ula::views::toQColor(style.secondary()), 0.3); });
    rows_->addWidget(line);
}

// --- KeywordChip -------------------------------------------------------------------

KeywordChip::KeywordChip(const QString& text, const QColor& tint, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent), tint(tint) {
    setObjectName("chip " + text);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 4, 9, 4);
    row->setSpacing(5);
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    label->setFont(font);
    row->addWidget(label);
    auto* remove = new QToolButton;
    remove->setObjectName("removeKeyword");
    remove->setAutoRaise(true);
    remove->setIcon(ula::views::symbolIcon("xmark.circle", QPalette::PlaceholderText));
    remove->setIconSize(QSize(11, 11));
    ula::views::setHelp(remove, text);
    // The callback may cause this very chip to be dropped while its button is still handling the
    // click, so whoever removes chips has to delete them later rather than at once.
    connect(remove, &QToolButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
    row->addWidget(remove);
}

void KeywordChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // The ends are half circles, as the radius is half the height: a chip 24 pixels high has a
    // frame of 23.5 and a radius of 11.75. A disabled chip is filled more faintly.
    painter.setBrush(withAlpha(tint, isEnabled() ? 0.15 : 0.05));
    painter.setPen(QPen(withAlpha(tint, 0.3), 0.5));
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
}

// --- KeywordChips ------------------------------------------------------------------

KeywordChips::KeywordChips(const QColor& tint, std::function<const std::vector<std::string>&()> allKeywords,
                           std::function<void(const std::vector<std::string>&)> onRemove, QWidget* parent)
    : QWidget(parent), tint(tint), allKeywords(std::move(allKeywords)), onRemove(std::move(onRemove)),
      chips(new QWidget), flow(new ula::views::FlowLayout(6, chips)), more(new QPushButton) {
    setObjectName("keywordChipsList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(chips);
    more->setObjectName("moreKeywords");
    more->setFlat(true);
    more->setStyleSheet(QString("color: %1; text-align: left;").arg(tint.name()));
    more->hide();
    connect(more, &QPushButton::clicked, this, &KeywordChips::showAllKeywords);
    column->addWidget(more, 0, Qt::AlignLeft);
    // Hidden until setKeywords() brings at least one word, so an empty list takes no room in its
    // layout.
    hide();
}

void KeywordChips::setKeywords(const std::vector<std::string>& keywords, bool enabled) {
    // `shown` holds the words of the chips in the flow layout, one for one and in the same order.
    // At most shownChipLimit words get a chip; the others are only counted on the button.
    const std::size_t wanted = std::min(keywords.size(), shownChipLimit);
    // The chips up to the first that differs stay; the rest are made anew.
    std::size_t same = 0;
    while (same < wanted && same < shown.size() && shown[same] == keywords[same]) ++same;
    // With a, b, c shown and a, c wanted, `same` is 1: the chip for a stays, those for b and c go,
    // and c is made anew. Adding a word at the end removes nothing.
    if (same < shown.size()) {
        // The chips go later: the one whose button was pressed is still in its click.
        while (flow->count() > static_cast<int>(same)) {
            // Taking from the end leaves the indices of the kept chips alone. takeAt() hands over
            // the layout item but not the widget, which stays a child of `chips`; it is hidden at
            // once because its deletion only happens later.
            QLayoutItem* item = flow->takeAt(flow->count() - 1);
            item->widget()->hide();
            item->widget()->deleteLater();
            delete item;
        }
        shown.resize(same);
    }
    // Only kept chips need the new state here, as new ones receive it when they are created.
    if (enabled != chipsEnabled) {
        chipsEnabled = enabled;
        for (int n = 0; n < flow->count(); ++n) flow->itemAt(n)->widget()->setEnabled(enabled);
    }
    for (std::size_t n = shown.size(); n < wanted; ++n) {
        // Each chip gets its own copy of the word. The caller's list may change as soon as
        // onRemove runs, so a reference into it wouldn't do.
        const std::string word = keywords[n];
        auto* chip = new KeywordChip(QString::fromStdString(word), tint, [this, word] { onRemove({word}); }, chips);
        chip->setEnabled(enabled);
        flow->addWidget(chip);
        shown.push_back(word);
    }
    // Can't wrap around, since `wanted` is at most the size of the list.
    const std::size_t rest = keywords.size() - wanted;
    more->setVisible(rest > 0);
    if (rest > 0) more->setText(metadataText("exifKeywordsMore").arg(QLocale().toString(static_cast<qulonglong>(rest))));
    setVisible(!keywords.empty());
    // Tells the layout above that the flow may now need a different height.
    chips->updateGeometry();
}

void KeywordChips::showAllKeywords() {
    // One dialog at a time: a further press brings the open one to the front.
    if (allDialog) {
        allDialog->raise();
        allDialog->activateWindow();
        return;
    }
    auto* dialog = new QDialog(window());
    allDialog = dialog;
    dialog->setObjectName("allKeywords");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(metadataText("exifAllKeywordsTitle"));
    dialog->resize(420, 520);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* filter = new QLineEdit;
    filter->setObjectName("keywordFilter");
    filter->setPlaceholderText(metadataText("exifKeywordsFilter"));
    filter->setClearButtonEnabled(true);
    column->addWidget(filter);
    // A list view lays out only the rows it shows: ten thousand keywords open at once.
    auto* words = new QStringListModel(dialog);
    // Filtering happens in a proxy, so the rows of `words` keep the order of allKeywords(). The
    // remove handler relies on this when it turns rows back into words.
    auto* filtered = new QSortFilterProxyModel(dialog);
    filtered->setSourceModel(words);
    filtered->setFilterCaseSensitivity(Qt::CaseInsensitive);
    auto* list = new QListView;
    list->setObjectName("allKeywordsList");
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // setModel() creates the selection model, so it has to come before anything that uses
    // selectionModel().
    list->setModel(filtered);
    column->addWidget(list, 1);
    auto* count = new QLabel;
    count->setObjectName("allKeywordsCount");
    column->addWidget(count);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(models::detail::LocalizedStringKey("Done").localizedText());
    auto* remove = buttons->addButton(metadataText("exifRemoveSelectedKeywords"), QDialogButtonBox::ActionRole);
    remove->setObjectName("removeSelectedKeywords");
    column->addWidget(buttons);

    // Fetches the list through allKeywords() at each call, so after a removal it shows what the
    // caller kept. Replacing the strings resets the model and with it the selection.
    const auto fill = [this, words, count] {
        QStringList texts;
        const auto& all = allKeywords();
        texts.reserve(static_cast<qsizetype>(all.size()));
        for (const auto& word : all) texts.push_back(QString::fromStdString(word));
        words->setStringList(texts);
        count->setText(metadataText("exifAllKeywordsCount").arg(QLocale().toString(static_cast<qulonglong>(all.size()))));
    };
    const auto updateRemove = [this, list, remove] {
        remove->setEnabled(chipsEnabled && list->selectionModel()->hasSelection());
    };
    fill();
    updateRemove();
    // The text is matched literally, so characters such as "." or "+" have no special meaning.
    connect(filter, &QLineEdit::textChanged, filtered, [filtered](const QString& text) {
        filtered->setFilterFixedString(text);
    });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, dialog, updateRemove);
    connect(remove, &QPushButton::clicked, dialog, [this, list, filtered, fill, updateRemove] {
        std::vector<std::string> selected;
        const auto& all = allKeywords();
        for (const auto& index : list->selectionModel()->selectedIndexes()) {
            // The view's rows are those of the proxy. If the filter leaves source rows 2 and 5,
            // the second visible row is 1 and maps to 5. The bounds check covers a list that has
            // become shorter since the last fill().
            const auto row = static_cast<std::size_t>(filtered->mapToSource(index).row());
            if (row < all.size()) selected.push_back(all[row]);
        }
        if (selected.empty()) return;
        // The words are copied out first, because the list that `all` refers to may change during
        // this call.
        onRemove(selected);
        fill();
        // A model reset clears the selection without sending selectionChanged, so the button has
        // to be updated by hand.
        updateRemove();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // open() returns at once; the rest happens in the handlers above.
    dialog->open();
}

// --- Stars ---------------------------------------------------------------------------

QPixmap starPixmap(int size, bool filled, const QColor& outline) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    // The centre is lowered by 4% to balance the star, whose upper tip reaches further than its
    // lower ones. At size 100 it lies at y = 54: the upper tip is at 54 - 48 = 6 and the lower
    // tips at about 54 + 38.8 = 92.8, which leaves margins of 6 and 7.2.
    const QPointF centre(size / 2.0, size / 2.0 + size * 0.04);
    for (int point = 0; point < 10; ++point) {
        // Even points are the five tips, odd ones the notches between them. The angle starts
        // straight up, as y grows downwards, and advances 36 degrees per point, so ten points
        // close the circle.
        const double radius = (point % 2 == 0 ? 0.48 : 0.2) * size;
        const double angle = -M_PI / 2 + point * M_PI / 5;
        const QPointF at = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        if (point == 0) star.moveTo(at);
        else star.lineTo(at);
    }
    star.closeSubpath();
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 204, 0));
    } else {
        painter.setPen(QPen(outline, 1.2));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawPath(star);
    return pixmap;
}

// --- Dates -------------------------------------------------------------------------

QDateTime pickerDateTime(platform::WallTime time) {
    // The picker's date is in local time. Anything finer than a millisecond is cut off, so a time
    // converted there and back may differ slightly from the original.
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

platform::WallTime pickerWallTime(const QDateTime& time) {
    return platform::WallTime(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

// --- Presets -------------------------------------------------------------------------

void fillPresetsMenu(QMenu& menu, const std::vector<trovix::metadata::MetadataPreset>& presets, const char* saveIcon,
                     const QColor& ink, std::function<void()> onSave,
                     std::function<void(const trovix::metadata::MetadataPreset&)> onApply) {
    // clear() also deletes the actions the menu owns, and their connections with them, so the menu
    // can be refilled any number of times.
    menu.clear();
    QAction* save = menu.addAction(ula::views::symbolIcon(saveIcon, ink), metadataText("exifEditorSavePreset"));
    save->setObjectName("savePreset");
    QObject::connect(save, &QAction::triggered, &menu, [onSave = std::move(onSave)] { onSave(); });
    if (presets.empty()) return;
    menu.addSeparator();
    menu.addSection(metadataText("exifEditorApplyPreset"));
    for (const auto& preset : presets) {
        QAction* apply = menu.addAction(ula::views::plainLabel(preset.name));
        apply->setObjectName("applyPreset " + QString::fromStdString(preset.name));
        // Each action keeps its own copy of the preset and of the callback, so `presets` may
        // change or go away while the menu exists.
        QObject::connect(apply, &QAction::triggered, &menu, [onApply, preset] { onApply(preset); });
    }
}

QDialog* presetNameSheet(QWidget* parent, std::function<void(const QString&)> onSave) {
    // The sheet is returned without being shown; the caller opens it. It deletes itself when
    // closed, so the pointer must not be used after that.
    auto* sheet = new QDialog(parent);
    sheet->setObjectName("savePresetSheet");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(metadataText("exifEditorSavePresetTitle"));
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* heading = new QLabel(metadataText("exifEditorSavePresetTitle"));
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    column->addWidget(heading);
    auto* name = new QLineEdit;
    name->setObjectName("presetName");
    name->setPlaceholderText(metadataText("exifEditorPresetName"));
    heading->setBuddy(name);
    name->setFixedWidth(280);
    column->addWidget(name);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Save);
    buttons->button(QDialogButtonBox::Cancel)->setText(models::detail::LocalizedStringKey("Cancel").localizedText());
    auto* save = buttons->button(QDialogButtonBox::Save);
    save->setText(models::detail::LocalizedStringKey("Save").localizedText());
    save->setObjectName("savePresetButton");
    // The name starts out empty, and textChanged isn't sent before the first change, so the
    // initial state has to be set here.
    save->setEnabled(false);
    QObject::connect(name, &QLineEdit::textChanged, save, [save](const QString& text) {
        save->setEnabled(!models::metadata::trimmedKeyword(text.toStdString()).empty());
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, sheet, [sheet, name, onSave = std::move(onSave)] {
        // Repeats the check of the button state, so that onSave isn't called with a blank name
        // however the box was accepted.
        if (models::metadata::trimmedKeyword(name->text().toStdString()).empty()) return;
        // The name is passed on as typed, including spaces at its ends; trimming serves only the
        // check. The callback runs before accept(), which closes the sheet and so leads to its
        // deletion.
        onSave(name->text());
        sheet->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    column->addWidget(buttons);
    return sheet;
}

} // namespace trovix::ui::metadata
