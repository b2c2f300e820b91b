#pragma once
// The sheet in which the user switches the exclusion of file extensions on or
// off and edits the global list: Add, select a row, edit its extension, note
// and switch in the detail card, Remove. The list is written after Add and
// Remove and whenever the detail card goes away (the switch turned off, the
// sheet closed); typing changes only the sheet's copy until then. The switch
// is written at once; no rescan starts. Main thread.

#include "Trovix/models/preferences/FileExtensionsViewModel.hpp"
#include "Trovix/models/preferences/StoredSettings.hpp"
#include "Trovix/models/sheets/SheetHost.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

class QCheckBox;
class QVBoxLayout;

namespace trovix::ui {

class ModalSheetExcludeFileExtensionsFromIndexView : public QWidget {
    Q_OBJECT
public:
    ModalSheetExcludeFileExtensionsFromIndexView(
        const style::PimStyle& style, models::sheets::SheetHost& host,
        platform::SettingsStore& settings = platform::SettingsStore::standard(), QWidget* parent = nullptr);
    ~ModalSheetExcludeFileExtensionsFromIndexView() override;

    models::preferences::FileExtensionsViewModel& viewModel() { return model; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    bool active() const;
    void showRows();
    void showCard();
    void saveIfCardShown();
    void dropCard();

    const style::PimStyle& style;
    models::preferences::StoredSettings stored;
    models::preferences::FileExtensionsViewModel model;
    QCheckBox* activate;
    QWidget* listSection;
    QVBoxLayout* rows;
    QVBoxLayout* cardColumn;
    QWidget* card = nullptr;
    QWidget* addButton;
    QWidget* removeButton;
    bool cardShown = false;
};

} // namespace trovix::ui
