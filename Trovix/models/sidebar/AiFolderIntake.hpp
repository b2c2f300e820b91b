#pragma once
// Files going into an AI folder from the sidebar: dropped onto its row, or
// chosen with "Add Files for Automatic Processing".
//
//   (1) Everything is copied, never moved: the sources stay where they are,
//       whoever owns them.
//   (2) Nothing is overwritten: each destination is a free name
//       (report.pdf, report 1.pdf, ...) claimed by making the copy there, so
//       a file that appears in between is kept and the copy takes the next
//       name; when every name is taken the copy fails.
//   (3) A folder that is the AI folder or holds it is refused: copying it into
//       the AI folder would copy the copy without end.
//   (4) Hidden items (names beginning with ".") are skipped by the chooser's
//       copy; links to folders inside a chosen folder are not followed.
//
// A dropped item is copied as it is (a folder with its structure), under
// AiFolderProcessingHelpers::uniqueFileUrl; the chooser's copy puts the files of chosen folders, from
// every level, flat into the AI folder and writes each copy to the
// file-operation log (aifolders::FileManagerLog: "[yyyy-MM-dd HH:mm:ss] copy
// <source> <destination>").
//
// Copies run off the main thread; the functions here block and may be called
// from any thread.

#include "Platform/Executor.hpp"
#include "Trovix/storage/Debouncer.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace trovix::models::sidebar {

/// False when `source` is `aiFolder` or one of its parent folders.
bool mayCopyInto(const std::filesystem::path& aiFolder, const std::filesystem::path& source);

/// Copies a dropped item into `aiFolder` under AiFolderProcessingHelpers::uniqueFileUrl: a file's
/// contents, or a folder with its whole structure (links inside copied as
/// links). The destination, or nothing when refused (3) or when the copy
/// failed (a half-made folder copy stays).
std::optional<std::filesystem::path> copyDroppedItem(const std::filesystem::path& aiFolder,
                                                     const std::filesystem::path& source);

/// The chooser's copy, one chosen item after another: a folder's files (of
/// every level) flat into `aiFolder`, a file as itself, each under
/// ula::nextAvailableFileUrl and logged as "copy" before it is made. A failed
/// copy of a chosen file is skipped; inside a chosen folder a failed listing
/// or copy ends that folder ("Fehler beim Kopieren der Inhalte von ..." on
/// standard output). Returns the copies made, in order.
std::vector<std::filesystem::path> copyChosenItems(const std::filesystem::path& aiFolder,
                                                   const std::vector<std::filesystem::path>& chosen);

/// The sidebar's intake: copies into AI folders, one after another on a queue
/// of its own. Drops are collected and copied together (copyDroppedItem each)
/// once no drop came for 1.0 s; chosen items are copied at once
/// (copyChosenItems). Any thread; `mutex` guards `pending`.
class AiFolderIntake {
public:
    static constexpr double debounceSeconds = 1.0;

    AiFolderIntake();
    /// Drops still waiting for their delay are let go; copies under way finish.
    ~AiFolderIntake();

    void addAiFolderDrop(const std::filesystem::path& aiFolder, const std::filesystem::path& dropped);
    void addChosenItems(const std::filesystem::path& aiFolder, std::vector<std::filesystem::path> chosen);
    /// Waits until the copies handed to the queue so far are made.
    void waitForCopies();

private:
    std::mutex mutex;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> pending; // (AI folder, dropped)
    platform::SerialQueue copies{"AiFolderDropIntake"};
    storage::Debouncer debouncer{debounceSeconds}; // last: gone before the queue
};

} // namespace trovix::models::sidebar
