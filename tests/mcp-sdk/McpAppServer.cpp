// McpAppServer — the trovix program itself, started without a display on a
// fresh HOME for clients written in other languages (the SDK tests of the
// window, settings and cloud tools). Not installed.
//
// Before the start it writes a search folder "Belege" (a generated two-page
// PDF and a text file) and registers it like a folder the user chose, writes
// a generated Mail folder "Mail" (not set up: a test sets it up through the
// API), and turns the API server on, on a free loopback port, through the
// settings file. Programs that would open files or folders for a person find
// stand-ins first on PATH ("xdg-open" and "gio" record their arguments,
// one call a line, in the file named "opened"; "xdg-mime" names a mail
// program for every type, so drafts can be opened), and no session bus is
// reachable, so nothing leaves the test's folders.
//
// With the argument "--file-transfer" the settings file also opens file
// upload and download through the API (the Integrations pane's switch).
//
// Once the program listens and has stored its API token it prints one line
//   {"port": <port>, "token": "<token>", "folder": "<path>", "mail": "<path>", "opened": "<path>"}
// on standard output and waits for its standard input to end; then it stops
// the program with SIGTERM and exits with the program's exit status.
#include "Platform/Paths.hpp"
#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/LoggedApiPort.hpp"
#include "TestSupport/MailFolderFixture.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/StoredApiToken.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// A program on PATH that appends its arguments as one line to `record`.
void writeRecorder(const fs::path& file, const fs::path& record) {
    std::ofstream(file) << "#!/bin/sh\necho \"$*\" >> '" << record.string() << "'\n";
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

} // namespace

int main(int argc, char** argv) {
    const bool fileTransfer = argc > 1 && std::string_view(argv[1]) == "--file-transfer";
    testsupport::TempHome home;
    const auto folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    testsupport::writeTextPdf(folder / "Rechnung-2026-017.pdf",
                              {"Rechnung Nr. 2026-017 Kaffeemaschine Reparatur", "Gesamtbetrag 119,00 EUR"});
    std::ofstream(folder / "Notiz.txt") << "Kaffeemaschine entkalken, Wartungsvertrag pruefen\n";
    if (!trovix::SecurityBookmarks().saveBookmark(folder)) {
        std::cerr << "the search folder could not be registered\n";
        return 1;
    }

    const auto mail = testsupport::writeMailFolder(home.scratch() / "Mail").mailRoot;

    const auto tools = home.scratch() / "bin";
    const auto opened = home.scratch() / "opened";
    fs::create_directories(tools);
    writeRecorder(tools / "xdg-open", opened);
    writeRecorder(tools / "gio", opened);
    std::ofstream(tools / "xdg-mime") << "#!/bin/sh\necho mail-program.desktop\n";
    fs::permissions(tools / "xdg-mime", fs::perms::owner_all);

    fs::create_directories(platform::paths::configDir());
    nlohmann::json settings{{trovix::SettingsKeys::apiServerEnabledKey, true},
                            {trovix::SettingsKeys::apiServerPortKey, testsupport::freeLoopbackPort()},
                            {trovix::SettingsKeys::apiServerAllowLanKey, false}};
    if (fileTransfer) settings[trovix::SettingsKeys::apiFileTransferEnabledKey] = true;
    std::ofstream(platform::paths::settingsFile()) << settings.dump();

    const char* path = std::getenv("PATH");
    // Another process may take the port before the program binds it; the
    // program then listens on a default port and says so in its log.
    const testsupport::LoggedApiPort loggedPort;
    testsupport::ChildProcess program(
        {testsupport::trovixProgram().string()},
        {{"QT_QPA_PLATFORM", "offscreen"},
         {"OMP_THREAD_LIMIT", "1"},
         {"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")},
         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.scratch() / "no-bus").string()},
         // The update check at launch goes through a proxy that refuses at once.
         {"https_proxy", "http://127.0.0.1:9"},
         {"HTTPS_PROXY", "http://127.0.0.1:9"},
         {"no_proxy", "127.0.0.1,localhost"}});

    std::uint16_t port = 0;
    std::string token;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while ((token = testsupport::storedApiToken()).empty() || (port = loggedPort.current()) == 0) {
        if (std::chrono::steady_clock::now() > deadline || program.wait(0s)) {
            std::cerr << "trovix did not start its API server\n" << program.errorOutput();
            return 1;
        }
        std::this_thread::sleep_for(20ms); // a poll of another process's state, not a wait for a timer
    }
    std::cout << nlohmann::json{{"port", port}, {"token", token}, {"folder", folder.string()},
                                {"mail", mail.string()}, {"opened", opened.string()}}
                     .dump()
              << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
    }
    program.sendSignal(SIGTERM);
    const auto status = program.wait(60s);
    if (status != 0) std::cerr << program.errorOutput();
    return status.value_or(1);
}
