// The sources registered at start-up — see StartupSources.hpp.
#include "Trovix/mail/sources/StartupSources.hpp"

#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/sources/AppleMailSource.hpp"
#include "Trovix/mail/sources/FilesystemSource.hpp"

#include "Platform/SettingsStore.hpp"

namespace trovix::mail {

void registerStartupSources(SourceRegistry& registry) {
    registry.registerSource(std::make_shared<FilesystemSource>());
    auto& bookmark = MailRootBookmark::shared();
    if (MailRootBookmark::hasStoredBookmark()) bookmark.activate();
    // Read once, after the activation, so the source and its locator are built from the same root.
    const auto mailRoot = bookmark.mailRoot();
    auto mail = std::make_shared<AppleMailSource>(mailRoot, std::make_shared<EmlxLocator>(mailRoot));
    // Set before the source is registered, so no other thread can find it in the registry with its
    // switch not yet applied.
    mail->setEnabled(platform::SettingsStore::standard().boolValue(mailSourceEnabledKey, false));
    registry.registerSource(std::move(mail));
}

} // namespace trovix::mail
