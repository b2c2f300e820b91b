#pragma once
// FileManagerLog — the file-operation log of AI folders: every copy into an AI
// folder is recorded so that the user can see which file went where.
//
// File applicationSupportDirectory()/FileManagerLog.txt ($XDG_DATA_HOME/trovix),
// UTF-8, one line per entry, no header, no size limit:
//   "[" yyyy-MM-dd HH:mm:ss "] " message [" " first path] [" " second path] "\n"
// Local time of the entry; paths as they are (not quoted).
//
// Threading: any thread. Each entry is one write(2) to the file opened with
// O_APPEND, under the log's lock, so entries from many threads (and the
// application's other processes) stay whole lines. A missing file is created
// by the next entry. A failed write prints "Fehler beim Schreiben in die
// Log-Datei: <reason>" on standard output and loses that entry only.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

namespace trovix::aifolders {

class FileManagerLog {
public:
    static FileManagerLog& shared();
    /// applicationSupportDirectory()/FileManagerLog.txt (the folder is created when missing).
    static std::filesystem::path logFileUrl();
    /// Appends one entry; never fails towards the caller.
    void log(std::string_view message, const std::optional<std::filesystem::path>& first = std::nullopt,
             const std::optional<std::filesystem::path>& second = std::nullopt);

private:
    std::mutex mutex; // one entry at a time
};

} // namespace trovix::aifolders
