/*
 * Paints the rows of the result list one at a time. paint() takes the row's item from the table
 * model, sorts it by rowKind() and hands over to the painter for that kind, which lays out symbols
 * and elided text from the list's font size. Before that it stores the device pixel ratio in
 * `ratio`, from which the painters read it for their symbols. The painters also share the colours
 * read from the style and a pixmap cache that is emptied when the style signals colorChanged. Row
 * heights come from the model, so the layouts here have to fit the sizes that rowHeight() in
 * ResultRows.cpp gives out.
 */
#include "Trovix/ui/list/ResultCellDelegate.hpp"

#include "Platform/SettingsStore.hpp"
#include "Trovix/ui/list/CellDates.hpp"
#include "Trovix/ui/list/ResultRows.hpp"
#include "Trovix/ui/list/ResultTableModel.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "TrovixStyle/PimStyle.hpp"
#include "UlaViews/StylePalette.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>

#include <filesystem>

namespace trovix::ui::list {

namespace {

// Pixels kept free at the left and right of a row. paint() takes them off for four of the
// painters; paintDateHeader gets the full rectangle and takes them off itself.
constexpr int horizontalPadding = 12;
constexpr int spacing = 6;

// Cuts fractions, so 11.5 becomes 11, and never goes below one pixel: callers subtract from the
// list's font size, and QFont::setPixelSize takes only positive values.
QFont fontOfSize(double pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(pixels)));
    font.setWeight(weight);
    return font;
}

/// Draws `text` elided into `rect` and returns the width it took.
int drawText(QPainter& p, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
             Qt::Alignment alignment = Qt::AlignVCenter | Qt::AlignLeft, Qt::TextElideMode elide = Qt::ElideRight) {
    // Font and pen stay set on the painter afterwards. That is harmless between texts because each
    // call sets both again, and paint() restores the rest.
    p.setFont(font);
    p.setPen(color);
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(text, elide, rect.width());
    p.drawText(rect, static_cast<int>(alignment), shown);
    return metrics.horizontalAdvance(shown);
}

int textWidth(const QString& text, const QFont& font) { return QFontMetrics(font).horizontalAdvance(text); }

} // namespace

ResultCellDelegate::ResultCellDelegate(style::PimStyle& style, const ResultTableModel& model,
                                       platform::SettingsStore& settings, QObject* parent)
    : QStyledItemDelegate(parent), style(style), model(model), settings(settings) {
    // The colour is part of the cache key, so old pixmaps would not be shown in a wrong colour,
    // but entries for colours no longer in use would pile up. With `this` as context the
    // connection ends with the delegate.
    connect(&style, &ula::viewmodels::UlaStyle::colorChanged, this, [this] { symbols.clear(); });
}

// Without a predicate, or with an empty one, paintScan draws no dots. Setting it does not repaint
// anything; rows pick it up the next time they are drawn.
void ResultCellDelegate::setUnreadScans(std::function<bool(const std::string&)> isUnread) {
    unreadScan = std::move(isUnread);
}

QColor ResultCellDelegate::primary() const {
    return ula::views::toQColor(style.primaryOrLabel());
}
QColor ResultCellDelegate::secondary() const {
    return ula::views::toQColor(style.secondary());
}

QPixmap ResultCellDelegate::symbol(const std::string& name, int size, const QColor& color,
                                   qreal devicePixelRatio) const {
    // A key looks like "folder|16|#ff000000|2". The alpha is included because the tertiary and
    // secondary looks may differ in nothing else, and the pixel ratio because a screen at 2 needs
    // another pixmap than one at 1.
    const QString key = QString::fromStdString(name) + '|' + QString::number(size) + '|' + color.name(QColor::HexArgb) +
                        '|' + QString::number(devicePixelRatio);
    auto found = symbols.find(key);
    if (found == symbols.end())
        found = symbols.insert(key, ula::views::symbolPixmap(name, size, color, devicePixelRatio));
    // Returns a copy, which is cheap since QPixmap shares its data, and which stays valid when the
    // cache is cleared.
    return *found;
}

// Only the height carries meaning; the width of 0 asks for nothing. The model answers a row it
// doesn't have with the height of a file row.
QSize ResultCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return {0, model.rowHeight(index.row())};
}

void ResultCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A row outside the model's list has no item and stays unpainted. This return comes before
    // save(), so save() and restore() remain paired; a return added between them would break that.
    const PimItem* item = model.item(index.row());
    if (!item) return;
    // Has to be set before any painter runs, as they pass it to symbol(). It is taken anew on each
    // call because the same list can be drawn on screens with different ratios.
    ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1;
    const double fontSize = model.inputs().listFontSize;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const ListRowKind kind = rowKind(item->type());
    // The model's flags already make day headers unselectable; the test here keeps them free of
    // the tint whatever state the view passes.
    if (kind != ListRowKind::dateHeader && (option.state & QStyle::State_Selected)) {
        QColor tint = ula::views::toQColor(style.tint());
        tint.setAlphaF(0.3f);
        painter->fillRect(option.rect, tint);
    }
    const QRect content = option.rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0);
    switch (kind) {
    case ListRowKind::file: paintFile(*painter, content, *item, fontSize); break;
    case ListRowKind::directory: paintDirectory(*painter, content, *item, fontSize); break;
    case ListRowKind::mail: paintMail(*painter, content, *item, fontSize); break;
    case ListRowKind::scanItem: paintScan(*painter, content, *item, fontSize); break;
    case ListRowKind::dateHeader: paintDateHeader(*painter, option.rect, *item, fontSize); break;
    }
    painter->restore();
}

// Lays out from both ends: the symbol stands at the left, while badge, added date and match count
// are set from the right, each moving `right` further left. The name gets what remains. With font
// size 13 and a rectangle from 12 to 411, the name starts at 12 + 16 + 6 = 34; a badge of 14
// pixels moves `right` to 397 and the gap to 391, which leaves 357 pixels.
void ResultCellDelegate::paintFile(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const {
    const int iconSize = static_cast<int>(fontSize + 3);
    const std::string symbolName =
        model.inputs().showFileTypeIcons ? fileTypeSymbolName(item.fileName()) : std::string("doc");
    p.drawPixmap(r.left(), r.center().y() - iconSize / 2, symbol(symbolName, iconSize, primary(), ratio));
    int right = r.right();

    if (const auto badge = processingBadgeSymbol(item.processingState())) {
        const int badgeSize = static_cast<int>(fontSize + 1);
        right -= badgeSize;
        p.drawPixmap(right, r.center().y() - badgeSize / 2, symbol(*badge, badgeSize, secondary(), ratio));
        right -= spacing;
    }
    if (model.inputs().showsAddedDate && item.indexedDate()) {
        const QFont small = fontOfSize(fontSize - 2);
        const QString text = QString::fromStdString(addedDateText(*item.indexedDate()));
        // The two spare pixels give slack over the measured advance, so that drawText, which
        // elides to this same width, shows the date whole. The count below does likewise.
        const int width = textWidth(text, small) + 2;
        right -= width;
        drawText(p, QRect(right, r.top(), width, r.height()), text, small, secondary());
        right -= spacing;
    }
    if (const auto count = model.relevanceCount(item)) {
        // A default QFont is the application's font, so the count does not grow or shrink with the
        // list's font size as the name does.
        const QFont font;
        const QString text = QLocale().toString(static_cast<qlonglong>(*count));
        const int width = textWidth(text, font) + 2;
        right -= width;
        drawText(p, QRect(right, r.top(), width, r.height()), text, font, primary());
        right -= spacing;
    }
    // In a narrow row the parts at the right can reach past this point; the width of the name is
    // then held at 0 instead of turning negative.
    const int left = r.left() + iconSize + spacing;
    // Names of one folder often differ only at their end (dates, numbers,
    // the extension): they are shortened in the middle.
    drawText(p, QRect(left, r.top(), std::max(0, right - left), r.height()), QString::fromStdString(item.fileName()),
             fontOfSize(fontSize), primary(), Qt::AlignVCenter | Qt::AlignLeft, Qt::ElideMiddle);
}

void ResultCellDelegate::paintDirectory(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const {
    const int iconSize = static_cast<int>(fontSize + 3);
    p.drawPixmap(r.left(), r.center().y() - iconSize / 2, symbol("folder", iconSize, primary(), ratio));
    // The row that leads back is drawn as a folder named "..", whatever file name its item
    // carries.
    const QString name = item.type() == PimItemTypes::folderBackNavigationItem
                             ? QStringLiteral("..")
                             : QString::fromStdString(item.fileName());
    const int left = r.left() + iconSize + spacing;
    drawText(p, QRect(left, r.top(), r.right() - left, r.height()), name, fontOfSize(fontSize), primary(),
             Qt::AlignVCenter | Qt::AlignLeft, Qt::ElideMiddle);
}

void ResultCellDelegate::paintMail(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const {
    const int iconSize = static_cast<int>(fontSize + 3);
    const QColor tint = ula::views::toQColor(style.tint());
    p.drawPixmap(r.left(), r.center().y() - iconSize / 2, symbol("envelope.fill", iconSize, tint, ratio));
    const int left = r.left() + iconSize + 8;
    const QRect column(left, r.top(), r.right() - left, r.height());
    const QString subject = item.fileName().empty()
                                ? QCoreApplication::translate("Localizable", "(no subject)")
                                : QString::fromStdString(item.fileName());
    std::string detail = mailDateText(item.fileModifiedDate());
    // The mailbox goes in front of the date, as in "INBOX / Work · " and then the date. Without a
    // usable mailbox name the date stands alone.
    if (const auto mailbox = mailboxDisplayName(item.mailbox())) detail = *mailbox + " \u00B7 " + detail;
    const QFont subjectFont = fontOfSize(fontSize);
    const QFont detailFont = fontOfSize(fontSize - 2);
    const int subjectHeight = QFontMetrics(subjectFont).height();
    const int detailHeight = QFontMetrics(detailFont).height();
    // Centres both lines and the 2 pixels between them as one block. In a row 54 pixels high the
    // centre is 26; with line heights of 16 and 14 the block measures 32, so the subject starts at
    // 10 and the detail at 28.
    const int top = column.center().y() - (subjectHeight + 2 + detailHeight) / 2;
    drawText(p, QRect(column.left(), top, column.width(), subjectHeight), subject, subjectFont, primary());
    drawText(p, QRect(column.left(), top + subjectHeight + 2, column.width(), detailHeight),
             QString::fromStdString(detail), detailFont, secondary());
}

void ResultCellDelegate::paintScan(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const {
    const QRect inner = r.adjusted(0, 4, 0, -4);
    const QColor tint = ula::views::toQColor(style.tint());
    if (unreadScan && unreadScan(item.urlString())) {
        // Only the brush should fill the dot. The pen needs no resetting, since drawText sets its
        // own for the texts that follow.
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawEllipse(QRect(inner.left(), inner.top() + 2, 10, 10));
    }
    // The 14 pixels for the dot are kept free for read scans too, so the texts of all scan rows
    // line up.
    const int left = inner.left() + 14;
    const int width = inner.right() - left;
    const QFont dateFont = fontOfSize(fontSize - 2);
    const QFont nameFont = fontOfSize(fontSize);
    const QFont footnote = fontOfSize(fontSize - 2);
    // Date, name and folder share the height equally. At font size 13 the row is 72 pixels high,
    // 64 remain inside the margins, and each line gets 21; the odd pixel stays at the bottom.
    const int lineHeight = inner.height() / 3;
    drawText(p, QRect(left, inner.top(), width, lineHeight), QString::fromStdString(scanDateText(item.fileCreatedDate())),
             dateFont, secondary());
    const int iconSize = static_cast<int>(fontSize + 1);
    const int middle = inner.top() + lineHeight;
    p.drawPixmap(left, middle + (lineHeight - iconSize) / 2, symbol("scanner", iconSize, primary(), ratio));
    int right = inner.right();
    if (const auto badge = processingBadgeSymbol(item.processingState())) {
        right -= iconSize;
        p.drawPixmap(right, middle + (lineHeight - iconSize) / 2, symbol(*badge, iconSize, secondary(), ratio));
        right -= spacing;
    }
    const int nameLeft = left + iconSize + spacing;
    drawText(p, QRect(nameLeft, middle, right - nameLeft, lineHeight), QString::fromStdString(item.fileName()),
             nameFont, primary(), Qt::AlignVCenter | Qt::AlignLeft, Qt::ElideMiddle);
    drawText(p, QRect(left, middle + lineHeight, width, lineHeight),
             QString::fromStdString(item.url().parent_path().string()), footnote, secondary());
}

void ResultCellDelegate::paintDateHeader(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const {
    // The 8 pixels at the top match the 8 that rowHeight() adds for day headers. They set the
    // header off from the row above, and the text sits on the bottom edge.
    const QRect inner = r.adjusted(horizontalPadding, 8, -horizontalPadding, 0);
    const QFont font = fontOfSize(fontSize - 1, QFont::DemiBold);
    const auto alignment = Qt::AlignBottom | Qt::AlignLeft;
    int right = inner.right();
    // The count is off unless the setting turns it on. It is drawn first because its width decides
    // how much room the title has.
    if (settings.boolValue(SettingsKeys::scanDateShowCountKey, false)) {
        const QString count = "(" + QString::number(item.totalPageCount()) + ")";
        const int width = textWidth(count, fontOfSize(fontSize - 1));
        QColor tertiary = secondary();
        tertiary.setAlphaF(0.6f);
        drawText(p, QRect(inner.right() - width, inner.top(), width, inner.height()), count, fontOfSize(fontSize - 1),
                 tertiary, Qt::AlignBottom | Qt::AlignRight);
        right -= width + spacing;
    }
    // Passes only the language part of the locale's name, so "de_DE" becomes "de".
    const std::string title = headerTitle(item.fileCreatedDate(), storedScanDateFormatStyle(settings),
                                          QLocale().name().section('_', 0, 0).toStdString());
    drawText(p, QRect(inner.left(), inner.top(), right - inner.left(), inner.height()),
             QString::fromStdString(title), font, secondary(), alignment);
}

} // namespace trovix::ui::list
