#pragma once
// The setup's folder page ("Step 1 of 3"): the AI folder's row, and once it
// has a folder, the optional section: a row per sub-folder, the add button
// and "Next" (which closes the sheet and 0.1 s later asks for the company
// page).
//
// A row (AiFolderSetupSubItemView) shows its folder's path (or "Select
// Folder"), on the main row a description, on sub-folder rows the remove
// symbol (removes at once, no question), and for a row with a folder the
// switch "move files that cannot be processed", which shows the button that
// chooses that folder. Switching off only hides the button; the switch starts
// on whenever the entry has such a folder. A tap on the row shrinks it to 0.9,
// opens the folder chooser 0.07 s later and brings the row back 0.1 s after
// the tap; the chosen folder goes to the model, whose checks may refuse it
// with their own alert. Rows follow the model's uglyViewRefresh and keep their
// last copy when their entry is gone. Main thread.

#include "Trovix/aifolders/AiFolderSetup.hpp"
#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"

#include <QPointer>

#include <map>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace trovix::models::aifolders {
class AiFolderSetupViewModel;
}

namespace trovix::ui {

class AiFolderSetupSubItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr double pressedScale = 0.9;
    static constexpr double chooserDelaySeconds = 0.07;
    static constexpr double releaseDelaySeconds = 0.1;

    AiFolderSetupSubItemView(const AiFolderPageContext& context, aifolders::AiFolderUrlItem item,
                             QString buttonDescription, bool showRemoveButton, QWidget* parent = nullptr);

    const aifolders::AiFolderUrlItem& urlItem() const { return aiFolderUrlItem; }
    bool isButtonPressed() const { return buttonPressed; }
    bool moveFiles() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void tap();
    void setButtonPressed(bool value);
    void refreshFromModel();
    void showItem();

    const style::PimStyle& style;
    state::GlobalStateViewModel& gs;
    models::aifolders::AiFolderSetupViewModel& model;
    aifolders::AiFolderUrlItem aiFolderUrlItem;
    bool buttonPressed = false;
    QLabel* folderText;
    QCheckBox* moveFilesSwitch;
    QPushButton* unknownFilesButton;
};

class ModalSheetAiFolderSetupPage2 : public QWidget {
    Q_OBJECT
public:
    static constexpr double addDelaySeconds = 0.1;
    static constexpr double handOverSeconds = 0.1;

    ModalSheetAiFolderSetupPage2(const AiFolderPageContext& context, QWidget* parent = nullptr);

private:
    void updateSections();

    const AiFolderPageContext context;
    models::aifolders::AiFolderSetupViewModel& model;
    QWidget* optionalSection;
    QVBoxLayout* subRows;
    std::map<std::string, QPointer<AiFolderSetupSubItemView>> rowsById;
};

} // namespace trovix::ui
