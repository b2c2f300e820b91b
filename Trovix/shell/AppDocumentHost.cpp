// AppDocumentHost — see AppDocumentHost.hpp.
#include "Trovix/shell/AppDocumentHost.hpp"

#include "Platform/Shutdown.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/shell/GlobalStateViewModel.hpp"
#include "TrovixGlobal/SearchFolderSnapshot.hpp"
#include "UlaViews/model/QtMainExecutor.hpp"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace trovix::shell {
namespace {

using MailFileIdentity = std::pair<std::uint64_t, std::uint64_t>; // device, inode

std::optional<MailFileIdentity> mailIndexFileIdentity() {
    struct stat info {};
    const auto file = mail::mailIndexDirectory() / mail::mailFtsFileName;
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return MailFileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

/// Idle connections kept beyond this many are closed.
constexpr std::size_t idleMailIndexLimit = 4;

} // namespace

struct AppDocumentHost::IdleMailIndexes {
    struct Entry {
        std::unique_ptr<mail::MailFtsSqlite> index;
        std::optional<MailFileIdentity> file;
    };
    std::mutex mutex;
    std::vector<Entry> entries; // guarded by mutex
    bool closed = false;        // guarded by mutex: the process ends, nothing more is kept

    /// An idle connection still on the index file, else a new one.
    Entry take() {
        const auto current = mailIndexFileIdentity();
        std::unique_lock lock(mutex);
        while (!entries.empty()) {
            Entry entry = std::move(entries.back());
            entries.pop_back();
            if (current && entry.file == current) return entry;
        }
        lock.unlock();
        // Read before opening: a file replaced in between is noted as the one
        // before it, so the connection is not kept on it.
        return {std::make_unique<mail::MailFtsSqlite>(), current};
    }

    void giveBack(Entry entry) {
        if (!entry.index->isOpen()) return;
        std::lock_guard lock(mutex);
        if (!closed && entries.size() < idleMailIndexLimit) entries.push_back(std::move(entry));
    }

    /// At the end of the process: the kept connections write their log back
    /// and close, so that no -wal or -shm file of the index is left behind.
    void closeAll() {
        std::vector<Entry> kept;
        {
            std::lock_guard lock(mutex);
            closed = true;
            kept.swap(entries);
        }
        for (auto& entry : kept) entry.index->close();
    }
};

AppDocumentHost::AppDocumentHost(GlobalStateViewModel& gs) : idleMailIndexes(std::make_shared<IdleMailIndexes>()) {
    platform::registerProcessWorker([weak = std::weak_ptr<IdleMailIndexes>(idleMailIndexes)] {
        if (auto indexes = weak.lock()) indexes->closeAll();
    });
    target->state = &gs;
    busy->store(gs.processingBusy());
    QObject::connect(&gs, &GlobalStateViewModel::processingBusyChanged, &gs,
                     [busy = busy, &gs] { busy->store(gs.processingBusy()); });
    QObject::connect(&gs, &QObject::destroyed, [target = target] {
        std::lock_guard lock(target->mutex);
        target->state = nullptr;
    });
}

bool AppDocumentHost::post(std::function<void(GlobalStateViewModel&)> work) const {
    std::lock_guard lock(target->mutex);
    if (!target->state) return false;
    // Dropped if the state goes first.
    GlobalStateViewModel* gs = target->state;
    ula::postQueued(gs, [gs, work = std::move(work)] { work(*gs); });
    return true;
}

std::vector<api::SearchFolderEntry> AppDocumentHost::searchFolders() const {
    std::vector<api::SearchFolderEntry> entries;
    for (const auto& folder : SearchFolderSnapshot::shared().storedFolders()) {
        // The mail source is listed by its title, which names no file: it is
        // never taken for a path.
        const auto kind = folder.isAiFolder                          ? api::SearchFolderEntry::Kind::aiFolder
                          : std::filesystem::path(folder.urlString).is_absolute() ? api::SearchFolderEntry::Kind::searchableFolder
                                                                    : api::SearchFolderEntry::Kind::mailSource;
        entries.push_back({folder.urlString, kind});
    }
    return entries;
}

bool AppDocumentHost::addRootFolder(const std::filesystem::path& folder, indexing::RootFolderTypes type) {
    return post([folder, type](GlobalStateViewModel& gs) { gs.registerRootFolder(folder, type); });
}

void AppDocumentHost::removeFolder(const api::SearchFolderEntry& entry) {
    post([entry](GlobalStateViewModel& gs) { gs.removeRootFolder(entry.urlString, entry.isFolder()); });
}

void AppDocumentHost::requestListReload() {
    post([](GlobalStateViewModel& gs) { gs.requestListReload(); });
}

std::vector<api::ApiMailHit> AppDocumentHost::searchMail(const std::string& query, std::int64_t limit) const {
    // The text goes to the index as the client sent it; the index makes its
    // own query of it. Excerpts are asked for: the API shows them whatever the
    // request's snippet flag says.
    auto index = idleMailIndexes->take();
    std::vector<api::ApiMailHit> hits;
    for (auto& hit : index.index->search(query, limit, false, true))
        hits.push_back({std::move(hit.externalId), std::move(hit.subject), std::move(hit.sender),
                        std::move(hit.mailbox), hit.dateSent, hit.dateReceived, std::move(hit.snippet)});
    idleMailIndexes->giveBack(std::move(index));
    return hits;
}

} // namespace trovix::shell
