/*
 * Registers the receiver's port as an avahi service and renews the entry when the daemon restarts
 * or a name clashes. The constructor fills a Native and starts avahi's poll thread; from then on
 * the two callbacks, which get the Native as their data pointer, drive the work. A running client
 * leads to publish(), which fills and commits the entry group. The group and name carry no lock,
 * because the constructor's thread is done with them before the poll thread starts and the
 * destructor stops that thread first.
 */
#include "Trovix/mobile/internal/LanAnnouncement.hpp"

#include "Trovix/mobile/LanTransferProtocol.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <atomic>

namespace trovix::mobile {

struct LanAnnouncement::Native {
    std::uint16_t port = 0;
    std::vector<std::string> identities;
    std::function<void(const std::string&)> log;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr; // avahi's poll thread (or before it starts)
    std::string name;                 // avahi's poll thread (or before it starts)

    void publish(AvahiClient* c);
};

namespace {

void lanGroupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* native = static_cast<LanAnnouncement::Native*>(data);
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // avahi numbers the clashing name, so "desk" becomes "desk #2". The string comes from avahi's
    // allocator and goes back through avahi_free.
    char* alternative = avahi_alternative_service_name(native->name.c_str());
    native->name = alternative;
    avahi_free(alternative);
    // Without the reset, publish() would find the group still filled and return before adding the
    // new name.
    avahi_entry_group_reset(group);
    native->publish(avahi_entry_group_get_client(group));
}

void lanClientChanged(AvahiClient* client, AvahiClientState state, void* data) {
    auto* native = static_cast<LanAnnouncement::Native*>(data);
    if (state == AVAHI_CLIENT_S_RUNNING) native->publish(client);
    else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // While the host name is unsettled the entry is withdrawn but the group is kept; the next
        // S_RUNNING finds it empty and publishes again.
        if (native->group) avahi_entry_group_reset(native->group);
    }
}

} // namespace

void LanAnnouncement::Native::publish(AvahiClient* c) {
    if (!group) group = avahi_entry_group_new(c, lanGroupChanged, this);
    if (!group) {
        log(std::string("[LAN] announcement failed: ") + avahi_strerror(avahi_client_errno(c)));
        return;
    }
    // S_RUNNING can arrive while the service is still in the group; adding it again would be a
    // duplicate.
    if (!avahi_entry_group_is_empty(group)) return;
    if (name.empty()) name = avahi_client_get_host_name(c);
    AvahiStringList* txt = avahi_string_list_new("v=1", nullptr);
    for (const auto& identity : identities) txt = avahi_string_list_add(txt, (identity + "=1").c_str());
    const int error = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           AvahiPublishFlags(0), name.c_str(), lanServiceType,
                                                           nullptr, nullptr, port, txt);
    avahi_string_list_free(txt);
    if (error < 0 || avahi_entry_group_commit(group) < 0)
        log(std::string("[LAN] announcement failed: ") + avahi_strerror(error < 0 ? error : avahi_client_errno(c)));
}

LanAnnouncement::LanAnnouncement(std::uint16_t port, std::vector<std::string> identities,
                                 std::function<void(const std::string&)> log)
    : native(std::make_unique<Native>()) {
    native->port = port;
    native->identities = std::move(identities);
    native->log = std::move(log);
    native->poll = avahi_threaded_poll_new();
    if (!native->poll) return;
    int error = 0;
    // avahi may call lanClientChanged before this returns, when native->client is still null. That
    // is why publish() takes the client as an argument, and why port, identities and log are set
    // first.
    native->client = avahi_client_new(avahi_threaded_poll_get(native->poll), AvahiClientFlags(0), lanClientChanged,
                                      native.get(), &error);
    if (!native->client) {
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            native->log(std::string("[LAN] no service announcement (") + avahi_strerror(error) +
                        "); listening without it");
        return;
    }
    avahi_threaded_poll_start(native->poll);
}

LanAnnouncement::~LanAnnouncement() {
    if (!native->poll) return;
    // Stopping comes first so that no callback runs during the frees. The group goes before the
    // client, which would free its groups itself, and the poll goes last because the client uses
    // it.
    avahi_threaded_poll_stop(native->poll);
    if (native->group) avahi_entry_group_free(native->group);
    if (native->client) avahi_client_free(native->client);
    avahi_threaded_poll_free(native->poll);
}

} // namespace trovix::mobile
