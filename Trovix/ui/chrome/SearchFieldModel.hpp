#pragma once
// SearchFieldModel: what the toolbar's search field does with the user's
// typing, apart from the widget.
//
//   beginEditing   the first keystroke: outside search mode the global state
//                  enters it (activateSearch); in search mode nothing.
//   textEdited     every edit: the text goes into the search parameters at
//                  once (no search yet), and a search is due 0.5 s after this
//                  edit, replacing the one due before. When it comes due in
//                  search mode, searchWithQuotes is set from the text it was
//                  made for and the global state runs the search.
//   submit         Return: in search mode the due search is dropped, the
//                  search runs at once with the field's text, and 0.01 s later
//                  the focus goes to the result list (and the transcript opens
//                  in split mode when "autoToggleTranscriptKey" is on). Outside
//                  search mode nothing. Always handled: Return never reaches
//                  the window.
//   cancel         Escape: the global state leaves search mode; a due search
//                  stays due (it finds folder mode and does nothing).
//   clear          the clear button: the due search is dropped, and the global
//                  state leaves search mode.
// No minimum length is applied here; the search model decides what a short
// query means. Delays run on the shared scheduler, their work on the main
// executor. Main thread.

#include "Platform/MainTimer.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

#include <QObject>
#include <QString>

namespace platform {
class SettingsStore;
}

namespace trovix::ui {

class SearchFieldModel : public QObject {
    Q_OBJECT
public:
    static constexpr double searchDelaySeconds = 0.5;
    static constexpr double focusListDelaySeconds = 0.01;

    /// `gs` and `settings` must outlive the model.
    SearchFieldModel(state::GlobalStateViewModel& gs, platform::SettingsStore& settings, QObject* parent = nullptr);

    void beginEditing();
    void textEdited(const QString& text);
    /// Return; true: the key is handled here.
    bool submit(const QString& text);
    void cancel();
    void clear();

    /// A delayed search is waiting.
    bool searchPending() const { return delayedSearch.pending(); }
    /// The text the field shows for the global state's query.
    QString stateText() const;

private:
    void runSearch(const QString& text);

    state::GlobalStateViewModel& gs;
    platform::SettingsStore& settings;
    platform::MainTimer delayedSearch;
    platform::MainTimer afterSubmit;
};

} // namespace trovix::ui
