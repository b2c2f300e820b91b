#include "Platform/Inotify/InotifyWatcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

namespace {

// Everything that changes an item or the set of items in a directory. Links
// are not followed, and events of unlinked files still open elsewhere are not
// wanted.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                    IN_EXCL_UNLINK;

bool isUnder(const std::string& path, const std::string& dir) {
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

} // namespace

void InotifyWatcher::Waker::wake() const {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

InotifyWatcher::InotifyWatcher(fs::path root, ChangeHandler onChange, RescanHandler onRescan)
    : InotifyWatcher(std::move(root), std::move(onChange), std::move(onRescan), Options{}) {}

InotifyWatcher::InotifyWatcher(fs::path root, ChangeHandler change, RescanHandler rescanHandler, Options opts)
    : rootPath(std::move(root)), onChange(std::move(change)), onRescan(std::move(rescanHandler)),
      options(std::move(opts)), scheduler(Scheduler::shared()) {
    waker->fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        // Too many inotify instances: the whole folder is polled instead.
        logOnce(noSpaceLogged, "[Inotify] " + rootPath.string() + ": inotify unavailable (" + std::strerror(errno) +
                                   "); rescanning the folder every " +
                                   std::to_string(static_cast<long long>(options.pollingRescanSeconds)) + " s");
        std::lock_guard lock(mutex);
        unwatched.insert(rootPath);
    } else {
        addTree(rootPath, false);
    }
    schedulePollingIfNeeded();
    startThread();
}

void InotifyWatcher::startThread() {
    try {
        thread = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (const std::system_error& error) {
        logOnce(threadRefusedLogged, "[Inotify] " + rootPath.string() + ": could not start the watcher thread (" +
                                         error.what() + "); trying again every " +
                                         std::to_string(static_cast<long long>(options.pollingRescanSeconds)) + " s");
        std::weak_ptr<Waker> weakWaker = waker;
        scheduler.after(seconds(options.pollingRescanSeconds), [weakWaker, this] {
            auto w = weakWaker.lock();
            if (!w) return;
            std::lock_guard wakerLock(w->mutex);
            if (w->alive) startThread(); // stop() clears `alive` under this lock before the watcher goes
        });
    }
}

InotifyWatcher::~InotifyWatcher() {
    stop();
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (waker->fd >= 0) ::close(waker->fd);
}

void InotifyWatcher::stop() {
    {
        std::lock_guard lock(mutex);
        if (stopped) return;
        stopped = true;
        if (pollTimer) scheduler.cancel(*pollTimer);
        pollTimer.reset();
    }
    {
        std::lock_guard lock(waker->mutex);
        waker->alive = false;
    }
    thread.request_stop();
    waker->wake();
    if (thread.joinable()) thread.join();
    // Only the joined thread read events; the kernel ends an inotify instance
    // only after a grace period of its own (milliseconds), so a quit that left
    // one instance a folder to the process's exit waited for them one after
    // another. Folders stop side by side, and so do their instances' ends.
    if (inotifyFd >= 0) ::close(std::exchange(inotifyFd, -1));
}

std::size_t InotifyWatcher::watchCount() const {
    std::lock_guard lock(mutex);
    return pathsByWatch.size();
}

bool InotifyWatcher::isPolling() const {
    std::lock_guard lock(mutex);
    return !unwatched.empty();
}

std::uint64_t InotifyWatcher::rescanCount() const {
    std::lock_guard lock(mutex);
    return rescans;
}

void InotifyWatcher::logOnce(std::atomic<bool>& flag, const std::string& message) const {
    if (flag.exchange(true)) return;
    if (options.log)
        options.log(message);
    else
        std::cerr << message << '\n';
}

void InotifyWatcher::report(const fs::path& item) {
    if (onChange) onChange(item);
}

bool InotifyWatcher::watchable(const fs::path& dir) const {
    return dir == rootPath || !options.shouldWatch || options.shouldWatch(dir);
}

void InotifyWatcher::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {waker->fd, POLLIN, 0}};
        // Without an eventfd the thread looks at the stop flag five times a second.
        const int ready = ::poll(fds, 2, waker->fd < 0 ? 200 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(waker->fd, &count, sizeof count);
        }
        if (stop.stop_requested()) return;
        if (fds[0].revents & POLLIN) readEvents();
        if (waker->pollRequested.exchange(false)) pollUnwatched();
    }
}

void InotifyWatcher::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = ::read(inotifyFd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return; // EAGAIN: the queue is empty
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string_view name(event->name, event->len ? ::strnlen(event->name, event->len) : 0);
            handleEvent(event->wd, event->mask, name);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

void InotifyWatcher::handleEvent(int wd, std::uint32_t mask, std::string_view name) {
    if (mask & IN_Q_OVERFLOW) {
        logOnce(overflowLogged,
                "[Inotify] " + rootPath.string() + ": the kernel's event queue overflowed; rescanning the folder");
        // Lost moves may have left watches under stale paths: start over.
        removeWatchesUnder(rootPath);
        rescan(rootPath);
        schedulePollingIfNeeded();
        return;
    }
    fs::path dir;
    {
        std::lock_guard lock(mutex);
        auto it = pathsByWatch.find(wd);
        if (it == pathsByWatch.end()) return; // a watch removed meanwhile
        dir = it->second;
        if (mask & IN_IGNORED) {
            if (auto back = watchesByPath.find(dir.string()); back != watchesByPath.end() && back->second == wd)
                watchesByPath.erase(back);
            pathsByWatch.erase(it);
            return;
        }
    }
    if (name.empty()) {
        // Events on a watched directory itself: its parent reports its removal
        // or move, except for the root, which has no watched parent.
        if ((mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && dir == rootPath) report(rootPath);
        return;
    }
    const fs::path item = dir / fs::path(std::string(name));
    if (mask & IN_ISDIR) {
        if (mask & (IN_MOVED_FROM | IN_DELETE)) removeWatchesUnder(item);
        report(item);
        if ((mask & (IN_CREATE | IN_MOVED_TO)) && watchable(item)) {
            addTree(item, true);
            schedulePollingIfNeeded();
        }
        return;
    }
    report(item);
}

InotifyWatcher::AddResult InotifyWatcher::addWatch(const fs::path& dir) {
    {
        std::lock_guard lock(mutex);
        if (watchesByPath.count(dir.string())) return AddResult::watched;
        if (pathsByWatch.size() >= options.maxWatches) return AddResult::noSpace;
    }
    if (inotifyFd < 0) return AddResult::noSpace;
    // The root may be a link to the folder the user chose; links below it are
    // never followed.
    const std::uint32_t mask = dir == rootPath ? (watchMask & ~IN_DONT_FOLLOW) : watchMask;
    const int wd = ::inotify_add_watch(inotifyFd, dir.c_str(), mask);
    if (wd < 0) return errno == ENOSPC ? AddResult::noSpace : AddResult::skipped; // vanished, denied, not a folder
    std::lock_guard lock(mutex);
    // The same directory reached under a new path (moved): keep the new path.
    if (auto old = pathsByWatch.find(wd); old != pathsByWatch.end()) watchesByPath.erase(old->second.string());
    pathsByWatch[wd] = dir;
    watchesByPath[dir.string()] = wd;
    return AddResult::watched;
}

void InotifyWatcher::addTree(const fs::path& dir, bool reportEntries) {
    struct Pending {
        fs::path path;
        bool polled; // the directory or an ancestor is covered by polling
    };
    std::vector<Pending> stack{{dir, false}};
    while (!stack.empty()) {
        Pending next = std::move(stack.back());
        stack.pop_back();
        if (!next.polled) {
            const AddResult result = addWatch(next.path);
            if (result == AddResult::skipped) continue;
            if (result == AddResult::noSpace) {
                logOnce(noSpaceLogged, "[Inotify] " + rootPath.string() +
                                           ": out of inotify watches (fs.inotify.max_user_watches); folders without "
                                           "a watch are rescanned every " +
                                           std::to_string(static_cast<long long>(options.pollingRescanSeconds)) + " s");
                std::lock_guard lock(mutex);
                unwatched.insert(next.path);
                next.polled = true;
            }
        }
        if (next.polled && !reportEntries) continue; // the first poll walks it
        std::error_code error;
        fs::directory_iterator entries(next.path, fs::directory_options::skip_permission_denied, error);
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const fs::path& entry = entries->path();
            if (reportEntries) report(entry);
            std::error_code statusError;
            if (fs::is_directory(entries->symlink_status(statusError)) && watchable(entry))
                stack.push_back({entry, next.polled});
        }
    }
}

void InotifyWatcher::removeWatchesUnder(const fs::path& dir) {
    const std::string prefix = dir.string();
    std::lock_guard lock(mutex);
    for (auto it = watchesByPath.begin(); it != watchesByPath.end();) {
        if (!isUnder(it->first, prefix)) {
            ++it;
            continue;
        }
        if (inotifyFd >= 0) ::inotify_rm_watch(inotifyFd, it->second);
        pathsByWatch.erase(it->second);
        it = watchesByPath.erase(it);
    }
    for (auto it = unwatched.begin(); it != unwatched.end();)
        it = isUnder(it->string(), prefix) ? unwatched.erase(it) : std::next(it);
}

void InotifyWatcher::rescan(const fs::path& scope) {
    {
        std::lock_guard lock(mutex);
        ++rescans;
    }
    if (onRescan) onRescan(scope);
    addTree(scope, true);
}

void InotifyWatcher::pollUnwatched() {
    std::set<fs::path> scopes;
    {
        std::lock_guard lock(mutex);
        pollTimer.reset();
        scopes.swap(unwatched);
    }
    // A scope that still gets no watch goes back into `unwatched` in addTree.
    for (const auto& scope : scopes) rescan(scope);
    schedulePollingIfNeeded();
}

void InotifyWatcher::schedulePollingIfNeeded() {
    std::lock_guard lock(mutex);
    if (stopped || unwatched.empty() || pollTimer) return;
    std::weak_ptr<Waker> weakWaker = waker;
    pollTimer = scheduler.after(seconds(options.pollingRescanSeconds), [weakWaker] {
        auto w = weakWaker.lock();
        if (!w) return;
        std::lock_guard wakerLock(w->mutex);
        if (!w->alive) return;
        w->pollRequested = true;
        w->wake();
    });
}

} // namespace platform
