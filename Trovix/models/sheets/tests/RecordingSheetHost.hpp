#pragma once
// The global state as the sheets see it, for tests: it records what the
// sheets ask of it, one line per call, and answers processingBusy from `busy`.

#include "Trovix/models/sheets/SheetHost.hpp"

#include <string>
#include <vector>

namespace trovix::models::sheets::testing {

class RecordingSheetHost : public SheetHost {
public:
    void closeSheet() override { calls.push_back("closeSheet"); }
    void quitApplication() override { calls.push_back("quitApplication"); }
    void showModalSheet(models::sheets::ModalSheetViewStates state) override {
        calls.push_back("showModalSheet " + std::string(models::sheets::name(state)));
    }
    bool processingBusy() const override { return busy; }
    void addSearchableFolder(const std::filesystem::path& folder) override {
        calls.push_back("addSearchableFolder " + folder.string());
    }
    void cancelSearch() override { calls.push_back("cancelSearch"); }
    void startAiFolderSetup(const std::optional<std::filesystem::path>& folder) override {
        calls.push_back("startAiFolderSetup " + (folder ? folder->string() : std::string("none")));
    }
    void setUserinterfaceState(models::search::UserinterfaceStates state) override {
        calls.push_back("setUserinterfaceState " + std::to_string(static_cast<int>(state)));
    }
    void enableAppleMailSource() override { calls.push_back("enableAppleMailSource"); }

    bool busy = false;
    std::vector<std::string> calls;
};

} // namespace trovix::models::sheets::testing
