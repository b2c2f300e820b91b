// The Mail root and its folder record — see MailRootBookmark.hpp.
#include "Trovix/mail/MailRootBookmark.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "UlaTools/FolderBookmark.hpp"
#include "UlaTools/Log.hpp"

#include <cerrno>
#include <unistd.h>

namespace trovix::mail {

namespace {

// The folder can be listed and entered, which is what reading Mail's files needs.
bool canRead(const std::filesystem::path& folder) {
    return ::access(folder.c_str(), R_OK | X_OK) == 0;
}

// Stores a record; false when the settings can't be written.
bool store(const std::string& data) {
    try {
        platform::SettingsStore::standard().set(MailRootBookmark::settingsKey, data);
        return true;
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("MailRootBookmark: record not stored: ") + error.what());
        return false;
    }
}

} // namespace

MailRootBookmark& MailRootBookmark::shared() {
    static MailRootBookmark bookmark;
    return bookmark;
}

std::filesystem::path MailRootBookmark::mailRoot() const {
    {
        std::lock_guard guard(lock);
        if (activeUrl) return *activeUrl;
    }
    return platform::paths::home() / "Library" / "Mail";
}

platform::UniqueFd MailRootBookmark::openMailRoot() const {
    std::optional<ula::FolderIdentity> recorded;
    {
        std::lock_guard guard(lock);
        recorded = activeUrl ? activeIdentity : std::nullopt;
    }
    // A chosen root was recorded with its links resolved; the default one
    // may be a link to where a Mac's home is mounted, and has no record to
    // hold the folder it reaches to.
    const auto root = mailRoot();
    auto opened = platform::openDirectoryItself(recorded ? root : platform::resolvedPath(root).value_or(root));
    if (!opened || !recorded) return opened;
    const auto found = ula::folderIdentity(opened.get());
    if (found && ula::isRecordedFolder(*recorded, *found)) return opened;
    errno = EXDEV;
    return platform::UniqueFd();
}

platform::AllowedRoot MailRootBookmark::allowedRoot() const {
    return {mailRoot(), [this] { return openMailRoot(); }};
}

bool MailRootBookmark::saveAndActivate(const std::filesystem::path& folder) {
    std::string error;
    const auto data = ula::makeFolderBookmark(folder, error);
    if (!data) ula::logMessage("MailRootBookmark.saveAndActivate failed: " + error);
    // A record that can't be stored must not leave an older one active.
    if (!data || !store(*data)) {
        std::lock_guard guard(lock);
        activeUrl = folder;
        activeIdentity = data ? ula::folderBookmarkIdentity(*data) : std::nullopt;
        return false;
    }
    return activate();
}

bool MailRootBookmark::activate() {
    const auto stored = platform::SettingsStore::standard().value(settingsKey);
    if (!stored) return false;
    const auto data = stored->is_string() ? stored->get<std::string>() : stored->dump();
    std::string error;
    const auto resolved = ula::resolveFolderBookmark(data, error);
    if (!resolved) {
        ula::logMessage("MailRootBookmark.activate resolve failed: " + error);
        return false;
    }
    const bool readable = canRead(resolved->path);
    if (!readable)
        ula::logMessage("MailRootBookmark.activate startAccessing returned false for " + resolved->path.string());
    auto identity = ula::folderBookmarkIdentity(data);
    if (resolved->isStale) {
        std::string ignored;
        if (const auto renewed = ula::makeFolderBookmark(resolved->path, ignored)) {
            store(*renewed);
            identity = ula::folderBookmarkIdentity(*renewed);
        }
    }
    {
        std::lock_guard guard(lock);
        activeUrl = resolved->path;
        activeIdentity = identity;
    }
    return readable;
}

void MailRootBookmark::deactivate() {
    std::lock_guard guard(lock);
    activeUrl.reset();
    activeIdentity.reset();
}

bool MailRootBookmark::hasStoredBookmark() {
    return platform::SettingsStore::standard().hasValue(settingsKey);
}

} // namespace trovix::mail
