#pragma once
// LanAnnouncement — announces the LAN receiver as "_trxxfer._tcp" on the
// local network through the avahi daemon, under this computer's host name,
// with the TXT record "v=1" and "<folder identity>=1" per shared folder.
// Optional: without a running daemon the first attempt of the process logs
// once and the receiver keeps listening unannounced. A name collision moves
// to avahi's alternative name. The announcement ends with the object.
//
// Threading: made and destroyed on the receiver's queue; avahi's callbacks
// run on avahi's own poll thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace trovix::mobile {

class LanAnnouncement {
public:
    LanAnnouncement(std::uint16_t port, std::vector<std::string> identities,
                    std::function<void(const std::string&)> log);
    ~LanAnnouncement();
    LanAnnouncement(const LanAnnouncement&) = delete;
    LanAnnouncement& operator=(const LanAnnouncement&) = delete;

    struct Native;

private:
    std::unique_ptr<Native> native;
};

} // namespace trovix::mobile
