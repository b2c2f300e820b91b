#pragma once
// The modal sheets' host over the global state: what the sheets ask of the
// application (SheetHost.hpp) done by the global state, which must outlive
// it. Main thread.

#include "Trovix/models/sheets/SheetHost.hpp"

namespace trovix::state {

class GlobalStateViewModel;

class GlobalStateSheetHost final : public models::sheets::SheetHost {
public:
    explicit GlobalStateSheetHost(GlobalStateViewModel& gs) : gs(gs) {}

    void closeSheet() override;
    void quitApplication() override;
    void showModalSheet(models::sheets::ModalSheetViewStates state) override;
    bool processingBusy() const override;
    void addSearchableFolder(const std::filesystem::path& folder) override;
    void cancelSearch() override;
    void startAiFolderSetup(const std::optional<std::filesystem::path>& folder) override;
    void setUserinterfaceState(models::search::UserinterfaceStates state) override;
    void enableAppleMailSource() override;

private:
    GlobalStateViewModel& gs;
};

} // namespace trovix::state
