#pragma once
// PageStripPopup: the page strip the detail toolbar's page counter opens, a
// popup 300 wide below the counter: every page of the shown document in a
// grid (cells at least 80 wide, as many to a row as fit), each with its
// thumbnail 40 wide in a thin black frame and its number; the pages whose
// text holds the query are marked (a tinted cell, the number in bold), and
// the shown page is outlined. A click on a cell, or Return on it, closes the
// strip and shows that page; Escape closes it.
//
// Bounds: the pages are listed at once, whatever their number; only the
// cells on screen are drawn, each asking the detail model for its thumbnail
// (the model holds a bounded set and has a missing one loaded off the main
// thread), scaled once and kept in a small cache of its own; a page whose
// thumbnail has not come yet shows a blank page until it comes.
//
// PageStripModel is the grid's model: one row per page (0-based), with the
// page's hit count (HitsRole) and its thumbnail (ThumbnailRole, a
// std::shared_ptr<const processing::Bitmap>, empty while there is none).
// Main thread.

#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/models/detail/TranscriptSearchResultsViewModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QAbstractListModel>
#include <QFrame>

#include <map>

class QListView;

namespace trovix::ui {

class PageStripModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { HitsRole = Qt::UserRole + 1, ThumbnailRole };

    /// `transcript` may be null (no page is marked); both must outlive the model.
    PageStripModel(models::detail::DetailsViewModel& details, const models::detail::TranscriptSearchResultsViewModel* transcript,
                   QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    /// The hits on page `page` of the shown document (0 when none).
    std::int64_t hitsOn(std::int64_t page) const;
    /// The thumbnail held for `page`, or none yet (it is asked for then).
    std::shared_ptr<const processing::Bitmap> thumbnail(std::int64_t page) const;

private:
    void containerChanged();
    void hitsChanged();

    models::detail::DetailsViewModel& details;
    const models::detail::TranscriptSearchResultsViewModel* transcript;
    int pages = 0;
    std::filesystem::path document;
    std::map<std::int64_t, std::int64_t> hits; ///< page → hits, of the shown document
};

class PageStripPopup : public QFrame {
    Q_OBJECT
public:
    static constexpr int stripWidth = 300;
    static constexpr int cellWidth = 84;
    static constexpr int thumbnailWidth = 40;

    /// Everything must outlive the popup; `transcript` may be null.
    PageStripPopup(const style::PimStyle& style, models::detail::DetailsViewModel& details,
                   const models::detail::TranscriptSearchResultsViewModel* transcript, double fontSize,
                   QWidget* parent = nullptr);

    /// Opens the strip below `anchor`, the shown page in view.
    void showBelow(QWidget* anchor);

    PageStripModel& model() { return pageModel; }
    QListView* grid() const { return view; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(const QModelIndex& index);

    models::detail::DetailsViewModel& details;
    PageStripModel pageModel;
    QListView* view;
};

} // namespace trovix::ui
