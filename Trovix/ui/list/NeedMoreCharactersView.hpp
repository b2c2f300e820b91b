#pragma once
// NeedMoreCharactersView — the short-query hint of the search header: how
// many characters the query still lacks before a search starts
// (needMoreCharactersText), and an information button that opens the
// preferences on their search tab. Both carry the tool tip "You can change
// this in the preferences.". It follows the query and the minimum as they
// change. Main thread.

#include <QWidget>

#include <functional>

class QLabel;

namespace trovix {
class PimStyle;
}
namespace trovix::shell {
class GlobalStateViewModel;
}

namespace trovix::ui::list {

class NeedMoreCharactersView : public QWidget {
    Q_OBJECT
public:
    /// `showPreferences` shows (or makes) the preferences window.
    NeedMoreCharactersView(const PimStyle& style, shell::GlobalStateViewModel& gs, std::function<void()> showPreferences,
                           double fontSize = 13, QWidget* parent = nullptr);

    QString message() const;
    /// The information button's action.
    void openSearchPreferences();
    void refresh();

private:
    shell::GlobalStateViewModel& gs;
    std::function<void()> showPreferences;
    QLabel* text;
};

} // namespace trovix::ui::list
