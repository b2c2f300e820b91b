#pragma once
// DroppedItemsManager — what happens to files and folders dropped on the
// sidebar. A drag delivers its URLs one at a time, so each kind of drop is
// collected and handled as one batch 1.0 s after its last URL (each kind has
// its own timer; a URL twice in a batch counts once):
//
//   - on the sidebar pane: a batch of exactly one plain folder is registered
//     as a searchable folder (isAddingFolder goes on first); any other batch
//     is refused with the alert "Info" / "instructionSelectFolder";
//   - on a sidebar row: a row that is no AI folder refuses every URL at once
//     with the alert "generalHintTitle" / "aiFolderOnlyAcceptsDrops"; for an
//     AI folder every dropped item is copied into the row's root folder.
// After each batch the application comes to the front.
//
// Copies (on a serial queue of their own, never on the main thread):
//   (1) The target name is the dropped item's name, made unique
//       (AiFolderProcessingHelpers::uniqueFileUrl): a name that would look
//       like one of the AI folder's own sub-folders (a year 1901...2499, or
//       "Ohne Zuordnung") becomes a fresh UUID and a full stop; a taken name
//       gets " 1", " 2", ... before the extension.
//   (2) Nothing is ever overwritten: each name is claimed by making the
//       copy there, so a target that appears meanwhile only moves the copy
//       to the next name; when all names are taken the copy fails (4).
//   (3) A folder dropped into itself or into one of its own sub-folders is
//       skipped (the copy would contain itself without end).
//   (4) A copy that fails is skipped and the pass goes on; it is logged.
//
// Main thread for the entry points and every call of the host. The timers run
// on the shared scheduler and hand over to the main executor.

#include <QMimeData>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {
class SerialQueue;
}

namespace trovix::models::drops {

/// An informational alert with one button; the texts are keys the views localise.
struct DropAlert {
    std::string title;
    std::string message;
    std::string button;
    bool operator==(const DropAlert&) const = default;
};

/// What the drops need of the application. Main thread.
class DropsHost {
public:
    virtual ~DropsHost() = default;
    /// The global state's isAddingFolder flag.
    virtual void setAddingFolder(bool adding) = 0;
    /// Registers `folder` as a searchable folder (the folder registry with its
    /// own checks and alerts; the global state clears isAddingFolder).
    virtual void addRootFolder(const std::filesystem::path& folder) = 0;
    virtual void showAlert(const DropAlert& alert) = 0;
    /// Brings the application to the front.
    virtual void activateApplication() = 0;
};

/// The local files and folders a drop carries; other URLs are ignored.
std::vector<std::filesystem::path> droppedFileUrls(const QMimeData& data);

class DroppedItemsManager {
public:
    static constexpr double batchDelaySeconds = 1.0;

    /// `host` must outlive the manager.
    explicit DroppedItemsManager(DropsHost& host);
    /// Drops batches not yet due and waits for a copy pass under way.
    ~DroppedItemsManager();
    DroppedItemsManager(const DroppedItemsManager&) = delete;
    DroppedItemsManager& operator=(const DroppedItemsManager&) = delete;

    /// A URL dropped on the sidebar pane.
    void addDroppedSidebarUrl(const std::filesystem::path& url);
    /// A URL dropped on a row whose root folder is `rootFolder`.
    void addDroppedSidebarItemUrl(bool isAiFolder, const std::filesystem::path& rootFolder,
                                  const std::filesystem::path& droppedUrl);

    /// Waits until the copy passes started so far have finished (their
    /// activation may still be queued on the main executor).
    void waitForCopies();

private:
    struct State;
    void processDroppedSidebarUrls();
    void copyDroppedSidebarItemUrls();

    DropsHost& host;
    std::shared_ptr<State> state;
    std::unique_ptr<platform::SerialQueue> copier; // last: drained before the fields above go
};

} // namespace trovix::models::drops
