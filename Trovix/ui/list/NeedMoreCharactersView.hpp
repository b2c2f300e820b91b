#pragma once
// NeedMoreCharactersView — the short-query hint of the search header: how
// many characters the query still lacks before a search starts, or why a
// query finds nothing when the search said so (shortQueryHintText), and an
// information button that opens the preferences on their search tab. Both
// carry the tool tip "You can change this in the preferences.". It follows
// the query, the minimum and the search's message as they change. Main thread.

#include <QWidget>

#include <functional>

class QLabel;

namespace trovix::style {
class PimStyle;
}
namespace trovix::state {
class GlobalStateViewModel;
}
namespace trovix::models::search {
class ListSearchViewModel;
}

namespace trovix::ui::list {

class NeedMoreCharactersView : public QWidget {
    Q_OBJECT
public:
    /// `showPreferences` shows (or makes) the preferences window; `searchList`
    /// must outlive the view.
    NeedMoreCharactersView(const style::PimStyle& style, state::GlobalStateViewModel& gs,
                           const models::search::ListSearchViewModel& searchList, std::function<void()> showPreferences,
                           double fontSize = 13, QWidget* parent = nullptr);

    QString message() const;
    /// The information button's action.
    void openSearchPreferences();
    void refresh();

private:
    state::GlobalStateViewModel& gs;
    const models::search::ListSearchViewModel& searchList;
    std::function<void()> showPreferences;
    QLabel* text;
};

} // namespace trovix::ui::list
