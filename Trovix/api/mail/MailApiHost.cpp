// The mail routes' application without window — see MailApiHost.hpp.
#include "Trovix/api/mail/MailApiHost.hpp"

#include "Trovix/mail/attachments/MailCloudWorker.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"

namespace trovix::api {

void MailApiHost::setAppleMailSourceEnabled(bool enabled) {
    // The setting is stored before the indexer is touched, so if set() throws, the indexer stays
    // as it was. The calls go through the virtual indexer(), so an override also decides which
    // indexer is switched.
    settings.set(mail::mailSourceEnabledKey, enabled);
    if (enabled)
        indexer().start();
    else
        indexer().stop();
}

mail::AppleMailIndexer& MailApiHost::indexer() {
    return mail::AppleMailIndexer::shared();
}

void MailApiHost::startCloudPass() {
    mail::MailCloudWorker::shared().kick();
}

} // namespace trovix::api
