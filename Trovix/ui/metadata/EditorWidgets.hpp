#pragma once
// The small widgets of the metadata views: the titled card every editor
// section sits in (ExifEditorGroup), its labelled rows (formRow), the
// keyword chips (KeywordChip; KeywordChips lays a list of them out), the rating
// stars, a text in the style's colours, and the presets menu and naming
// sheet both editors share. All on the style's colours (PimStyle).
// Main thread.

#include "Platform/Clock.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QDialog;
class QHBoxLayout;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace trovix::ui::metadata {

/// A label of `size` pixels in `color()` of the look in force (it follows a
/// change of look); disabled, it shows the look's disabled text colour.
QLabel* styledLabel(const QString& text, double size, std::function<QColor()> color, bool bold = false);
/// A label of `size` pixels in the fixed `color` (a signal colour); disabled,
/// it shows the look's disabled text colour.
QLabel* styledLabel(const QString& text, double size, const QColor& color, bool bold = false);

/// Names the controls of a row (those in `row` and its inner layouts) for a
/// screen reader by the row's `label`: each without a text or name of its own
/// is called by it, and where the row has several, by it and the control's
/// own hint (a field's placeholder, a button's help).
void nameRowControls(const QString& label, QLayout* row);
/// The style sheet of a flat button that reads as a link: its text in the
/// style's tint, in the disabled text colour when disabled; `extra`
/// declarations are added to the button's rule.
QString linkButtonSheet(const style::PimStyle& style, const QString& extra = {});

/// A section of the editor: the title with its symbol, then a card (the
/// style's tint at 15 %, a thin border) holding the rows.
class ExifEditorGroup : public QWidget {
public:
    ExifEditorGroup(const style::PimStyle& style, const char* titleKey, const char* icon, double fontSize,
                    QWidget* parent = nullptr);
    /// The card's column of rows.
    QVBoxLayout* rows() const { return rows_; }
    /// A row: the label (120 wide, right-aligned, secondary colour), then
    /// `content`, then free space.
    QHBoxLayout* addRow(const QString& label, QWidget* content);
    QHBoxLayout* addRow(const QString& label, QLayout* content);
    void addDivider();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const style::PimStyle& style;
    double fontSize;
    QWidget* card;
    QVBoxLayout* rows_;
};

/// One removable keyword: the text and a small remove button on a capsule of
/// `tint` (fainter while the chip is disabled).
class KeywordChip : public QWidget {
public:
    KeywordChip(const QString& text, const QColor& tint, std::function<void()> onRemove, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint;
};

/// The keywords of a list as chips (KeywordChip in a ula::FlowLayout): the
/// first `shownChipLimit` of them, and when there are more, a button "and
/// 9,800 more…" that opens the list of all of them, where the selected ones
/// can be removed. Setting the keywords lays out again only the chips from
/// the first that differs, and never more than the limit, so an edit of
/// anything (a letter typed into the title) costs the same whether the file
/// holds five keywords or ten thousand. Hidden while the list is empty.
class KeywordChips : public QWidget {
public:
    static constexpr std::size_t shownChipLimit = 200;

    /// `allKeywords` gives the whole list as it stands (for the list of all
    /// of them); `onRemove` removes the given keywords from it.
    KeywordChips(const QColor& tint, std::function<const std::vector<std::string>&()> allKeywords,
                 std::function<void(const std::vector<std::string>&)> onRemove, QWidget* parent = nullptr);
    /// Brings the chips up to `keywords` (the list `allKeywords` gives), on or off.
    void setKeywords(const std::vector<std::string>& keywords, bool enabled = true);
    /// The number of chips shown.
    std::size_t chipCount() const { return shown.size(); }

private:
    void showAllKeywords();

    QColor tint;
    std::function<const std::vector<std::string>&()> allKeywords;
    std::function<void(const std::vector<std::string>&)> onRemove;
    QWidget* chips;
    QLayout* flow;
    QPushButton* more;
    std::vector<std::string> shown; // the words of the chips, in order
    bool chipsEnabled = true;
    QPointer<QDialog> allDialog;
};

/// A five-pointed star, filled in yellow or outlined in `outline`.
QPixmap starPixmap(int size, bool filled, const QColor& outline);

/// An instant as a date picker shows it, and back (milliseconds kept).
QDateTime pickerDateTime(platform::WallTime time);
platform::WallTime pickerWallTime(const QDateTime& time);

/// Fills the presets menu anew: "exifEditorSavePreset" with the symbol
/// `saveIcon` (action "savePreset", runs `onSave`), then, when there are
/// presets, a divider and the "exifEditorApplyPreset" section with one entry
/// per preset in store order, titled with its name as stored (action
/// "applyPreset <name>", runs `onApply` with it).
void fillPresetsMenu(QMenu& menu, const std::vector<trovix::metadata::MetadataPreset>& presets, const char* saveIcon,
                     const QColor& ink, std::function<void()> onSave,
                     std::function<void(const trovix::metadata::MetadataPreset&)> onApply);

/// The sheet that names a new preset ("savePresetSheet"): the heading
/// "exifEditorSavePresetTitle", the name field ("presetName"), Cancel and
/// Save (Return; enabled while the name trimmed of spaces isn't empty). Save
/// runs `onSave` with the typed name and closes the sheet; Cancel (Escape)
/// closes it. Deleted when closed; not yet shown.
QDialog* presetNameSheet(QWidget* parent, std::function<void(const QString&)> onSave);

} // namespace trovix::ui::metadata
