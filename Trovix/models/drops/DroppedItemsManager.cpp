/*
 * Gathers items dropped on the sidebar into batches and handles each batch once the drops pause.
 * Drops on the sidebar itself and drops on one of its folders wait in separate sets, each with its
 * own request counter. A batch of the first kind ends in a new root folder or a hint. The second
 * kind is copied on a serial queue, after which control returns to the main queue to activate the
 * application. Delayed tasks hold the shared state weakly, so they do nothing once it is gone.
 */
#include "Trovix/models/drops/DroppedItemsManager.hpp"

#include "Platform/Executor.hpp"
#include "Platform/PathContainment.hpp"
#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"
#include "UlaTools/Dispatch.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <QUrl>

#include <algorithm>
#include <iostream>

namespace fs = std::filesystem;

namespace trovix::models::drops {

namespace {

/// The dropped item as a path that names it (no trailing "/").
fs::path droppedItem(const fs::path& url) {
    // "/a/b/" normalises with its trailing slash and has no filename, so the parent path "/a/b" is
    // taken; otherwise the target name in copyInto would be empty.
    fs::path item = url.lexically_normal();
    if (!item.has_filename()) item = item.parent_path();
    return item;
}

/// Copies `dropped` into `rootFolder` (rules 1 to 4 of the header).
void copyInto(const fs::path& url, const fs::path& rootFolder) {
    const fs::path dropped = droppedItem(url);
    try {
        if (platform::isWithin(rootFolder, dropped)) {
            std::cout << "Drop skipped: " << dropped << " would be copied into itself" << std::endl;
            return;
        }
        // Looks at the link itself, so a link to a folder is copied as a link and not as a folder.
        const auto status = fs::symlink_status(dropped);
        std::error_code error;
        const auto target = trovix::aifolders::AiFolderProcessingHelpers::uniqueFileUrl(
            rootFolder / dropped.filename(),
            [&](const fs::path& candidate) {
                // Trying a name also creates it: a link or file is complete here, a folder is
                // still empty.
                std::error_code made;
                if (fs::is_symlink(status))
                    fs::copy_symlink(dropped, candidate, made);
                else
                    made = fs::is_directory(status) ? ula::makeNewFolder(candidate) : ula::copyToNewFile(dropped, candidate);
                return made;
            },
            error);
        if (!target) throw fs::filesystem_error("no copy made", rootFolder / dropped.filename(), error);
        // The folder already exists under its chosen name, so this fills it; links inside stay
        // links.
        if (fs::is_directory(status))
            fs::copy(dropped, *target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    } catch (const std::exception& error) {
        // Caught per item, so one failed copy does not stop the rest of the batch.
        std::cout << "Drop copy of " << dropped << " failed: " << error.what() << std::endl;
    }
}

} // namespace

std::vector<fs::path> droppedFileUrls(const QMimeData& data) {
    std::vector<fs::path> files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    return files;
}

struct DroppedItemsManager::State {
    DroppedItemsManager* owner = nullptr;
    std::set<fs::path> droppedSidebarUrls;
    // As a set, it copies an item dropped twice on the same folder in one batch only once.
    std::set<std::pair<fs::path, fs::path>> droppedSidebarItemUrls; // (root folder, dropped item)
    std::uint64_t sidebarRequest = 0;
    std::uint64_t itemRequest = 0;

    /// Runs `handle` on the owner 1.0 s after the last request of its kind.
    void debounce(std::uint64_t DroppedItemsManager::State::*request, void (DroppedItemsManager::*handle)(),
                  const std::shared_ptr<State>& self) {
        // Three quick drops take numbers 1, 2 and 3; when their tasks run the counter is 3, so
        // only the last calls the handler.
        const std::uint64_t current = ++(this->*request);
        ula::runOnMainQueue(batchDelaySeconds, false, [weak = std::weak_ptr(self), request, handle, current] {
            const auto state = weak.lock();
            if (state && (*state).*request == current) (state->owner->*handle)();
        });
    }
};

DroppedItemsManager::DroppedItemsManager(DropsHost& host)
    : host(host), state(std::make_shared<State>()),
      copier(std::make_unique<platform::SerialQueue>("trovix.drops")) {
    state->owner = this;
}

DroppedItemsManager::~DroppedItemsManager() {
    copier->stop();
}

void DroppedItemsManager::addDroppedSidebarUrl(const fs::path& url) {
    state->droppedSidebarUrls.insert(url);
    state->debounce(&State::sidebarRequest, &DroppedItemsManager::processDroppedSidebarUrls, state);
}

void DroppedItemsManager::addDroppedSidebarItemUrl(bool isAiFolder, const fs::path& rootFolder,
                                                   const fs::path& droppedUrl) {
    if (!isAiFolder) {
        host.showAlert({"generalHintTitle", "aiFolderOnlyAcceptsDrops", "Dismiss"});
        return;
    }
    state->droppedSidebarItemUrls.emplace(rootFolder, droppedUrl);
    state->debounce(&State::itemRequest, &DroppedItemsManager::copyDroppedSidebarItemUrls, state);
}

void DroppedItemsManager::waitForCopies() {
    // Drops still waiting out the delay are not on the queue yet, so they are not covered.
    copier->drain();
}

void DroppedItemsManager::processDroppedSidebarUrls() {
    const auto urls = std::exchange(state->droppedSidebarUrls, {});
    // Two folders, or a single file, lead to the hint instead.
    if (urls.size() == 1 && ula::isPlainDirectory(*urls.begin())) {
        host.setAddingFolder(true);
        host.addRootFolder(*urls.begin());
    } else {
        host.showAlert({"Info", "instructionSelectFolder", "Dismiss"});
    }
    host.activateApplication();
}

void DroppedItemsManager::copyDroppedSidebarItemUrls() {
    // The set is emptied into the task before posting, so the worker owns its batch and later
    // drops start a new one.
    copier->post([drops = std::exchange(state->droppedSidebarItemUrls, {}), weak = std::weak_ptr(state)] {
        for (const auto& [rootFolder, dropped] : drops) copyInto(dropped, rootFolder);
        ula::runOnMainQueue(0, false, [weak] {
            if (const auto state = weak.lock()) state->owner->host.activateApplication();
        });
    });
}

} // namespace trovix::models::drops
