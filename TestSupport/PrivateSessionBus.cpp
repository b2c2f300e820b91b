/*
 * Writes a bus configuration into the given folder, runs dbus-daemon on it as a child process and
 * keeps the address the daemon prints, which clients then connect to.
 */
#include "TestSupport/PrivateSessionBus.hpp"

#include <QStandardPaths>

#include <fstream>
#include <stdexcept>

namespace testsupport {

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "bus.conf";
    // The temporary stream closes at the end of this statement, so the whole configuration is on
    // disk before the daemon starts and reads it.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    const QString program = QStandardPaths::findExecutable("dbus-daemon");
    if (program.isEmpty()) throw std::runtime_error("dbus-daemon is not installed");
    daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
        program.toStdString(), "--nofork", "--print-address=1", "--config-file=" + config.string()});
    // The daemon chooses its socket name inside the folder, so the address is known only from its
    // output.
    busAddress = QString::fromStdString(daemon->readLine().value_or(""));
}

PrivateSessionBus::~PrivateSessionBus() = default;

} // namespace testsupport
