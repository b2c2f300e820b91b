#pragma once
// What the modal sheets ask of the application-wide state: closing the open
// sheet, quitting, asking for another sheet, the processing flag, adding a
// folder and switching the main window's work view. The application hands the
// sheets the global state's host (Trovix/state/GlobalStateSheetHost.hpp);
// tests record the calls. Main thread.

#include "Trovix/models/search/ListHost.hpp"
#include "Trovix/models/sheets/ModalSheetViewStates.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace trovix::models::sheets {

class SheetHost {
public:
    virtual ~SheetHost() = default;
    /// Ends the open sheet (writes false to the sheet flag).
    virtual void closeSheet() = 0;
    /// The orderly quit of the application.
    virtual void quitApplication() = 0;
    /// Asks for a sheet without a folder.
    virtual void showModalSheet(models::sheets::ModalSheetViewStates state) = 0;
    /// The indexing engine reported activity lately.
    virtual bool processingBusy() const = 0;
    /// Registers `folder` as a searchable folder, as the "Add Folder" command
    /// does once a folder is chosen.
    virtual void addSearchableFolder(const std::filesystem::path& folder) = 0;
    /// Leaves search mode.
    virtual void cancelSearch() = 0;
    /// Starts the AI-folder setup with `folder`'s stored setup (none: empty).
    virtual void startAiFolderSetup(const std::optional<std::filesystem::path>& folder) = 0;
    /// Switches the main window's work view; nothing when it is shown already.
    virtual void setUserinterfaceState(models::search::UserinterfaceStates state) = 0;
    /// Turns the Apple Mail source on (sidebar entry, indexer, setting).
    virtual void enableAppleMailSource() = 0;
};

/// The sheets' Close button and Escape: the sheet closes 0.05 s later,
/// unless `shown` then says the sheet they were pressed in has gone (ended
/// some other way meanwhile): the sheet showing by then is another one.
void closeSheetSoon(SheetHost& host, std::function<bool()> shown);
/// The sheets' Quit button and Ctrl+Q: the sheet closes, then the application quits.
void quitFromSheet(SheetHost& host);

} // namespace trovix::models::sheets
