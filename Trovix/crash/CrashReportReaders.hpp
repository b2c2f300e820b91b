#pragma once
// The readers that turn crash data into a CrashReport, and the ".ips" file
// that a crash of ours is also written as.
//
// crashReportFromDump: a dump of our crash handler with the module map of its
// run. Each frame carries its module's file name (never its path; bytes that
// are no UTF-8 read as U+FFFD), the
// module's GNU build-id as the binary UUID (its first 16 bytes, as UUID
// text), the offset from the module's load base and the address. The
// versions and the system come from the environment of the reading start; a
// dump without a time the clock can hold is dated at its reading.
//
// crashReportFromIps: a crash report file: one line of JSON (the header), a
// line feed, and a JSON body to the end. Nesting deeper than 300 levels is cut
// (limitingJSONDepth), the crashing thread's first 128 frames are kept. An
// exception signal given as a number (our own files) is the report's signal.
// Nothing for a structural fault (no line feed, undecodable header or body,
// no threads).
//
// ipsText: the file form of a report, which crashReportFromIps reads back with
// the same signature.
//
// Pure functions except currentCrashEnvironment (files and uname) and the
// new ids and reading times; any thread.

#include "Platform/CrashHandler/CrashDump.hpp"
#include "Trovix/crash/CrashReport.hpp"

#include <set>
#include <string>
#include <string_view>

namespace trovix::crash {

/// What the reading start knows about the application and the system.
struct CrashEnvironment {
    std::optional<std::string> bundleID;
    std::optional<std::string> appVersion;
    std::optional<std::string> appBuild;
    std::optional<std::string> osVersion;    ///< PRETTY_NAME of /etc/os-release
    std::optional<std::string> architecture; ///< uname's machine
};

/// The main bundle's identifier, version and build, the system's name and architecture.
CrashEnvironment currentCrashEnvironment();
/// PRETTY_NAME of an os-release text (quotes removed); nothing when missing.
std::optional<std::string> osReleasePrettyName(std::string_view osRelease);

CrashReport crashReportFromDump(const platform::crash::CrashDump& dump,
                                const std::vector<platform::crash::CrashModule>& modules,
                                const CrashEnvironment& environment);

std::optional<CrashReport> crashReportFromIps(std::string_view data);

/// Copies `json`, writing null for every object or array that would open
/// level maxDepth + 1 and dropping its contents; brackets in strings don't count.
std::string limitingJSONDepth(std::string_view json, int maxDepth);

/// "Namespace <ns>", "Code <code>", "<indicator>", the present ones joined with ", ".
std::string terminationText(const std::optional<std::string>& nameSpace, const std::optional<std::int64_t>& code,
                            const std::optional<std::string>& indicator);

/// The identifiers of the application's other editions.
const std::set<std::string>& knownBundleIdentifiers();
/// The report names this application: its bundle identifier is the main
/// bundle's or one of knownBundleIdentifiers(); false without one.
bool belongsToThisApp(const CrashReport& report);

/// The ".ips" form of a report (frames as images and offsets).
std::string ipsText(const CrashReport& report);

} // namespace trovix::crash
