#pragma once
// The text of crash reports for support: fixed English labels, decimal and
// hexadecimal numbers, no JSON.
//
// A report's summary lines (Time, Source — "crash handler" for a report of
// our crash handler, ".ips" for a crash report file —, App, System,
// Exception, and when present Objective-C, Termination, Memory), its call-stack lines (index
// column, module name padded to 24 characters, address, +offset, symbol cut
// to 160 characters, binary UUID), and supportText(), which puts several
// reports under one title within a limit of Unicode scalars: each report gets
// an equal frame budget, frames beyond it are summed up as "… N more frames",
// and an overlong text is cut at a character boundary.
//
// redactedForSupport keeps paths and names out of free texts: the first line
// only, every path-like run ("/…", "~/…", "@name/…") replaced by "…", trimmed,
// at most 300 characters.
//
// Signal names follow Linux numbering. Pure functions; any thread.

#include "Trovix/crash/CrashReport.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace trovix::crash {

/// The limit that crash report submission passes to supportText.
inline constexpr std::size_t crashReportBodyLimit = 9500;

std::vector<std::string> summaryLines(const CrashReport& report);
std::string frameLine(std::size_t index, const CrashReport::Frame& frame);
std::string redactedForSupport(std::string_view text);
std::string supportText(const std::vector<CrashReport>& reports, std::size_t limit);

/// "SIGSEGV" for 11 and the other names of the Linux signals a crash report
/// shows; empty for numbers without a name.
std::string signalName(std::int64_t signal);

} // namespace trovix::crash
