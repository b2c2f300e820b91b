#pragma once
// Mail full-text connections kept between requests. Opening a MailFtsSqlite
// costs more than a typical search on it (the open, the schema statements,
// the pragmas), so the API's mail routes, the mail part of its document
// search and the window's mail searches take an idle object here and give it
// back when they answer.
//
// A kept object is handed out only while the file at the index's path is the
// one it was opened on (same device and inode, read with stat at every take):
// an index deleted, replaced or set aside since is opened anew, and objects on
// an earlier file are closed. An object whose file changed while it was being
// opened is not kept. Changes made inside the same file (writes, an emptying)
// reach every connection through SQLite itself.
//
// Threads: take() and the leases' return may run on any thread at the same
// time; a lease is used by one request at a time, so requests at the same
// time each get their own object and don't wait for each other. At most
// `idleLimit` idle objects are kept; more are closed when given back.
// closeAll() at the end of the process (shared() registers it as a process
// worker) writes the kept connections' log back and closes them; nothing is
// kept afterwards.

#include "Trovix/mail/MailFtsSqlite.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace trovix::mail {

class MailFtsPool {
public:
    /// Device and inode of a file.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    /// One object lent out; given back to its pool when the lease ends.
    class Lease {
    public:
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        MailFtsSqlite& operator*() const { return *index; }
        MailFtsSqlite* operator->() const { return index.get(); }

    private:
        friend class MailFtsPool;
        Lease(MailFtsPool& pool, std::unique_ptr<MailFtsSqlite> index, std::optional<FileIdentity> file)
            : pool(&pool), index(std::move(index)), file(file) {}

        MailFtsPool* pool;
        std::unique_ptr<MailFtsSqlite> index;
        std::optional<FileIdentity> file; ///< of the file `index` was opened on, when known
    };

    static constexpr std::size_t idleLimit = 4;

    MailFtsPool() = default;
    MailFtsPool(const MailFtsPool&) = delete;
    MailFtsPool& operator=(const MailFtsPool&) = delete;

    /// The process's pool; closed by platform::stopProcessWorkers().
    static MailFtsPool& shared();

    /// An idle object on the file now at the index's path, else a new one.
    Lease take();
    /// Closes the idle objects; from now on given-back objects are closed.
    void closeAll();

private:
    struct Entry {
        std::unique_ptr<MailFtsSqlite> index;
        FileIdentity file;
    };

    void giveBack(std::unique_ptr<MailFtsSqlite> index, std::optional<FileIdentity> file);

    std::mutex mutex;
    std::vector<Entry> idle; // guarded by mutex
    bool closed = false;     // guarded by mutex
};

} // namespace trovix::mail
