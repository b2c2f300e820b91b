#pragma once
// The setup's intro page: its title and description, three tiles naming what
// an AI folder does, and the big "Begin" button. Every tile and the button
// hand over to the folder page (0.5 s after the sheet closes; the button
// runs 0.1 s after its click). Main thread.

#include "Trovix/ui/aifolders/AiFolderSetupPages.hpp"

namespace trovix::ui {

class ModalSheetAiFolderSetup : public QWidget {
    Q_OBJECT
public:
    static constexpr double handOverSeconds = 0.5;

    ModalSheetAiFolderSetup(const AiFolderPageContext& context, QWidget* parent = nullptr);
};

} // namespace trovix::ui
