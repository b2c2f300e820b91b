#pragma once
// The setup's final page: the closing title, a panel naming the chosen AI
// folder, two panels of information and the "Let's Go" button, which closes
// the sheet and 0.1 s later saves the setup and registers the folders
// (saveAndRegisterAiFolder). Main thread.

#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"

namespace trovix::ui {

class ModalSheetAiFolderSetupFinalPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double saveDelaySeconds = 0.1;

    ModalSheetAiFolderSetupFinalPage(const AiFolderPageContext& context, QWidget* parent = nullptr);
};

} // namespace trovix::ui
