/*
 * Keeps the crash reporter's files: ".ips" reports, the list of reports still waiting, the marker
 * of a running session and the times at which crashes were answered. The classes cache no file
 * contents; each operation reads its file anew and writes it back whole or deletes it.
 * CrashReportStore does this under its lock, so that two changes through one store can't overwrite
 * each other. CrashReport::signature links the parts: the store uses it to drop repeats, and
 * AnsweredCrashes uses it as the key of its entries. Most failures to read count as an absent
 * file, and most failures to write are logged or swallowed; writeIpsFile throws instead.
 */
#include "Trovix/crash/CrashReportFiles.hpp"

#include "OrvUpdateKit/Edition.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>
#include <ctime>
#include <map>

namespace trovix::crash {
namespace {

// Seconds between 1970-01-01 and 2001-01-01, the reference of stored answer times.
constexpr double crashFilesReferenceOffset = 978307200;

/// The bytes of one of the JSON files here; nothing when there is none or it
/// can't be read. What is no such file at all (larger than any, a folder in
/// its place) is set aside unread.
std::optional<std::string> crashFileBytes(const std::filesystem::path& file) {
    try {
        auto read = platform::readStoreFileBytes(file);
        if (read.setAside)
            ula::logMessage("[CrashReporter] " + file.filename().string() + " is no file of ours; kept as " +
                            read.setAside->string());
        return std::move(read.value);
    } catch (const platform::FileError&) {
        return std::nullopt;
    }
}

// Maps each signature to its answer time in seconds since 2001. A missing, unreadable or malformed
// file gives an empty map; parsing runs without exceptions, and a parse error yields a value that
// is no object.
std::map<std::string, double> answeredEntries(const std::filesystem::path& file) {
    std::map<std::string, double> entries;
    const auto text = crashFileBytes(file);
    if (!text) return entries;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return entries;
    for (const auto& [key, value] : json.items()) {
        // One value of the wrong type discards the entries already collected too, while a number
        // outside the clock's range costs only its own entry.
        if (!value.is_number()) return {};
        // An answer at a time the clock can't hold is no answer.
        if (platform::wallTimeFromSeconds(value.get<double>() + crashFilesReferenceOffset))
            entries[key] = value.get<double>();
    }
    return entries;
}

/// The time of an entry of answeredEntries, which holds only times the clock can hold.
platform::WallTime answeredTime(double sinceReference) {
    // Dereferenced unchecked, so pass only values that came through answeredEntries.
    return *platform::wallTimeFromSeconds(sinceReference + crashFilesReferenceOffset);
}

// The inverse of answeredTime: 2001-01-02T00:00:00Z, 978393600 in Unix time, becomes 86400.
double answeredSeconds(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - crashFilesReferenceOffset;
}

void writeAnsweredEntries(const std::filesystem::path& file, const std::map<std::string, double>& entries) {
    std::error_code error;
    // The error is not looked at: without the folder the write below fails and is handled there.
    std::filesystem::create_directories(file.parent_path(), error);
    auto json = nlohmann::json::object();
    for (const auto& [key, value] : entries) json[key] = value;
    try {
        platform::writeFileAtomically(file, json.dump());
    } catch (const std::exception&) {
        // Failures of this file are silent: an answer not kept is asked again.
    }
}

} // namespace

// Returns the path of the new file. The name carries the UTC second, and later files of the same
// second get a number: "Trovix-2026-01-02-030405.ips", then "Trovix-2026-01-02-030405-2.ips".
std::filesystem::path writeIpsFile(const std::filesystem::path& folder, platform::WallTime date, std::string_view text) {
    const std::time_t t = std::chrono::system_clock::to_time_t(date);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &tm);
    const std::string base = "Trovix-" + std::string(stamp);
    // `attempt` counts from 0, and attempt 1 yields the suffix "-2". Mode 0600 lets only the owner
    // read the report.
    const auto written = platform::writeNewFileAtomically(
        folder, [&](unsigned attempt) { return base + (attempt == 0 ? "" : "-" + std::to_string(attempt + 1)) + ".ips"; },
        maxIpsFilesPerSecond, text, 0600);
    if (!written) throw platform::FileError("no report file in " + folder.string() + ": " + written.failure());
    return folder / written.name;
}

// A missing and an empty bundle identifier are treated alike; an empty one would otherwise put the
// files straight into the shared support folder.
std::filesystem::path crashReportsDirectory() {
    const auto identifier = orv::mainBundleIdentifier();
    return platform::paths::applicationSupportDir() /
           (identifier && !identifier->empty() ? *identifier : orv::webStoreBundleIdentifier());
}

// --- CrashReportStore ----------------------------------------------------------

CrashReportStore::CrashReportStore(std::optional<std::filesystem::path> fileURL)
    : file(fileURL ? *fileURL : crashReportsDirectory() / "crash-reports.json") {}

// Takes no lock; all, add and remove call it while holding theirs. One entry that is no valid
// report makes the whole list read as empty.
std::vector<CrashReport> CrashReportStore::read() const {
    const auto text = crashFileBytes(file);
    if (!text) return {};
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return {};
    std::vector<CrashReport> reports;
    for (const auto& item : json) {
        auto report = crashReportFromJson(item);
        if (!report) return {};
        reports.push_back(std::move(*report));
    }
    return reports;
}

// Must run under the caller's lock, like read. An empty list deletes the file, which read then
// reports as an empty list again. A failed write is logged and doesn't reach the caller.
void CrashReportStore::save(const std::vector<CrashReport>& reports) const {
    std::error_code error;
    if (reports.empty()) {
        std::filesystem::remove(file, error);
        return;
    }
    auto json = nlohmann::json::array();
    for (const auto& report : reports) json.push_back(toJson(report));
    try {
        std::filesystem::create_directories(file.parent_path());
        platform::writeFileAtomically(file, json.dump(), 0600);
    } catch (const std::exception& e) {
        ula::logMessage(std::string("[CrashReporter] Absturzberichte nicht gespeichert: ") + e.what());
    }
}

std::vector<CrashReport> CrashReportStore::all() const {
    std::lock_guard guard(lock);
    return read();
}

// Returns the ids of the reports taken in. Each is compared with the growing list, so repeats
// within `reports` are caught as well as those already stored.
std::vector<ula::Uuid> CrashReportStore::add(const std::vector<CrashReport>& reports) {
    std::lock_guard guard(lock);
    auto list = read();
    std::vector<ula::Uuid> added;
    for (const auto& report : reports) {
        const bool sameID = std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.id == report.id; });
        if (sameID) continue;
        const auto signature = report.signature();
        // The test for a signature comes first because two empty optionals compare equal: without
        // it, all reports lacking one would count as the same crash.
        if (signature &&
            std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.signature() == signature; }))
            continue;
        list.push_back(report);
        added.push_back(report.id);
    }
    // Oldest first, which the trimming below relies on; reports of the same date keep the order in
    // which they were added.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    // Drops from the front, so the newest stay: with two more than maxReports, the two oldest go.
    if (list.size() > maxReports) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(maxReports));
    save(list);
    return added;
}

void CrashReportStore::remove(const std::vector<ula::Uuid>& ids) {
    std::lock_guard guard(lock);
    auto list = read();
    // Ids not in the list are ignored. Removing the last report makes save delete the file.
    std::erase_if(list, [&](const auto& report) { return std::find(ids.begin(), ids.end(), report.id) != ids.end(); });
    save(list);
}

// --- SessionMarker ---------------------------------------------------------------

SessionMarker::SessionMarker(std::optional<std::filesystem::path> fileURL)
    : file(fileURL ? *fileURL : crashReportsDirectory() / "session-running") {}

namespace {
// Strips white space at both ends, so a marker with a trailing newline still parses and compares
// equal. Text of white space only becomes empty.
std::string markerTrimmed(std::string text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) ++start;
    return text.substr(start);
}
} // namespace

// Returns when the previous session began if its marker is still there, and nothing if there is
// none. The old marker has to be read before the new one is written over it.
std::optional<platform::WallTime> SessionMarker::start(platform::WallTime now) const {
    std::optional<platform::WallTime> previous;
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        std::string text;
        if (platform::readWholeFile(file, text)) {
            const auto trimmed = markerTrimmed(text);
            if (!trimmed.empty()) previous = parseIso8601(trimmed);
        }
        if (!previous) {
            // A marker without a readable time still proves a session that wasn't cleared, so the
            // file's modification time stands in, and `now` if that fails too.
            const auto modified = std::filesystem::last_write_time(file, error);
            previous = error ? now
                             : std::chrono::time_point_cast<platform::WallTime::duration>(
                                   std::chrono::file_clock::to_sys(modified));
        }
    }
    std::filesystem::create_directories(file.parent_path(), error);
    try {
        // Whole seconds only; clear formats its argument the same way, so the fraction in `now`
        // doesn't disturb the comparison.
        platform::writeFileAtomically(file, iso8601Text(now));
    } catch (const std::exception&) {
        // Without a marker the next start takes this session as ended in order.
    }
    return previous;
}

// Pass the same time as to `start`. A marker with any other time belongs to a different session
// and is left in place.
void SessionMarker::clear(platform::WallTime start) const {
    std::string text;
    if (!platform::readWholeFile(file, text)) return;
    if (markerTrimmed(text) != iso8601Text(start)) return;
    std::error_code error;
    std::filesystem::remove(file, error);
}

// --- AnsweredCrashes ---------------------------------------------------------------

AnsweredCrashes::AnsweredCrashes(std::optional<std::filesystem::path> fileURL)
    : file(fileURL ? *fileURL : crashReportsDirectory() / "answered-crashes.json") {}

// An entry exactly recentSeconds old is no longer recent. One later than `now` gives a negative
// span and counts as recent.
bool AnsweredCrashes::isRecent(platform::WallTime entry, platform::WallTime now) {
    return std::chrono::duration<double>(now - entry).count() < recentSeconds;
}

// Drops expired entries, adds the new ones and then applies the limit, so old entries don't take
// room from current ones. Reports without a signature leave no entry.
void AnsweredCrashes::record(const std::vector<CrashReport>& reports, platform::WallTime at) const {
    auto entries = answeredEntries(file);
    std::erase_if(entries, [&](const auto& entry) { return !isRecent(answeredTime(entry.second), at); });
    for (const auto& report : reports)
        if (const auto signature = report.signature()) entries[*signature] = answeredSeconds(at);
    if (entries.size() > maxEntries) {
        std::vector<std::pair<std::string, double>> sorted(entries.begin(), entries.end());
        // Sorted by time, newest first, because the map itself is ordered by signature; the resize
        // then cuts off the oldest answers.
        std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        sorted.resize(maxEntries);
        entries = std::map<std::string, double>(sorted.begin(), sorted.end());
    }
    writeAnsweredEntries(file, entries);
}

void AnsweredCrashes::prune(platform::WallTime now) const {
    auto entries = answeredEntries(file);
    const auto before = entries.size();
    std::erase_if(entries, [&](const auto& entry) { return !isRecent(answeredTime(entry.second), now); });
    // Entries are only ever removed here, so an equal count means nothing changed and the file
    // needn't be written.
    if (entries.size() == before) return;
    if (entries.empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
    } else
        writeAnsweredEntries(file, entries);
}

// Checks the age itself, so an expired entry doesn't count even if prune hasn't run. A report
// without a signature can't be recognised and is never answered.
bool AnsweredCrashes::isAnswered(const CrashReport& report, platform::WallTime now) const {
    const auto signature = report.signature();
    if (!signature) return false;
    const auto entries = answeredEntries(file);
    const auto it = entries.find(*signature);
    return it != entries.end() && isRecent(answeredTime(it->second), now);
}

} // namespace trovix::crash
