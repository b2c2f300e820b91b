/*
 * Turns raw change reports for one folder into debounced events for an installed action. create()
 * builds the object, then starts it; reports enter through presentedSubitemDidChange() or
 * handleRescan(), pass classifyChange() and schedule(), and leave through deliver(), at once or
 * from a timer that calls runDebounced(). One non-recursive mutex guards the attribute cache, the
 * debounce table, the counters and the collected diagnostics: the entry points take it, and the
 * steps between them rely on it being held. sendDiagnostics() calls the hooks after it is
 * released.
 */
#include "Trovix/indexing/PimFilePresenter_v3.hpp"

#include "Platform/Executor.hpp"
#include "Trovix/indexing/ExtensionSets.hpp"
#include "Trovix/indexing/FilePresenterFolderTests.hpp"
#include "UlaTools/Log.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace trovix::indexing {

namespace fs = std::filesystem;

namespace {

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool isAtOrBelow(const std::string& path, const std::string& dir) {
    // The character after the prefix must be a separator, or siblings would match: for the folder
    // "/a/b", "/a/bc" has 'c' at index 4 and fails, while "/a/b/c" passes. A folder ending in '/',
    // such as "/", already brings its separator.
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (dir.ends_with('/') || path[dir.size()] == '/'));
}

// The folder path without trailing separators ("/" stays "/").
fs::path withoutTrailingSeparator(fs::path path) {
    // filename() of a path ending in '/' is empty, so "/home/docs/" would leave the presenter
    // without a folder name.
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

} // namespace

std::string_view toString(PimFilePresenter_v3::FileChangeType type) {
    switch (type) {
    case PimFilePresenter_v3::FileChangeType::added:
        return "added";
    case PimFilePresenter_v3::FileChangeType::removed:
        return "removed";
    case PimFilePresenter_v3::FileChangeType::modified:
        return "modified";
    }
    std::abort();
}

// start() can't be part of the constructor: it calls weak_from_this() for the summary timer, which
// gives an empty pointer until a shared_ptr owns the object.
std::shared_ptr<PimFilePresenter_v3> PimFilePresenter_v3::create(fs::path rootUrl, Environment environment) {
    auto presenter =
        std::shared_ptr<PimFilePresenter_v3>(new PimFilePresenter_v3(std::move(rootUrl), std::move(environment)));
    presenter->start();
    return presenter;
}

std::shared_ptr<PimFilePresenter_v3> PimFilePresenter_v3::create(fs::path rootUrl) {
    return create(std::move(rootUrl), Environment{});
}

// `folderName` and `presentedUrl` read the member `root`, not the moved-from parameter, so `root`
// must stay declared before them.
PimFilePresenter_v3::PimFilePresenter_v3(fs::path rootUrl, Environment env)
    : root(withoutTrailingSeparator(std::move(rootUrl))), folderName(root.filename().string()),
      environment(std::move(env)), scheduler(platform::Scheduler::shared()), presentedUrl(root) {}

PimFilePresenter_v3::~PimFilePresenter_v3() {
    stop();
}

void PimFilePresenter_v3::start() {
    if (environment.watchFileSystem) {
        platform::InotifyWatcher::Options options;
        options.shouldWatch = [this](const fs::path& dir) { return !isIgnoredPath(dir); };
        options.log = [this](std::string_view line) { log(std::string(line)); };
        // The watcher is stopped (its thread joined) before this presenter's
        // members go, so its handlers may use `this`.
        watcher = std::make_unique<platform::InotifyWatcher>(
            root, [this](const fs::path& item) { presentedSubitemDidChange(item); },
            [this](const fs::path& scope) { handleRescan(scope); }, std::move(options));
    }
    std::lock_guard lock(mutex);
    scheduleSummary();
}

void PimFilePresenter_v3::log(const std::string& line) const {
    if (environment.log)
        environment.log(line);
    else
        ula::logMessage(line);
}

void PimFilePresenter_v3::setEventAction(EventAction action) {
    std::lock_guard lock(mutex);
    // deliver() copies the action into the task it posts, so events already posted still reach the
    // previous action.
    actionOnEventQueue = std::move(action);
}

void PimFilePresenter_v3::stop() {
    // Comes before the lock because the watcher's handlers take the same mutex; joining its thread
    // while holding it could wait forever.
    if (watcher) watcher->stop(); // no raw report arrives from it after this
    std::lock_guard lock(mutex);
    presentedUrl.reset();
    if (summaryTimer) scheduler.cancel(*summaryTimer);
    summaryTimer.reset();
    // Cancelling timers is not enough: a callback may already be waiting for the mutex, and this
    // flag makes it return once it gets in.
    isShutdown = true;
    for (const auto& [key, state] : debounceStates) scheduler.cancel(state.pendingWorkItem);
    debounceStates.clear();
    lastKnownFileAttributes.clear();
}

std::optional<fs::path> PimFilePresenter_v3::presentedItemURL() const {
    std::lock_guard lock(mutex);
    return presentedUrl;
}

std::int64_t PimFilePresenter_v3::rawEventCount() const {
    std::lock_guard lock(mutex);
    return rawEvents;
}

std::int64_t PimFilePresenter_v3::ignoredEventCount() const {
    std::lock_guard lock(mutex);
    return ignoredEvents;
}

std::size_t PimFilePresenter_v3::knownItemCount() const {
    std::lock_guard lock(mutex);
    return lastKnownFileAttributes.size();
}

void PimFilePresenter_v3::presentedSubitemDidChange(const fs::path& url) {
    {
        std::lock_guard lock(mutex);
        if (isShutdown) return;
        handleRawEvent(url);
    }
    sendDiagnostics();
}

void PimFilePresenter_v3::handleRescan(const fs::path& scope) {
    // Events were lost below `scope`: check every item known there again, so
    // that items removed meanwhile are reported. The watcher then reports
    // everything that exists there, which finds additions and modifications.
    {
        std::lock_guard lock(mutex);
        if (isShutdown) return;
        const std::string prefix = scope.string();
        // The paths are copied out first because classifyChange() can erase entries or clear the
        // cache, which would invalidate an iteration over it. These checks bypass
        // handleRawEvent(), so they don't raise the raw counter.
        std::vector<fs::path> known;
        for (const auto& [path, attributes] : lastKnownFileAttributes)
            if (isAtOrBelow(path, prefix)) known.emplace_back(path);
        for (const auto& url : known) classifyChange(url);
    }
    sendDiagnostics();
}

// Collects instead of calling the hook, since the mutex is held here. Nothing is stored without a
// hook, which is why sendDiagnostics() can call it unchecked; `environment` is const, so the hook
// can't vanish in between.
void PimFilePresenter_v3::increment(std::string_view counter) {
    if (environment.incrementDiagnostics) pendingDiagnostics.counters.emplace_back(counter, 1);
}

void PimFilePresenter_v3::sendDiagnostics() {
    Diagnostics diagnostics;
    {
        std::lock_guard lock(mutex);
        // The swap leaves an empty batch behind, so two threads arriving together don't send an
        // entry twice. With the lock gone, a hook may call rawEventCount(), which would deadlock
        // under it.
        std::swap(diagnostics, pendingDiagnostics);
    }
    for (const auto& [counter, by] : diagnostics.counters) environment.incrementDiagnostics(counter, by);
    for (const auto& [source, detail] : diagnostics.records) environment.recordDiagnostics(source, detail);
}

void PimFilePresenter_v3::handleRawEvent(const fs::path& url) {
    ++rawEvents;
    increment("fsevent.raw");
    if (isIgnoredPath(url)) {
        ++ignoredEvents;
        increment("fsevent.ignored");
        return;
    }
    classifyChange(url);
}

bool PimFilePresenter_v3::isProjectBuildFolder(const fs::path& path) const {
    return environment.isProjectBuildFolder ? environment.isProjectBuildFolder(path)
                                            : FilePresenterFolderTests::isProjectBuildFolder(path);
}

bool PimFilePresenter_v3::isProjectLibraryFolder(const fs::path& path) const {
    return environment.isProjectLibraryFolder ? environment.isProjectLibraryFolder(path)
                                              : FilePresenterFolderTests::isProjectLibraryFolder(path);
}

// Tests one component at a time and rebuilds the full path in `running`, which the build and
// Library tests need. For root "/docs" and "/docs/app/Build/x.o" the rest is "/app/Build/x.o": the
// empty piece before the first slash is skipped, "app" passes, and "Build" asks
// isProjectBuildFolder("/docs/app/Build"). The last component is tested too, so hidden files are
// dropped like hidden folders.
bool PimFilePresenter_v3::isIgnoredPath(const fs::path& url) const {
    const std::string path = url.string();
    const std::string rootPath = root.string();
    // Only the components below the root are tested: a root that lies inside
    // a hidden folder still reports its own files.
    const std::string_view rest =
        path.starts_with(rootPath) ? std::string_view(path).substr(rootPath.size()) : std::string_view(path);
    fs::path running = root;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view component = rest.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        running /= fs::path(std::string(component));
        if (component.front() == '.') return true;
        const std::string lower = asciiLowercased(component);
        if (FilePresenterFolderTests::skippedFolderNames().count(lower)) return true;
        if (lower == "build" && isProjectBuildFolder(running)) return true;
        // Compared with its case kept, unlike the two tests above.
        if (component == "Library" && isProjectLibraryFolder(running)) return true;
    }
    return false;
}

std::optional<PimFilePresenter_v3::FileAttributes> PimFilePresenter_v3::attributesOfItem(const fs::path& url) {
    struct stat info {};
    // lstat describes a link itself, so a link whose target is gone still counts as existing. Any
    // failure gives nullopt, which classifyChange() treats as a removal.
    if (::lstat(url.c_str(), &info) != 0) return std::nullopt;
    FileAttributes attributes;
    if (S_ISREG(info.st_mode))
        attributes.type = FileAttributes::Type::regular;
    else if (S_ISDIR(info.st_mode))
        attributes.type = FileAttributes::Type::directory;
    else if (S_ISLNK(info.st_mode))
        attributes.type = FileAttributes::Type::symbolicLink;
    attributes.size = static_cast<std::int64_t>(info.st_size);
    // Joined into one number: 5 s and 20 ns give 5000000020.
    attributes.modificationNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    attributes.mode = info.st_mode;
    attributes.owner = info.st_uid;
    attributes.group = info.st_gid;
    attributes.inode = info.st_ino;
    attributes.device = info.st_dev;
    attributes.linkCount = info.st_nlink;
    return attributes;
}

bool PimFilePresenter_v3::isIgnoredModification(const fs::path& url,
                                                const std::optional<FileAttributes>& attributes) const {
    if (!attributes || attributes->type != FileAttributes::Type::regular) return false;
    return !supportedFileExtensionsLowercased().count(lowercasedExtension(url));
}

void PimFilePresenter_v3::classifyChange(const fs::path& url) {
    const auto attributes = attributesOfItem(url);
    // Emptying the cache forgets what exists, so the next report of a file that is still there
    // comes out as `added`. It must happen before the lookup, or `known` would be left dangling.
    if (lastKnownFileAttributes.size() > maxKnownFileAttributes) lastKnownFileAttributes.clear();
    const std::string key = url.string();
    auto known = lastKnownFileAttributes.find(key);
    if (known == lastKnownFileAttributes.end()) {
        if (attributes) {
            schedule(url, FileChangeType::added);
            lastKnownFileAttributes.emplace(key, *attributes);
        } else {
            // Reported for an unknown item too, as it may have existed before the presenter
            // started or before the cache was emptied.
            schedule(url, FileChangeType::removed);
        }
        return;
    }
    if (!attributes) {
        schedule(url, FileChangeType::removed);
        lastKnownFileAttributes.erase(known);
        return;
    }
    // All fields are compared, so a changed mode or a new inode of equal size is a modification,
    // while a repeated report of an unchanged item ends here.
    if (*attributes == known->second) return;
    // Stored before the extension test, so a second report of the same dropped change is found
    // unchanged and isn't counted as ignored again.
    known->second = *attributes;
    if (isIgnoredModification(url, attributes)) {
        ++ignoredEvents;
        increment("fsevent.ignored_extension");
        return;
    }
    schedule(url, FileChangeType::modified);
}

void PimFilePresenter_v3::schedule(const fs::path& url, FileChangeType changeType) {
    // The kind is part of the key, so a file created and deleted in quick succession can have two
    // entries waiting side by side.
    DebounceKey key{url, changeType};
    const platform::Instant now = scheduler.clock().now();
    platform::Instant first = now;
    if (auto existing = debounceStates.find(key); existing != debounceStates.end()) {
        first = existing->second.firstEventTime;
        scheduler.cancel(existing->second.pendingWorkItem);
    }
    const double elapsed = platform::toSeconds(now - first);
    // Each report restarts the quiet period, capped at maxWait after the first. In a burst begun
    // at 0 s, a report at 1.5 s waits min(0.5, 0.3) = 0.3 s, one at 1.9 s waits 0.1 s, and one at
    // 2.0 s gets 0 and is delivered on the spot.
    const double delay = std::min(std::max(maxWait - elapsed, 0.0), quietPeriod);
    if (delay <= 0) {
        debounceStates.erase(key);
        deliver(url, changeType);
        return;
    }
    const std::uint64_t generation = nextGeneration++;
    std::weak_ptr<PimFilePresenter_v3> weakSelf = weak_from_this();
    const auto id = scheduler.after(platform::seconds(delay), [weakSelf, key, generation] {
        if (auto self = weakSelf.lock()) self->runDebounced(key, generation);
    });
    debounceStates[key] = DebounceState{first, id, generation};
}

void PimFilePresenter_v3::runDebounced(const DebounceKey& key, std::uint64_t generation) {
    {
        std::lock_guard lock(mutex);
        auto state = debounceStates.find(key);
        // A timer can fire and then lose the race for the mutex to schedule(), which by then has
        // stored a newer generation under the key or delivered the event and erased the entry.
        if (isShutdown || state == debounceStates.end() || state->second.generation != generation) return;
        debounceStates.erase(state);
        deliver(key.url, key.changeType);
    }
    sendDiagnostics();
}

void PimFilePresenter_v3::deliver(const fs::path& url, FileChangeType changeType) {
    if (isShutdown || !actionOnEventQueue) return;
    if (environment.recordDiagnostics)
        pendingDiagnostics.records.emplace_back("fsevent.deliver." + folderName,
                                                std::string(toString(changeType)) + " " + url.filename().string());
    // Posted under the lock, so actions run in delivery order.
    platform::mainExecutor().post([action = actionOnEventQueue, url, changeType] { action(url, changeType); });
}

void PimFilePresenter_v3::scheduleSummary() {
    if (isShutdown) return;
    std::weak_ptr<PimFilePresenter_v3> weakSelf = weak_from_this();
    summaryTimer = scheduler.after(platform::seconds(summaryIntervalSeconds), [weakSelf] {
        if (auto self = weakSelf.lock()) self->logSummary();
    });
}

void PimFilePresenter_v3::logSummary() {
    std::string line;
    {
        std::lock_guard lock(mutex);
        if (isShutdown) return;
        line = "[PimFilePresenter] " + folderName +
               ": raw file-change events in last minute: " + std::to_string(rawEvents) +
               " (ignored: " + std::to_string(ignoredEvents) + ")";
        // Reset under the lock that built the line, so a report arriving now counts towards the
        // next summary. The line is logged after unlocking, as the log hook may call back into the
        // presenter.
        rawEvents = 0;
        ignoredEvents = 0;
        scheduleSummary();
    }
    log(line);
}

} // namespace trovix::indexing
