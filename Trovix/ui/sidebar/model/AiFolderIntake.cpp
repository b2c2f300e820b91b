/*
 * Copies files and folders into an AI folder through a queue, each under a name that is not yet
 * taken. The intake's methods only hand over work: dropped items are first gathered in a list
 * under a mutex and passed on as a batch, while chosen items go to the queue at once. The free
 * functions do the copying, and they treat the two sources differently: a dropped folder arrives
 * as a folder, a chosen one is flattened into its files.
 */
#include "Trovix/ui/sidebar/model/AiFolderIntake.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/PathContainment.hpp"
#include "Platform/Scheduler.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaTools/Uuid.hpp"

#include <charconv>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace trovix::ui {

namespace {

/// The names of the AI folder's own sub-folders: years and the folder of
/// documents without an assignment.
bool isReservedName(const std::string& name) {
    if (name == "Ohne Zuordnung") return true;
    if (name.empty() || name.size() > 4) return false;
    int year = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), year);
    // The whole name must be the number: "2024" is reserved, "1900" lies outside the range, and
    // "20a4" stops the parser before the end of the name.
    return error == std::errc() && end == name.data() + name.size() && year >= 1901 && year <= 2499;
}

bool isHidden(const fs::path& url) {
    const auto name = url.filename().string();
    return !name.empty() && name.front() == '.';
}

/// Copies one file to a free name in `aiFolder`, logged first.
std::optional<fs::path> copyFileLogged(const fs::path& aiFolder, const fs::path& source, std::error_code& error) {
    const fs::path destination = ula::nextAvailableFileUrl(aiFolder / source.filename());
    // Written before the attempt, so a line in the log does not prove that the copy succeeded.
    FileManagerLog::shared().log("copy", source, destination);
    // copy_options::none refuses an existing destination: nothing is overwritten.
    if (!fs::copy_file(source, destination, fs::copy_options::none, error)) return std::nullopt;
    return destination;
}

/// The files of `folder`, of every level, flat into `aiFolder`.
void copyFolderContents(const fs::path& aiFolder, const fs::path& folder, std::vector<fs::path>& copied) {
    // Each level has its own error: a failure in a sub-folder is printed there and ends that
    // level, while the level above goes on with its next entry.
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path entry = entries->path();
        // Looks at the link itself, not its target, so a linked folder does not count as a
        // directory here and reaches the link check below.
        const auto status = fs::symlink_status(entry, error);
        if (error) break;
        if (fs::is_directory(status)) {
            copyFolderContents(aiFolder, entry, copied);
            continue;
        }
        if (isHidden(entry)) continue;
        // A link to a folder could lead back up the tree: not followed.
        if (fs::is_symlink(status) && fs::is_directory(entry, error)) continue;
        // The look at a link's target can leave an error behind, for instance when the target is
        // gone; from here on the error should speak for the copy alone.
        error.clear();
        const auto destination = copyFileLogged(aiFolder, entry, error);
        // Leaves the remaining entries of this level uncopied; what was copied before stays listed
        // in `copied`.
        if (!destination) break;
        copied.push_back(*destination);
    }
    if (error) std::cout << "Fehler beim Kopieren der Inhalte von " << folder.string() << ": " << error.message() << '\n';
}

} // namespace

fs::path uniqueFileUrl(const fs::path& target) {
    fs::path url = target;
    // A dropped folder named "2024" would be taken for one of the AI folder's own year folders, so
    // it gets a random name. "2024.pdf" is not reserved, as the whole file name is compared.
    if (isReservedName(target.filename().string())) {
        const auto extension = target.extension().string();
        url = target.parent_path() / (ula::Uuid::random().toString() + (extension.empty() ? "" : extension));
    }
    return ula::nextAvailableFileUrl(url);
}

bool mayCopyInto(const fs::path& aiFolder, const fs::path& source) {
    // With /a as the source and /a/b as the AI folder, the copy would land inside the tree being
    // read, so this pair is refused.
    return !platform::isWithin(aiFolder, source);
}

std::optional<fs::path> copyDroppedItem(const fs::path& aiFolder, const fs::path& source) {
    if (!mayCopyInto(aiFolder, source)) return std::nullopt;
    const fs::path destination = uniqueFileUrl(aiFolder / source.filename());
    std::error_code error;
    if (fs::is_directory(source, error)) {
        // Also returns false, without an error, when the folder already exists; giving up then
        // keeps the copy from mixing with foreign content.
        if (!fs::create_directory(destination, error)) return std::nullopt;
        // Links are copied as links, so the copy does not wander out of the dropped tree or run in
        // circles.
        fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else {
        fs::copy_file(source, destination, fs::copy_options::none, error);
    }
    if (error) return std::nullopt;
    return destination;
}

std::vector<fs::path> copyChosenItems(const fs::path& aiFolder, const std::vector<fs::path>& chosen) {
    std::vector<fs::path> copied;
    for (const auto& item : chosen) {
        std::error_code error;
        if (fs::is_directory(item, error)) {
            // Checking the top folder is enough for the whole recursion: an AI folder that is not
            // within it is not within its sub-folders either.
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

// --- FileManagerLog --------------------------------------------------------------

FileManagerLog& FileManagerLog::shared() {
    static FileManagerLog log;
    return log;
}

fs::path FileManagerLog::logFileUrl() {
    return ula::applicationSupportDirectory() / "FileManagerLog.txt";
}

void FileManagerLog::log(std::string_view message, const std::optional<fs::path>& source,
                         const std::optional<fs::path>& destination) {
    std::string line = "[" + ula::dateString(platform::Scheduler::shared().clock().wallNow(), "yyyy-MM-dd HH:mm:ss") +
                       "] " + std::string(message);
    for (const auto& url : {source, destination})
        if (url) line += " " + url->string();
    line += '\n';

    // Covers the existence test and the write together. Otherwise two threads could both find no
    // file, and the second one's new file would replace the first one's line.
    const std::lock_guard lock(mutex);
    const fs::path file = logFileUrl();
    std::error_code error;
    if (fs::exists(file, error)) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << line;
        // Brings a failed write to light before the stream is tested.
        out.flush();
        if (!out) std::cout << "Fehler beim Schreiben in die Log-Datei: " << std::strerror(errno) << '\n';
        return;
    }
    try {
        platform::writeFileAtomically(file, line);
    } catch (const std::exception& failure) {
        std::cout << "Fehler beim Schreiben in die Log-Datei: " << failure.what() << '\n';
    }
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
            // Takes every pair gathered so far and leaves the list empty, so no pair is copied
            // twice. The lock ends with this block, and new drops need not wait for the copying.
            batch.swap(pending);
        }
        copies.post([batch = std::move(batch)] {
            for (const auto& [aiFolder, dropped] : batch) copyDroppedItem(aiFolder, dropped);
        });
    });
}

void AiFolderIntake::addChosenItems(const fs::path& aiFolder, std::vector<fs::path> chosen) {
    // The folder is captured by value because the caller's reference may be gone by the time the
    // task runs.
    copies.post([aiFolder, chosen = std::move(chosen)] { copyChosenItems(aiFolder, chosen); });
}

// Concerns posted work only: drops still held in `pending` have not reached this queue.
void AiFolderIntake::waitForCopies() {
    copies.drain();
}

} // namespace trovix::ui
