/*
 * Measures, paints and edits the sidebar's rows. The kind of entry comes from the list model's
 * item, its texts, symbol, badge and indexing mark from the model's roles, and the selection from
 * the global state instead of the view. Painting lays down a background first, then either a
 * header or a line, or an icon on the left and marks on the right with the title in the space
 * between. For a rename, creating the editor raises a flag in the global state and destroying it
 * lowers the flag again.
 */
#include "Trovix/ui/sidebar/SidebarItemDelegate.hpp"

#include "Trovix/ui/sidebar/SidebarListModel.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace trovix::ui {

namespace {

constexpr int horizontalInset = 8;
constexpr int separatorHeight = 9;

QColor withOpacity(const ula::viewmodels::Color& color, double opacity) {
    // Scales the colour's own alpha instead of replacing it: an alpha of 0.5 at opacity 0.3 gives
    // 0.15.
    return ula::views::toQColor(color.withAlpha(color.alpha * opacity));
}

} // namespace

// The global state, model and style are kept as references, so all three must outlive the
// delegate.
SidebarItemDelegate::SidebarItemDelegate(state::GlobalStateViewModel& gs, const SidebarListModel& model,
                                         const style::PimStyle& style, double fontSize, QObject* parent)
    : QStyledItemDelegate(parent), gs(gs), model(model), style(style), fontSize(fontSize) {}

QFont SidebarItemDelegate::rowFont() const {
    QFont font;
    // Adding 0.5 before the cast rounds to the nearest whole pixel: 12.5 becomes 13.
    font.setPixelSize(static_cast<int>(fontSize + 0.5));
    return font;
}

QFont SidebarItemDelegate::headerFont() const {
    QFont font;
    // A font size of 13 gives 11.05, which rounds to 11 pixels.
    font.setPixelSize(static_cast<int>(fontSize * 0.85 + 0.5));
    font.setBold(true);
    return font;
}

QSize SidebarItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // Hidden rows stay in the model but take no space; paint skips them by the same test, and the
    // two must agree.
    if (!index.isValid() || model.isHiddenRow(index.row())) return {0, 0};
    const auto& entry = model.item(index.row());
    if (entry.sidebarItemType == models::sidebar::SidebarItemTypes::groupHeader ||
        entry.sidebarItemType == models::sidebar::SidebarItemTypes::none) {
        // The width of 1 is only nominal, as paint takes the real width from the option's
        // rectangle.
        if (entry.groupTitle == "-") return {1, separatorHeight};
        return {1, QFontMetrics(headerFont()).height() + 12};
    }
    return {1, QFontMetrics(rowFont()).height() + 12};
}

void SidebarItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    if (!index.isValid() || model.isHiddenRow(index.row())) return;
    const auto& entry = model.item(index.row());
    // One pixel off the top and bottom leaves a gap of two between the backgrounds of neighbouring
    // rows.
    const QRect row = option.rect.adjusted(2, 1, -2, -1);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // At most one background applies, in order of rank: selection, then drop target, then the open
    // document. A selected AI folder under a drag therefore keeps its selection colour.
    std::optional<QColor> fill;
    if (gs.selectedSidebarItem() == entry) {
        fill = withOpacity(style.tint(), 0.3);
    } else if (dropTarget == index.row() &&
               entry.sidebarItemType == models::sidebar::SidebarItemTypes::aiFolderPimItem) {
        fill = ula::views::toQColor(style.tertiaryBackground());
    } else if ((entry.sidebarItemType == models::sidebar::SidebarItemTypes::shortcut ||
                entry.sidebarItemType == models::sidebar::SidebarItemTypes::scannedFiles) &&
               (entry.pimItem ? std::optional(entry.pimItem->urlString()) : std::nullopt) ==
                   model.selectedDetailUrlString()) {
        fill = withOpacity(style.secondaryBackground(), 0.5);
    }
    if (fill) {
        QPainterPath shape;
        shape.addRoundedRect(row, 4, 4);
        painter->fillPath(shape, *fill);
    }

    const QRect content = row.adjusted(horizontalInset, 0, -horizontalInset, 0);
    const QColor text = ula::views::toQColor(style.primaryOrLabel());
    if (entry.sidebarItemType == models::sidebar::SidebarItemTypes::groupHeader ||
        entry.sidebarItemType == models::sidebar::SidebarItemTypes::none) {
        if (entry.groupTitle == "-") {
            painter->fillRect(QRect(content.left(), content.center().y(), content.width(), 1),
                              ula::views::toQColor(style.secondaryDisabled()));
        } else {
            painter->setFont(headerFont());
            painter->setPen(ula::views::toQColor(style.secondary()));
            painter->drawText(content, Qt::AlignLeft | Qt::AlignVCenter, index.data(Qt::DisplayRole).toString());
        }
        // This branch returns early, so it must balance the save above itself; otherwise its font
        // and pen would carry over to whatever is painted next.
        painter->restore();
        return;
    }

    const int iconSize = static_cast<int>(fontSize + 3);
    const QRect icon(content.left(), content.center().y() - iconSize / 2, iconSize, iconSize);
    painter->drawPixmap(icon,
                        ula::views::symbolPixmap(index.data(SidebarListModel::symbolRole).toString().toStdString(),
                                                 iconSize, text, painter->device()->devicePixelRatioF()));
    // The right edge still free for the title. The badge and then the spinner each take their
    // space from it and move it left, with a gap of 6.
    int right = content.right();
    const QString badge = index.data(SidebarListModel::badgeRole).toString();
    if (!badge.isEmpty()) {
        QFont badgeFont;
        badgeFont.setPixelSize(static_cast<int>(fontSize * 0.85 + 0.5));
        const QFontMetrics metrics(badgeFont);
        const int width = metrics.horizontalAdvance(badge) + 16;
        const int height = metrics.height() + 2;
        // QRect's right edge is inclusive, hence the + 1: with right at 200 and a width of 30, the
        // box covers 171 to 200.
        const QRect box(right - width + 1, content.center().y() - height / 2, width, height);
        QPainterPath shape;
        shape.addRoundedRect(box, height / 2.0, height / 2.0);
        painter->fillPath(shape, text);
        painter->setFont(badgeFont);
        // The badge is filled with the text colour, so its number needs the opposite one. An
        // unknown mode counts as light and gives white.
        painter->setPen(style.isDarkMode().value_or(false) ? Qt::black : Qt::white);
        painter->drawText(box, Qt::AlignCenter, badge);
        right = box.left() - 6;
    }
    if (index.data(SidebarListModel::isIndexingRole).toBool()) {
        const QRect spinner(right - 13, content.center().y() - 7, 14, 14);
        painter->setPen(QPen(ula::views::toQColor(style.secondary()), 1.6));
        // Qt measures arcs in sixteenths of a degree, and a negative span runs clockwise. This one
        // starts at the top and covers three quarters, leaving the upper left open.
        painter->drawArc(spinner.adjusted(2, 2, -2, -2), 90 * 16, -270 * 16);
        right = spinner.left() - 6;
    }
    painter->setFont(rowFont());
    painter->setPen(text);
    // The title gets only what is left between icon and marks, and a longer text ends in an
    // ellipsis.
    const QRect title(icon.right() + 7, content.top(), right - icon.right() - 7, content.height());
    painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                        title.width()));
    painter->restore();
}

QWidget* SidebarItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
    auto* field = new QLineEdit(parent);
    field->setObjectName("SidebarInlineTextField");
    field->setFont(headerFont());
    gs.setEditingSidebarGroup(true);
    return field;
}

void SidebarItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // The cast holds because createEditor makes nothing but QLineEdit fields.
    auto* field = static_cast<QLineEdit*>(editor);
    // While the user types, the model's text must not overwrite the field.
    if (field->hasFocus() && field->isModified()) return;
    field->setText(index.data(Qt::EditRole).toString());
    // With the whole title selected, the first key typed replaces it.
    field->selectAll();
}

void SidebarItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* itemModel, const QModelIndex& index) const {
    itemModel->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole);
}

void SidebarItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const {
    // A field taller than its row is not squeezed: for a row of 24 and a field of 30, it is 30
    // high and centred on the row.
    const int height = std::max(option.rect.height(), editor->sizeHint().height());
    editor->setGeometry(option.rect.left() + 2, option.rect.center().y() - height / 2, option.rect.width() - 4, height);
}

void SidebarItemDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    // Qt comes here after a commit and after a cancel alike, so the flag cannot stay set once the
    // field closes.
    gs.setEditingSidebarGroup(false);
    QStyledItemDelegate::destroyEditor(editor, index);
}

} // namespace trovix::ui
