#pragma once
// TranscriptSearchResultsView — the transcript pane's hit list: for the shown
// document, one row per page whose recognised text holds the query ("Page 2,
// Found 3" over the page's text). Exactly one of four states shows, tested in
// this order: a mail (the mail's own hit list, when one is given), busy (a
// spinner), hits, empty (the "text.magnifyingglass" symbol).
//
// A row jumps to its page (a click anywhere on it, its text too unless the
// click selected some of it, or its button); rows are as tall as their
// texts. ⌘G and ⇧⌘G (Ctrl+G and
// Ctrl+Shift+G here) step to the next and previous hit page with
// wrap-around and scroll that row to the top. With the global setting
// "checkBoxFuerBearbeitetEinblenden" on and a document selected in the result
// list, each row has a mark box; marks are kept per root folder by hit text.
// The row of the shown page is drawn at tint 0.3, the others at 0.15, a
// marked row in the style's check-box selection colour.
//
// Main thread.

#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "Trovix/models/transcript/SearchResultsModifiedManager.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class QShortcut;
class QStackedLayout;
class QVBoxLayout;

namespace trovix::ui::transcript {

class TranscriptHitRow;

class TranscriptSearchResultsView : public QWidget {
    Q_OBJECT
public:
    enum class State { mail, busy, hits, empty };

    /// Everything given must outlive the view. `mailHitList`: the hit list
    /// shown for a mail; without one a mail shows the empty state.
    TranscriptSearchResultsView(const style::PimStyle& style, platform::SettingsStore& settings,
                                state::GlobalStateViewModel& gs, models::detail::DetailsViewModel& details,
                                models::detail::TranscriptSearchResultsViewModel& results,
                                models::transcript::SearchResultsModifiedManager& marks, QWidget* mailHitList = nullptr,
                                QWidget* parent = nullptr);

    State state() const { return state_; }
    void selectNextHitPage();
    void selectPreviousHitPage();
    void jumpToPage(const storage::TranscriptSearchItem& item);
    void toggleMark(const storage::TranscriptSearchItem& item, const std::filesystem::path& rootFolderUrl,
                    bool marked);
    void loadMarks();
    QColor rowBackground(const storage::TranscriptSearchItem& item) const;
    /// The localised placeholder hit text.
    static QString placeholderText();

    const models::transcript::MarkedTexts& searchResultsModifiedItems() const { return marked; }
    std::vector<TranscriptHitRow*> rows() const { return rowViews; }
    std::optional<std::int64_t> scrollToPageIndex() const { return scrollTarget; }

private:
    using HitPageRule = std::function<std::optional<std::int64_t>(const std::vector<std::int64_t>&, std::int64_t)>;
    void stepHitPage(const HitPageRule& rule);
    void updateState();
    void rebuildRows();
    void refreshRows();
    void scrollTo(std::int64_t pageIndex);

    const style::PimStyle& style;
    platform::SettingsStore& settings;
    state::GlobalStateViewModel& gs;
    models::detail::DetailsViewModel& details;
    models::detail::TranscriptSearchResultsViewModel& results;
    models::transcript::SearchResultsModifiedManager& marks;
    State state_ = State::empty;
    models::transcript::MarkedTexts marked;
    std::optional<std::int64_t> scrollTarget;

    QStackedLayout* stack;
    QWidget* mailPage;
    QWidget* busyPage;
    QScrollArea* hitsPage;
    QWidget* emptyPage;
    QVBoxLayout* rowList;
    std::vector<TranscriptHitRow*> rowViews;
    QShortcut* nextShortcut;
    QShortcut* previousShortcut;
};

/// One row of the hit list.
class TranscriptHitRow : public QWidget {
    Q_OBJECT
public:
    TranscriptHitRow(storage::TranscriptSearchItem item, bool placeholder, QWidget* parent = nullptr);

    const storage::TranscriptSearchItem& item() const { return hit; }
    bool isPlaceholder() const { return placeholder; }
    void setBackground(const QColor& color);
    /// The mark box, when shown.
    QAbstractButton* markBox() const { return box; }
    void setMarkBox(QAbstractButton* markBox) { box = markBox; }
    /// The row's text, selectable with the mouse: a click on it that
    /// selects nothing is a click on the row.
    void setSelectableText(QLabel* text);

Q_SIGNALS:
    /// A click anywhere on the row (its buttons aside).
    void clicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const storage::TranscriptSearchItem hit;
    const bool placeholder;
    QColor background;
    QAbstractButton* box = nullptr;
    QLabel* text = nullptr;
};

} // namespace trovix::ui::transcript
