/*
 * Keeps one dropped folder for the process and, after a short delay, turns the user's choice into
 * a call on the host. The folder is looked up when the delayed work runs, so one recorded in the
 * meantime is the one used. A separate filter passes on the plain directories of a list.
 */
#include "Trovix/models/sheets/FolderDropSelection.hpp"

#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <cstdlib>

namespace trovix::models::sheets {

using models::search::UserinterfaceStates;

// Returns a reference to a function-local static, so assigning through it changes what later calls
// see.
std::optional<std::filesystem::path>& droppedFolderUrl() {
    static std::optional<std::filesystem::path> url;
    return url;
}

namespace {

void runDropSelection(SheetHost& host, MainCategorySelectionTypes category) {
    const auto& folder = droppedFolderUrl();
    switch (category) {
    case MainCategorySelectionTypes::searchableFolder:
        if (folder) host.addSearchableFolder(*folder);
        return;
    case MainCategorySelectionTypes::aiFolder:
        if (folder) host.startAiFolderSetup(*folder);
        return;
    case MainCategorySelectionTypes::workFlows:
        return host.setUserinterfaceState(UserinterfaceStates::rules);
    case MainCategorySelectionTypes::saveEmailAttachments:
        return host.setUserinterfaceState(UserinterfaceStates::saveEmailAttachments);
    case MainCategorySelectionTypes::autoReplyEmails:
        return host.setUserinterfaceState(UserinterfaceStates::autoReplyEmails);
    }
    // Every enumerator returns above; only a value outside the enum gets here.
    std::abort();
}

} // namespace

void handleDropSelection(SheetHost& host, MainCategorySelectionTypes category) {
    // `host` is captured by reference and must outlive the delay.
    ula::runOnMainQueue(dropSelectionDelaySeconds, false, [&host, category] { runDropSelection(host, category); });
}

// Duplicates are kept, and an empty list gives an empty one.
std::vector<std::filesystem::path> droppedFoldersToAdd(const std::vector<std::filesystem::path>& urls) {
    std::vector<std::filesystem::path> folders;
    for (const auto& url : urls)
        if (ula::isPlainDirectory(url)) folders.push_back(url);
    return folders;
}

} // namespace trovix::models::sheets
