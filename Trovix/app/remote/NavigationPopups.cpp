// Popups and layout diagnostics: whether a sheet shows on the main window,
// closing it, and the measured geometry of the result table.
#include "Trovix/app/remote/NavigationHandler.hpp"

#include "Trovix/app/remote/WindowProbesToolkit.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "Trovix/ui/list/ListTableViewRef.hpp"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <nlohmann/json.hpp>

namespace trovix::app::remote {

namespace {

/// The sheet shown (the flag) and the one that was asked for.
struct PopupReading {
    bool hasPopup = false;
    std::string popupType;
};

PopupReading readPopup(const state::GlobalStateViewModel& gs) {
    return {gs.showingModalSheet(), std::string(name(gs.modalSheetState()))};
}

/// The result table's geometry. The table is its own scroll view in Qt: the
/// "table" is the scrolled content (the rows under the headers, in the
/// viewport's coordinates), the "scroll view" the table widget itself.
nlohmann::ordered_json measureTable() {
    nlohmann::ordered_json body;
    QTableView* table = ui::list::ListTableViewRef::shared().tableView();
    if (!table || !table->viewport()) {
        body["tableView_frame"] = "nil";
        body["scrollView_frame"] = "nil";
        body["column_width"] = 0;
        body["contentInsets"] = "nil";
        body["intercellSpacing"] = "nil";
        body["tableStyle"] = -1;
        return body;
    }
    const QHeaderView* columns = table->horizontalHeader();
    const QHeaderView* rows = table->verticalHeader();
    const QRectF content(-table->horizontalScrollBar()->value(), -table->verticalScrollBar()->value(),
                         columns->length(), rows->length());
    // The insets of the rows' area: the headers and scroll bars around it.
    const QRect frame = table->contentsRect();
    const QRect rowsArea = table->viewport()->geometry();
    const QMargins insets(rowsArea.left() - frame.left(), rowsArea.top() - frame.top(),
                          frame.right() - rowsArea.right(), frame.bottom() - rowsArea.bottom());
    const double spacing = table->showGrid() ? 1.0 : 0.0;
    body["tableView_frame"] = rectText(content);
    body["scrollView_frame"] = rectText(table->geometry());
    body["column_width"] = columns->count() > 0 ? static_cast<double>(table->columnWidth(0)) : 0.0;
    body["contentInsets"] = "T=" + decimalText(insets.top()) + " L=" + decimalText(insets.left()) +
                            " B=" + decimalText(insets.bottom()) + " R=" + decimalText(insets.right());
    body["intercellSpacing"] = sizeText(QSizeF(spacing, spacing));
    // Rows span the table's whole width without inset: the plain style.
    body["tableStyle"] = 4;
    // Row 0 and its first cell, in the table's coordinates, when the model has them.
    const QAbstractItemModel* model = table->model();
    if (model && model->rowCount() > 0 && !table->isRowHidden(0)) {
        const double top = rows->sectionPosition(0);
        const double height = table->rowHeight(0);
        body["firstRowView_frame"] = rectText(QRectF(0, top, columns->length(), height));
        if (model->columnCount() > 0 && !table->isColumnHidden(0))
            body["firstCellView_frame"] =
                rectText(QRectF(columns->sectionPosition(0), top, table->columnWidth(0), height));
    }
    return body;
}

} // namespace

api::ApiResponse NavigationHandler::popups() const {
    const auto reading = access->onMain([](RemoteWindow& window) { return readPopup(window.gs); });
    if (!reading) return windowUnavailable();
    nlohmann::ordered_json body;
    body["has_popup"] = reading->hasPopup;
    if (reading->hasPopup) body["popup_type"] = reading->popupType;
    return api::ApiResponse::json(200, body);
}

api::ApiResponse NavigationHandler::dismissPopup() const {
    const auto reading = access->onMain([](RemoteWindow& window) {
        const PopupReading popup = readPopup(window.gs);
        // Through the observable setter: the delegate closes the sheet window
        // on a later turn of the main thread.
        if (popup.hasPopup) window.gs.setShowingModalSheet(false);
        return popup;
    });
    if (!reading) return windowUnavailable();
    if (!reading->hasPopup)
        return api::ApiResponse::json(200, {{"success", false}, {"message", "No popup is currently shown"}});
    return api::ApiResponse::json(200, {{"success", true}, {"message", "Dismissed popup: " + reading->popupType}});
}

api::ApiResponse NavigationHandler::debugMargins() const {
    const auto body = access->onMain([](RemoteWindow&) { return measureTable(); });
    if (!body) return windowUnavailable();
    return api::ApiResponse::json(200, *body);
}

} // namespace trovix::app::remote
