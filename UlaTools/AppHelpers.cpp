/*
 * Answers questions about the system and other processes, and delivers payload-free events to
 * subscribers. An event's handlers sit in a shared, mutex-guarded map, and each Subscription holds
 * only a weak reference to it, so either side may go first. Both send() and the frontmost check
 * copy what they need under a lock and call it after unlocking. The process search and the system
 * name are read afresh from /proc and the os-release files on each call.
 */
#include "UlaTools/AppHelpers.hpp"

#include "Platform/AtomicFile.hpp"

#include <filesystem>
#include <fstream>
#include <sys/utsname.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace ula {
namespace {

std::mutex providerMutex;

// Guarded by providerMutex.
std::function<std::optional<std::string>()>& frontmostProvider() {
    static std::function<std::optional<std::string>()> provider;
    return provider;
}

// The names a process answers to: its command name (at most 15 bytes, as the
// kernel keeps it) and the file name of its first argument.
bool processHasName(const fs::path& processFolder, std::string_view name) {
    std::string comm;
    if (platform::readWholeFile(processFolder / "comm", comm)) {
        // The kernel ends comm with a newline, which would make every comparison fail.
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        if (comm == name) return true;
    }
    std::string cmdline;
    // Kernel threads and zombies have an empty cmdline, so for them the command name alone
    // decides.
    if (!platform::readWholeFile(processFolder / "cmdline", cmdline) || cmdline.empty()) return false;
    // Arguments are separated by NUL bytes: "/usr/bin/foo\0--bar\0" gives "/usr/bin/foo", whose
    // file name is "foo".
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    return fs::path(first).filename() == name;
}

/// PRETTY_NAME of an os-release file, unquoted; empty when absent.
std::string osReleasePrettyName(const char* path) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = line.substr(12);
        // The length check keeps a value that is one lone quote from counting as both its opening
        // and closing quote.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

} // namespace

std::string operatingSystemName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
        if (std::string name = osReleasePrettyName(path); !name.empty()) return name;
    utsname system{};
    if (::uname(&system) == 0) return std::string(system.sysname) + " " + system.release;
    return "?";
}

EventSubject::Subscription& EventSubject::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The subscription held so far must end before its state and id are overwritten, or its
        // handler could no longer be removed.
        cancel();
        state = std::move(other.state);
        id = other.id;
        other.id = 0;
    }
    return *this;
}

void EventSubject::Subscription::cancel() {
    // The lock fails once the subject is gone or after an earlier cancel, so repeated calls do
    // nothing.
    if (auto s = state.lock()) {
        std::lock_guard lock(s->mutex);
        s->handlers.erase(id);
    }
    state.reset();
}

EventSubject::Subscription EventSubject::subscribe(std::function<void()> handler) {
    std::lock_guard lock(state->mutex);
    // Ids only grow and the map is sorted by id, which is what makes send() run handlers in
    // subscription order.
    std::uint64_t id = state->nextId++;
    state->handlers.emplace(id, std::make_shared<std::function<void()>>(std::move(handler)));
    return Subscription(state, id);
}

void EventSubject::send() {
    // The shared pointers keep a handler alive while it runs, even if it cancels itself. A handler
    // added during a send waits for the next one.
    std::vector<std::shared_ptr<std::function<void()>>> handlers;
    {
        std::lock_guard lock(state->mutex);
        for (const auto& [id, handler] : state->handlers) handlers.push_back(handler);
    }
    for (const auto& handler : handlers) (*handler)();
}

AppEventHandler& AppEventHandler::shared() {
    static AppEventHandler* instance = new AppEventHandler; // never destroyed: subscribers may outlive statics
    return *instance;
}

bool isFrontmostApplication(std::string_view name) {
    std::function<std::optional<std::string>()> provider;
    {
        std::lock_guard lock(providerMutex);
        // Copied so that the provider runs without the mutex and may itself install another
        // provider.
        provider = frontmostProvider();
    }
    if (!provider) return false;
    auto frontmost = provider();
    return frontmost && *frontmost == name;
}

void setFrontmostApplicationProvider(std::function<std::optional<std::string>()> provider) {
    std::lock_guard lock(providerMutex);
    frontmostProvider() = std::move(provider);
}

bool isApplicationRunning(std::string_view name) {
    if (name.empty()) return false;
    const uid_t me = ::getuid();
    std::error_code ec;
    // With the error_code overloads a failed listing ends the loop instead of throwing.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        // A process may end between the listing and this call; it is then passed over.
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        if (processHasName(it->path(), name)) return true;
    }
    return false;
}

} // namespace ula
