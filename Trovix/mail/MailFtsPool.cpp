// MailFtsPool — see MailFtsPool.hpp.
#include "Trovix/mail/MailFtsPool.hpp"

#include "Platform/Shutdown.hpp"

#include <sys/stat.h>

namespace trovix::mail {

namespace {

std::optional<MailFtsPool::FileIdentity> indexFileIdentity() {
    struct stat info {};
    const auto file = mailIndexDirectory() / mailFtsFileName;
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return MailFtsPool::FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

} // namespace

MailFtsPool::Lease::~Lease() {
    if (pool && index) pool->giveBack(std::move(index), file);
}

MailFtsPool& MailFtsPool::shared() {
    // Never destroyed: requests may end while the process does.
    static MailFtsPool* const pool = [] {
        auto* made = new MailFtsPool;
        platform::registerProcessWorker([made] { made->closeAll(); });
        return made;
    }();
    return *pool;
}

MailFtsPool::Lease MailFtsPool::take() {
    const auto current = indexFileIdentity();
    std::vector<Entry> stale; // closed outside the lock
    {
        std::lock_guard lock(mutex);
        while (!idle.empty()) {
            Entry entry = std::move(idle.back());
            idle.pop_back();
            if (current && entry.file == *current) return Lease(*this, std::move(entry.index), entry.file);
            stale.push_back(std::move(entry));
        }
    }
    stale.clear();
    // The file is read before and after the open: when it changed in between,
    // which one the connection is on is not known, and it is not kept.
    auto index = std::make_unique<MailFtsSqlite>();
    const auto opened = indexFileIdentity();
    return Lease(*this, std::move(index), current && opened == current ? current : std::nullopt);
}

void MailFtsPool::giveBack(std::unique_ptr<MailFtsSqlite> index, std::optional<FileIdentity> file) {
    if (!file || !index->isOpen()) return;
    std::lock_guard lock(mutex);
    if (!closed && idle.size() < idleLimit) idle.push_back({std::move(index), *file});
}

void MailFtsPool::closeAll() {
    std::vector<Entry> kept;
    {
        std::lock_guard lock(mutex);
        closed = true;
        kept.swap(idle);
    }
    for (auto& entry : kept) entry.index->close();
}

} // namespace trovix::mail
