#pragma once
// GlobalStateHosts — the global state as the transcript blocks, the
// duplicates scan and the drops need it: the pane's mode, the detail pane's
// selection and the list focus, folder registration, alerts (message boxes
// over the active window, texts localised) and bringing the application to
// the front. Main thread; `gs` must outlive the object.

#include "Trovix/models/drops/DroppedItemsManager.hpp"
#include "Trovix/models/duplicates/DuplicatesScanViewModel.hpp"
#include "Trovix/models/transcript/TranscriptOcrItemsViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

namespace trovix::ui::transcript {

class GlobalStateHosts : public models::transcript::TranscriptBlocksHost, public models::duplicates::DuplicatesHost, public models::drops::DropsHost {
public:
    explicit GlobalStateHosts(state::GlobalStateViewModel& gs) : gs(gs) {}

    bool isBlockListShown() const override;
    void showBlockList() override;

    void selectDetailsItem(const std::optional<PimItem>& item) override;
    void focusListView() override;

    void setAddingFolder(bool adding) override;
    void addRootFolder(const std::filesystem::path& folder) override;
    void showAlert(const models::drops::DropAlert& alert) override;
    void activateApplication() override;

private:
    state::GlobalStateViewModel& gs;
};

/// Connects the global state's new blocks to `model` (for the model's life).
void followNewBlocks(state::GlobalStateViewModel& gs, models::transcript::TranscriptOcrItemsViewModel& model);

} // namespace trovix::ui::transcript
