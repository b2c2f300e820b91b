// AppDocumentHost — see AppDocumentHost.hpp.
#include "Trovix/state/AppDocumentHost.hpp"

#include "Trovix/mail/MailFtsPool.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"
#include "TrovixGlobal/SearchFolderSnapshot.hpp"
#include "UlaViewModels/QtMainExecutor.hpp"

#include <QThread>

#include <future>
#include <utility>

namespace trovix::state {

AppDocumentHost::AppDocumentHost(GlobalStateViewModel& gs) {
    target->state = &gs;
    busy->store(gs.processingBusy());
    restoring->store(!gs.asyncInitCompleted());
    QObject::connect(&gs, &GlobalStateViewModel::asyncInitCompletedChanged, &gs,
                     [restoring = restoring](bool completed) { restoring->store(!completed); });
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
    ula::viewmodels::postQueued(gs, [gs, work = std::move(work)] { work(*gs); });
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
    // The caller answers "added" when this returns: by then the folder is
    // among the searched folders (or its registration failed), so a draft or
    // upload into it right after the answer is not refused. The registration
    // goes on in work it queues on the main thread itself; the signal is
    // queued after that work.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(target->mutex);
        GlobalStateViewModel* gs = target->state;
        if (!gs) return false;
        if (QThread::currentThread() == gs->thread()) {
            gs->registerRootFolder(folder, type);
            return true;
        }
        ula::viewmodels::postQueued(gs, [gs, folder, type, done] {
            gs->registerRootFolder(folder, type);
            ula::viewmodels::postQueued(gs, [done] { done->set_value(); });
        });
    }
    finished.wait_for(mainThreadLimit);
    return true;
}

void AppDocumentHost::removeFolder(const api::SearchFolderEntry& entry) {
    // The caller answers "removed" when this returns, so the folder must be
    // gone from the searched folders by then: a second request for it is 404.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        std::lock_guard lock(target->mutex);
        GlobalStateViewModel* gs = target->state;
        if (!gs) return;
        if (QThread::currentThread() == gs->thread()) {
            gs->removeRootFolder(entry.urlString, entry.isFolder());
            return;
        }
        ula::viewmodels::postQueued(gs, [gs, entry, done] {
            gs->removeRootFolder(entry.urlString, entry.isFolder());
            done->set_value();
        });
    }
    finished.wait_for(mainThreadLimit);
}

void AppDocumentHost::requestListReload() {
    post([](GlobalStateViewModel& gs) { gs.requestListReload(); });
}

std::vector<api::ApiMailHit> AppDocumentHost::searchMail(const std::string& query, std::int64_t limit) const {
    // The text goes to the index as the client sent it; the index makes its
    // own query of it. Excerpts are asked for: the API shows them whatever the
    // request's snippet flag says.
    const auto index = mail::MailFtsPool::shared().take();
    std::vector<api::ApiMailHit> hits;
    for (auto& hit : index->search(query, limit, false, true))
        hits.push_back({std::move(hit.externalId), std::move(hit.subject), std::move(hit.sender),
                        std::move(hit.mailbox), hit.dateSent, hit.dateReceived, std::move(hit.snippet)});
    return hits;
}

} // namespace trovix::state
