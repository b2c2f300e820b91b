/*
 * Finds the applications that can open a file and starts one of them, following the freedesktop
 * desktop entry and MIME association files. The environment gives an ordered set of folders;
 * association lists and desktop entries are read from them, and earlier folders take precedence
 * throughout. Applications are gathered for the file's MIME type and then for its ancestors, and
 * the result is cached by type. Launching expands the entry's Exec line into an argument list and
 * starts it detached, without a shell.
 */
#include "UlaViewModels/OpenWithApplications.hpp"

#include "Platform/Paths.hpp"
#include "UlaTools/UrlHelpers.hpp"
#include "UlaViewModels/internal/DesktopEntry.hpp"

#include <QLocale>
#include <QMimeDatabase>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ula::viewmodels {
namespace {

// An unset and an empty variable both give the fallback. Empty and relative elements are skipped:
// "/a::b:/c" gives /a and /c.
std::vector<fs::path> searchPath(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    std::istringstream list(value && *value ? value : fallback);
    std::vector<fs::path> dirs;
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && fs::path(dir).is_absolute()) dirs.emplace_back(dir);
    return dirs;
}

// Lower case, because the names become the start of file names in fromEnvironment; "One::Two"
// gives "one" and "two".
std::vector<std::string> currentDesktops() {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    std::vector<std::string> names;
    std::istringstream list(value ? value : "");
    for (std::string name; std::getline(list, name, ':');) {
        if (name.empty()) continue;
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    return names;
}

} // namespace

// The order of both lists is their precedence, highest first: user before system, configuration
// before data. Within a folder, the lists of the current desktops come before the general
// mimeapps.list.
DesktopRecords DesktopRecords::fromEnvironment() {
    std::vector<fs::path> folders{platform::paths::xdgConfigHome()};
    for (const auto& dir : searchPath("XDG_CONFIG_DIRS", "/etc/xdg")) folders.push_back(dir);
    folders.push_back(platform::paths::xdgDataHome() / "applications");
    for (const auto& dir : searchPath("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        folders.push_back(dir / "applications");
    const auto desktops = currentDesktops();
    DesktopRecords records;
    for (const auto& folder : folders) {
        for (const auto& desktop : desktops) records.mimeAppsLists.push_back(folder / (desktop + "-mimeapps.list"));
        records.mimeAppsLists.push_back(folder / "mimeapps.list");
    }
    records.applicationFolders.push_back(platform::paths::xdgDataHome() / "applications");
    for (const auto& dir : searchPath("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        records.applicationFolders.push_back(dir / "applications");
    return records;
}

namespace {

// A name with a slash is tested as a path; any other is looked up in the PATH folders.
bool isExecutableProgram(const std::string& program) {
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    for (const auto& dir : searchPath("PATH", "/usr/local/bin:/usr/bin:/bin"))
        if (::access((dir / program).c_str(), X_OK) == 0) return true;
    return false;
}

// For the locale "de_DE" and the key "Name" this tries "Name[de_DE]", "Name[de]" and then plain
// "Name"; with none of them the result is empty.
std::string localisedValue(const std::map<std::string, std::string>& group, const std::string& key) {
    const std::string locale = QLocale().name().toStdString(); // "de_DE"
    for (const std::string& candidate : {locale, locale.substr(0, locale.find('_'))}) {
        if (candidate.empty()) continue;
        if (auto it = group.find(key + "[" + candidate + "]"); it != group.end())
            return desktopentry::unescapeValue(it->second);
    }
    auto it = group.find(key);
    return it == group.end() ? std::string() : desktopentry::unescapeValue(it->second);
}

struct Entry {
    DesktopApplication application;
    std::vector<std::string> mimeTypes;
};

// Gives nothing for a file that is unreadable, not an application, hidden, without a command, or
// whose TryExec program can't be found or executed.
std::optional<Entry> readEntry(const fs::path& file, std::string desktopId) {
    const auto keyFile = desktopentry::readKeyFile(file);
    if (!keyFile) return std::nullopt;
    const auto group = keyFile->find("Desktop Entry");
    if (group == keyFile->end()) return std::nullopt;
    const auto& values = group->second;
    // A missing key reads as an empty string, so the checks below treat absent and empty alike.
    auto value = [&](const char* key) {
        auto it = values.find(key);
        return it == values.end() ? std::string() : desktopentry::unescapeValue(it->second);
    };
    if (value("Type") != "Application" || value("Hidden") == "true") return std::nullopt;
    Entry entry;
    entry.application = {std::move(desktopId), file, localisedValue(values, "Name"), value("Icon"), value("Exec"),
                         value("Path")};
    if (entry.application.exec.empty()) return std::nullopt;
    if (const std::string tryExec = value("TryExec"); !tryExec.empty() && !isExecutableProgram(tryExec))
        return std::nullopt;
    if (auto it = values.find("MimeType"); it != values.end()) entry.mimeTypes = desktopentry::splitList(it->second);
    return entry;
}

// Every usable desktop entry by id, the first of an id winning, in folder
// precedence and then id order.
std::vector<Entry> allEntries(const std::vector<fs::path>& applicationFolders) {
    std::vector<Entry> entries;
    std::set<std::string> seen;
    for (const auto& folder : applicationFolders) {
        std::error_code ec;
        std::vector<std::pair<std::string, fs::path>> found;
        // The error code forms don't throw: a folder that is missing or can't be opened adds
        // nothing, and the search goes on with the next one.
        for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".desktop" || !it->is_regular_file(ec)) continue;
            // The id is the path below the folder with slashes turned into hyphens:
            // "tools/edit.desktop" becomes "tools-edit.desktop".
            std::string id = it->path().lexically_relative(folder).string();
            std::replace(id.begin(), id.end(), '/', '-');
            found.emplace_back(std::move(id), it->path());
        }
        // Directory iteration has no defined order; sorting makes the result repeatable, and the
        // path decides between two files with the same id.
        std::sort(found.begin(), found.end());
        for (auto& [id, file] : found) {
            // The id is claimed before the file is read, so an entry that readEntry rejects, such
            // as a user's copy with Hidden=true, still blocks the same id in later folders.
            if (!seen.insert(id).second) continue; // shadowed or hidden by a folder of higher precedence
            if (auto entry = readEntry(file, id)) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Joins the ids that all lists give for the type, in list order. Repeated ids stay in; the caller
// drops them.
std::vector<std::string> associations(const std::vector<desktopentry::KeyFile>& lists, const char* group,
                                      const std::string& mimeType) {
    std::vector<std::string> ids;
    for (const auto& list : lists) {
        auto g = list.find(group);
        if (g == list.end()) continue;
        if (auto it = g->second.find(mimeType); it != g->second.end())
            for (auto& id : desktopentry::splitList(it->second)) ids.push_back(std::move(id));
    }
    return ids;
}

} // namespace

// A file that matches no known type gets Qt's default, application/octet-stream, so the result
// still works as a cache key.
std::string mimeTypeOfFile(const fs::path& file) {
    return QMimeDatabase().mimeTypeForFile(QString::fromStdString(file.string())).name().toStdString();
}

std::vector<DesktopApplication> applicationsForMimeType(const std::string& mimeType, const DesktopRecords& records) {
    std::vector<desktopentry::KeyFile> lists;
    for (const auto& file : records.mimeAppsLists)
        if (auto list = desktopentry::readKeyFile(file)) lists.push_back(std::move(*list));
    const std::vector<Entry> entries = allEntries(records.applicationFolders);
    // The pointer refers into entries, which is const and outlives each use. Associations may name
    // applications that aren't installed; those give null and are skipped.
    auto byId = [&](const std::string& id) -> const Entry* {
        for (const auto& e : entries)
            if (e.application.desktopId == id) return &e;
        return nullptr;
    };

    // The exact type comes first, then its ancestors, so an application for text/x-csrc is listed
    // before one that only handles text/plain.
    std::vector<std::string> types{mimeType};
    const QMimeType type = QMimeDatabase().mimeTypeForName(QString::fromStdString(mimeType));
    for (const QString& parent : type.allAncestors()) types.push_back(parent.toStdString());

    std::vector<DesktopApplication> result;
    std::set<std::string> listed;
    for (const auto& t : types) {
        // A removal counts for this type alone: an application removed for text/x-csrc can still
        // be listed through text/plain.
        const auto removed = associations(lists, "Removed Associations", t);
        auto add = [&](const Entry& entry) {
            const auto& id = entry.application.desktopId;
            if (std::find(removed.begin(), removed.end(), id) != removed.end()) return;
            // The first mention fixes an application's place; later ones, from another group or an
            // ancestor type, change nothing.
            if (listed.insert(id).second) result.push_back(entry.application);
        };
        // Within one type, defaults come first, then added associations, then the entries that
        // declare the type themselves. The front of the result is therefore the preferred choice.
        for (const char* group : {"Default Applications", "Added Associations"})
            for (const auto& id : associations(lists, group, t))
                if (const Entry* entry = byId(id)) add(*entry);
        for (const auto& entry : entries)
            if (std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), t) != entry.mimeTypes.end()) add(entry);
    }
    return result;
}

// Results are kept for the life of the process, so applications installed or associated later
// don't appear for a type already asked for.
std::vector<DesktopApplication> applicationsForFile(const fs::path& file) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<DesktopApplication>> cache; // guarded by mutex
    const std::string mimeType = mimeTypeOfFile(file);
    {
        std::lock_guard lock(mutex);
        if (auto it = cache.find(mimeType); it != cache.end()) return it->second;
    }
    // Computed without the lock, so that reading many files doesn't hold up other threads. Two
    // threads may both do the work for one type; emplace keeps the first result and both return
    // it.
    auto applications = applicationsForMimeType(mimeType);
    std::lock_guard lock(mutex);
    return cache.emplace(mimeType, std::move(applications)).first->second;
}

// Builds the program and its arguments, program first. The words "app", "--title=%c" and "%f" with
// the name Viewer and the file /tmp/a.txt give "app", "--title=Viewer" and "/tmp/a.txt". Gives
// nothing when the command can't be split or holds an unknown code.
std::optional<std::vector<std::string>> launchArguments(const DesktopApplication& application, const fs::path& file) {
    auto words = desktopentry::splitExec(application.exec);
    if (!words || words->empty()) return std::nullopt;
    // Made absolute because the program may start in another working directory. The normal form is
    // worked out from the text alone, so symbolic links stay as they are.
    const std::string path = fs::absolute(file).lexically_normal().string();
    const std::string url = fileUrlString(path);

    std::vector<std::string> args;
    bool fileGiven = false;
    for (const std::string& word : *words) {
        // Codes that stand for whole arguments.
        if (word == "%F" || word == "%f") {
            args.push_back(path);
            fileGiven = true;
            continue;
        }
        if (word == "%U" || word == "%u") {
            args.push_back(url);
            fileGiven = true;
            continue;
        }
        if (word == "%i") {
            if (!application.icon.empty()) {
                args.push_back("--icon");
                args.push_back(application.icon);
            }
            continue;
        }
        // Codes inside a longer word are replaced in place, and the result stays one argument even
        // when the path or name holds spaces. %F, %U and %i are accepted only as whole words; here
        // they reach the default case and reject the command.
        std::string expanded;
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (word[i] != '%') {
                expanded += word[i];
                continue;
            }
            if (i + 1 == word.size()) return std::nullopt;
            switch (word[++i]) {
            case '%': expanded += '%'; break;
            case 'f': expanded += path; fileGiven = true; break;
            case 'u': expanded += url; fileGiven = true; break;
            case 'c': expanded += application.name; break;
            case 'k': expanded += application.file.string(); break;
            case 'd': case 'D': case 'n': case 'N': case 'v': case 'm': break; // deprecated: dropped
            default: return std::nullopt;
            }
        }
        // A word whose codes expand to nothing, such as "%d", is dropped, while a word that was
        // empty from the start is kept as an empty argument.
        if (!expanded.empty() || word.find('%') == std::string::npos) args.push_back(std::move(expanded));
    }
    // Checked before the path is added; otherwise a command made only of dropped codes would leave
    // the file itself as the program to run.
    if (args.empty()) return std::nullopt;
    // A command without a file code still gets the file, as its last argument.
    if (!fileGiven) args.push_back(path);
    return args;
}

// True means that the process was started, not that it opened the file. A result from
// launchArguments is never empty, so front() is valid.
bool openWithApplication(const DesktopApplication& application, const fs::path& file) {
    const auto args = launchArguments(application, file);
    if (!args) return false;
    QStringList arguments;
    for (std::size_t i = 1; i < args->size(); ++i) arguments << QString::fromStdString((*args)[i]);
    return QProcess::startDetached(QString::fromStdString(args->front()), arguments,
                                   QString::fromStdString(application.workingDirectory));
}

// Leaves the choice to xdg-open instead of the records read here. The absolute path begins with a
// slash, so a file named "-x" isn't taken for an option.
bool openWithDefaultApplication(const fs::path& file) {
    return QProcess::startDetached(QStringLiteral("xdg-open"),
                                   {QString::fromStdString(fs::absolute(file).lexically_normal().string())});
}

} // namespace ula::viewmodels
