#pragma once
// ResultCellDelegate — draws the rows of the result table, one look per row
// kind: files and hits (symbol, name, match count, added date, processing
// badge), folders, mail (envelope, subject, mailbox and date), recent scans
// (unread dot, date, name, badge, folder) and the day headers of the scans.
// Selected rows lie on the style's tint at 30 %. Symbols are drawn once per
// name, size and colour and kept. Main thread.

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>
#include <set>
#include <string>

namespace trovix {
class PimItem;
} // namespace trovix
namespace trovix::style {
class PimStyle;
}
namespace platform {
class SettingsStore;
}

namespace trovix::ui::list {

class ResultTableModel;

class ResultCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    /// `style`, `model` and `settings` must outlive the delegate.
    ResultCellDelegate(style::PimStyle& style, const ResultTableModel& model, platform::SettingsStore& settings,
                       QObject* parent = nullptr);

    /// Which recent scans are unread (none without it).
    void setUnreadScans(std::function<bool(const std::string& urlString)> isUnread);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The symbol in `color` at `size` pixels, drawn once and kept.
    QPixmap symbol(const std::string& name, int size, const QColor& color, qreal devicePixelRatio) const;

private:
    void paintFile(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const;
    void paintDirectory(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const;
    void paintMail(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const;
    void paintScan(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const;
    void paintDateHeader(QPainter& p, const QRect& r, const PimItem& item, double fontSize) const;
    QColor primary() const;
    QColor secondary() const;

    style::PimStyle& style;
    const ResultTableModel& model;
    platform::SettingsStore& settings;
    std::function<bool(const std::string&)> unreadScan;
    mutable QHash<QString, QPixmap> symbols;
    mutable qreal ratio = 1;
};

} // namespace trovix::ui::list
