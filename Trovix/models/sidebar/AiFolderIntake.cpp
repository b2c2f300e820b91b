/*
 * Brings files into an AI folder by two routes that end on one serial queue: drops gather in
 * `pending` and are handed over as a batch after a pause, chosen items at once. `mutex` is held
 * only to add to or swap out `pending`, not during a copy, so a caller adding a drop doesn't wait
 * for file work. Filesystem failures are taken as error codes and cost an item or the rest of a
 * folder, while the remaining items go on.
 */
#include "Trovix/models/sidebar/AiFolderIntake.hpp"

#include "Platform/FreeName.hpp"
#include "Platform/PathContainment.hpp"
#include "Trovix/aifolders/AiFolderProcessingHelpers.hpp"
#include "Trovix/aifolders/FileManagerLog.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace trovix::models::sidebar {

namespace {

// front() on an empty name would be undefined, and a path ending in a separator has one.
bool isHidden(const fs::path& url) {
    const auto name = url.filename().string();
    return !name.empty() && name.front() == '.';
}

/// Copies one file to a free name in `aiFolder`, logged first.
std::optional<fs::path> copyFileLogged(const fs::path& aiFolder, const fs::path& source, std::error_code& error) {
    return ula::nextAvailableFileUrl(
        aiFolder / source.filename(),
        [&](const fs::path& candidate) {
            // A name that is plainly taken is passed over unlogged; the copy
            // itself refuses one taken since.
            if (const int taken = platform::nothingAt(candidate)) return std::error_code(taken, std::generic_category());
            // Logged first, so a copy that then fails still leaves a line.
            trovix::aifolders::FileManagerLog::shared().log("copy", source, candidate);
            return ula::copyToNewFile(source, candidate);
        },
        error);
}

/// The files of `folder`, of every level, flat into `aiFolder`.
void copyFolderContents(const fs::path& aiFolder, const fs::path& folder, std::vector<fs::path>& copied) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = entries->path();
        const auto status = fs::symlink_status(entry, error);
        if (error) break;
        if (fs::is_directory(status)) {
            // Passing the same `aiFolder` down flattens the tree: a/x.pdf and b/x.pdf both ask for
            // x.pdf, and the second gets the next free name. A failure below ends only that
            // sub-folder, since each call has its own `error`.
            copyFolderContents(aiFolder, entry, copied);
            continue;
        }
        if (isHidden(entry)) continue;
        // A link to a folder could lead back up the tree: not followed.
        if (fs::is_symlink(status) && fs::is_directory(entry, error)) continue;
        // Asking about a link whose target is gone can leave an error that says nothing about the
        // copy to come.
        error.clear();
        const auto destination = copyFileLogged(aiFolder, entry, error);
        if (!destination) break;
        copied.push_back(*destination);
    }
    if (error) std::cout << "Fehler beim Kopieren der Inhalte von " << folder.string() << ": " << error.message() << '\n';
}

} // namespace

bool mayCopyInto(const fs::path& aiFolder, const fs::path& source) {
    // The question is whether the AI folder lies in the source: /Docs into /Docs/AI is refused,
    // /Docs/AI/old into /Docs/AI is not.
    return !platform::isWithin(aiFolder, source);
}

std::optional<fs::path> copyDroppedItem(const fs::path& aiFolder, const fs::path& source) {
    if (!mayCopyInto(aiFolder, source)) return std::nullopt;
    std::error_code error;
    const bool folder = fs::is_directory(source, error);
    const auto destination = trovix::aifolders::AiFolderProcessingHelpers::uniqueFileUrl(
        aiFolder / source.filename(),
        [&](const fs::path& candidate) {
            return folder ? ula::makeNewFolder(candidate) : ula::copyToNewFile(source, candidate);
        },
        error);
    // The empty folder made above has claimed the name; since it exists, the source's contents go
    // directly into it.
    if (destination && folder)
        fs::copy(source, *destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (!destination || error) return std::nullopt;
    return destination;
}

std::vector<fs::path> copyChosenItems(const fs::path& aiFolder, const std::vector<fs::path>& chosen) {
    std::vector<fs::path> copied;
    for (const auto& item : chosen) {
        std::error_code error;
        if (fs::is_directory(item, error)) {
            if (mayCopyInto(aiFolder, item))
                copyFolderContents(aiFolder, item, copied);
            else
                std::cout << "[AiFolder] refused to copy " << item.string() << " into its own sub-folder\n";
            continue;
        }
        if (isHidden(item)) continue;
        if (const auto destination = copyFileLogged(aiFolder, item, error)) copied.push_back(*destination);
    }
    return copied;
}

// --- AiFolderIntake ------------------------------------------------------------

AiFolderIntake::AiFolderIntake() = default;

AiFolderIntake::~AiFolderIntake() = default;

void AiFolderIntake::addAiFolderDrop(const fs::path& aiFolder, const fs::path& dropped) {
    {
        const std::lock_guard lock(mutex);
        pending.emplace_back(aiFolder, dropped);
    }
    debouncer.debounce([this] {
        std::vector<std::pair<fs::path, fs::path>> batch;
        {
            const std::lock_guard lock(mutex);
            // Swapping under the lock puts each drop in exactly one batch; one that arrives during
            // the copying waits for the next.
            batch.swap(pending);
        }
        copies.post([batch = std::move(batch)] {
            for (const auto& [aiFolder, dropped] : batch) copyDroppedItem(aiFolder, dropped);
        });
    });
}

void AiFolderIntake::addChosenItems(const fs::path& aiFolder, std::vector<fs::path> chosen) {
    // The job runs after this call returns, so it owns its paths. It may overtake earlier drops
    // that are still waiting out their delay.
    copies.post([aiFolder, chosen = std::move(chosen)] { copyChosenItems(aiFolder, chosen); });
}

void AiFolderIntake::waitForCopies() {
    // Drops still in `pending` are not covered, as they reach the queue only after their delay.
    copies.drain();
}

} // namespace trovix::models::sidebar
