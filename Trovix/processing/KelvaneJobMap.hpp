#pragma once
// The job ids of documents handed to the conversion service, kept across
// restarts in one file for all folders ("kelvane_jobs.json" in the data folder
// in use): one JSON object whose member names are combined hashes in decimal
// and whose values are the job ids as the service returned them, e.g.
// {"7":"abc"}.
//
// Many conversion runs are alive at once (each processing run of each folder
// builds one). They all share one store per file, which changes single entries
// and rewrites the file from its whole map after each change, so one run never
// drops the jobs another run registered in the meantime. The file is read once,
// when the store for it is first made; entries whose name is no unsigned 32-bit
// decimal number are skipped, and an unreadable or undecodable file counts as
// empty. Failed writes are logged and otherwise ignored: the map in memory
// goes on.
//
// Threading: any thread. `mutex` guards `entries` and the file writes, so two
// writes never interleave and the file always holds the latest map.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace trovix::processing {

class KelvaneJobMap {
public:
    using Entries = std::map<std::uint32_t, std::string>;

    /// The one store of `file` in this process, made (and the file read) on
    /// first use; it lives while someone holds it. A damaged file is moved to
    /// "<file>.corrupt-<UTC time>" first; a file that can't be read is never rewritten
    /// (the store then works in memory only).
    static std::shared_ptr<KelvaneJobMap> forFile(const std::filesystem::path& file);
    /// dataDirectoryUrl() / "kelvane_jobs.json".
    static std::filesystem::path defaultFile();

    /// The entries of a file's bytes: an object of texts; members with a name
    /// that is not an unsigned 32-bit decimal (a leading "+" is accepted) are
    /// skipped. Anything else (no JSON, no object, a value that is no text)
    /// gives an empty map.
    static Entries decode(const std::string& bytes);
    /// The compact JSON object of `entries`.
    static std::string encode(const Entries& entries);

    Entries entries() const;
    std::optional<std::string> jobId(std::uint32_t combinedHash) const;
    /// Sets one entry and rewrites the file.
    void set(std::uint32_t combinedHash, const std::string& jobId);
    /// Removes one entry and rewrites the file; nothing when it is absent.
    void remove(std::uint32_t combinedHash);
    /// Removes the entry only while it still names `jobId`: a run forgetting its
    /// own job never takes away a newer job that another run registered for the
    /// same document.
    void remove(std::uint32_t combinedHash, const std::string& jobId);

    const std::filesystem::path& file() const { return path; }

    explicit KelvaneJobMap(std::filesystem::path file);

private:
    void writeLocked() const;

    const std::filesystem::path path;
    mutable std::mutex mutex;
    Entries map;          // guarded by mutex
    bool writable = true; // false when the file exists but could not be read or set aside
};

} // namespace trovix::processing
