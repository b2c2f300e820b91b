/*
 * Turns CrashReport values into the plain text that goes to support. supportText() first builds
 * each report's summary with summaryLines(), measures what the summaries take from the limit, and
 * shares the rest evenly among the reports as room for their frameLine() lines. Free texts in a
 * summary pass through redactedForSupport() and are dropped when nothing is left of them. Lengths
 * come in two units: Unicode scalars for the limit and the budget, grapheme clusters for padding
 * and cutting columns. Cluster walks share the iterator from ula::threadCharacterIterator() and
 * set their own text on it, so two walks must not be interleaved.
 */
#include "Trovix/crash/CrashReportText.hpp"

#include "UlaTools/IcuStrings.hpp"

#include <unicode/regex.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace trovix::crash {
namespace {

const std::string crashTextMiddleDot = " \u00b7 ";
const std::string crashTextEllipsis = "\u2026";

// Counts the UTF-8 bytes that start a scalar by skipping continuation bytes, those of the form
// 10xxxxxx. The ellipsis is the three bytes E2 80 A6 and counts as 1. The result is right for
// well-formed UTF-8 only.
std::size_t crashTextScalars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

// The first `count` characters (grapheme clusters) of `text`, and how many it has.
std::string crashTextPrefix(std::string_view text, std::size_t count, std::size_t* total = nullptr) {
    // The iterator refers to this string instead of copying it, so `unicode` has to stay alive and
    // unchanged until the walk is over.
    const auto unicode = ula::toUnicode(text);
    auto& iterator = ula::threadCharacterIterator();
    iterator.setText(unicode);
    std::size_t seen = 0;
    std::int32_t cut = unicode.length();
    // The walk goes on past `count` to the end because `total` needs every cluster. Boundaries are
    // UTF-16 indices, which is also what tempSubString() takes.
    for (auto end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
        ++seen;
        if (seen == count) cut = end;
    }
    // `seen` is at least 1 inside the loop and never equals a count of 0, so that cut is set here.
    // crashTextPadded() calls with 0 just to get the total.
    if (count == 0) cut = 0;
    if (total) *total = seen;
    std::string out;
    unicode.tempSubString(0, seen <= count ? unicode.length() : cut).toUTF8String(out);
    return out;
}

// Pads by grapheme clusters, so a letter with a combining accent takes one column. At width 24 a
// 9-character name gets 15 spaces; a longer name is returned whole and pushes the later columns to
// the right.
std::string crashTextPadded(std::string text, std::size_t width) {
    std::size_t characters = 0;
    crashTextPrefix(text, 0, &characters);
    if (characters < width) text.append(width - characters, ' ');
    return text;
}

// Mach exception types by number. 7, 8 and 9 have no entry, so summaryLines() shows them as bare
// numbers.
const std::map<std::int64_t, std::string>& exceptionTypeNames() {
    static const std::map<std::int64_t, std::string> names{
        {1, "EXC_BAD_ACCESS"}, {2, "EXC_BAD_INSTRUCTION"}, {3, "EXC_ARITHMETIC"},
        {4, "EXC_EMULATION"},  {5, "EXC_SOFTWARE"},        {6, "EXC_BREAKPOINT"},
        {10, "EXC_CRASH"},     {11, "EXC_RESOURCE"},       {12, "EXC_GUARD"}};
    return names;
}

std::string crashTextTime(platform::WallTime time) {
    return iso8601Text(time);
}

} // namespace

std::string signalName(std::int64_t signal) {
    static const std::map<std::int64_t, std::string> names{
        {4, "SIGILL"},  {5, "SIGTRAP"},  {6, "SIGABRT"},  {7, "SIGBUS"},   {8, "SIGFPE"},
        {9, "SIGKILL"}, {11, "SIGSEGV"}, {13, "SIGPIPE"}, {15, "SIGTERM"}, {31, "SIGSYS"}};
    const auto it = names.find(signal);
    return it == names.end() ? std::string() : it->second;
}

// Picks the line, redacts, trims and only then cuts, so the 300 characters are counted on the text
// that is shown. An empty result makes summaryLines() leave out the whole line, label included.
std::string redactedForSupport(std::string_view text) {
    auto unicode = ula::toUnicode(text);
    // The first non-empty line.
    icu::UnicodeString line;
    std::int32_t start = 0;
    // Looking at single UTF-16 units is enough, as none of these breaks needs a surrogate pair.
    const auto isBreak = [](UChar32 c) {
        return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
    };
    while (start < unicode.length()) {
        std::int32_t end = start;
        while (end < unicode.length() && !isBreak(unicode.charAt(end))) ++end;
        if (end > start) {
            line = unicode.tempSubString(start, end - start);
            break;
        }
        // Steps over the break itself. In "\r\nabort" the \r and the \n each end an empty line,
        // and the third round finds "abort".
        start = end + 1;
    }
    if (line.isEmpty()) return {};

    // Compiled once and shared, while each call makes its own matcher for the state of its search.
    // The lookbehind spares a slash inside a word: "and/or" stays, but "open /tmp/a.txt, failed"
    // becomes "open …, failed", since a run ends at a blank, comma, semicolon, parenthesis or
    // quote.
    static const auto pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("(?<![\\w])(@[A-Za-z_]+|~)?/[^\\s,;()'\"]*"), 0, status));
        if (U_FAILURE(status)) throw std::runtime_error("redaction pattern");
        return compiled;
    }();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(line, status));
    // On an ICU error the text is given up rather than passed on with its paths still in it.
    if (U_FAILURE(status)) return {};
    auto replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8(crashTextEllipsis), status);
    if (U_FAILURE(status)) return {};

    std::int32_t from = 0, to = replaced.length();
    while (from < to && (replaced.charAt(from) == ' ' || replaced.charAt(from) == '\t')) ++from;
    while (to > from && (replaced.charAt(to - 1) == ' ' || replaced.charAt(to - 1) == '\t')) --to;
    std::string trimmed;
    replaced.tempSubString(from, to - from).toUTF8String(trimmed);
    return crashTextPrefix(trimmed, 300);
}

std::vector<std::string> summaryLines(const CrashReport& report) {
    std::vector<std::string> lines;
    lines.push_back("Time: " + crashTextTime(report.date));
    // The stored raw value names the other platform's service; the crash
    // handler is what collects such a report here.
    lines.push_back(std::string("Source: ") +
                    (report.source == CrashReport::Source::metricKit ? "crash handler" : rawValue(report.source)));
    lines.push_back("App: " + report.appVersion.value_or("?") + " (" + report.appBuild.value_or("?") + ")");
    std::string system;
    if (report.osVersion) system = *report.osVersion;
    // The dot only separates: with an OS version the line reads like "Linux 6.1 · x86_64", without
    // one just "x86_64".
    if (report.architecture)
        system += (system.empty() && !report.osVersion ? "" : crashTextMiddleDot) + *report.architecture;
    lines.push_back("System: " + system);

    std::vector<std::string> parts;
    if (report.exceptionText) parts.push_back(*report.exceptionText);
    if (report.exceptionType) {
        const auto it = exceptionTypeNames().find(*report.exceptionType);
        parts.push_back(it == exceptionTypeNames().end()
                            ? std::to_string(*report.exceptionType)
                            : it->second + " (" + std::to_string(*report.exceptionType) + ")");
    }
    if (report.exceptionCode) parts.push_back("code " + std::to_string(*report.exceptionCode));
    if (report.signal && !report.exceptionText) { // a file's exception text names its signal already
        const auto name = signalName(*report.signal);
        // 11 gives "SIGSEGV (11)"; 10 is not in the table and gives "signal 10".
        parts.push_back(name.empty() ? "signal " + std::to_string(*report.signal)
                                     : name + " (" + std::to_string(*report.signal) + ")");
    }
    if (!parts.empty()) {
        std::string line = "Exception: ";
        for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? crashTextMiddleDot : "") + parts[i];
        lines.push_back(std::move(line));
    }
    if (report.exceptionName || report.exceptionClass) {
        std::string line = "Objective-C: ";
        if (report.exceptionName) line += *report.exceptionName;
        // With a name the class follows as "name (class)"; alone it is "(class)", without a
        // leading blank.
        if (report.exceptionClass) line += (report.exceptionName ? " (" : "(") + *report.exceptionClass + ")";
        lines.push_back(std::move(line));
    }
    if (report.terminationReason) {
        if (const auto redacted = redactedForSupport(*report.terminationReason); !redacted.empty())
            lines.push_back("Termination: " + redacted);
    }
    if (report.memoryRegion) {
        if (const auto redacted = redactedForSupport(*report.memoryRegion); !redacted.empty())
            lines.push_back("Memory: " + redacted);
    }
    return lines;
}

std::string frameLine(std::size_t index, const CrashReport::Frame& frame) {
    auto number = std::to_string(index);
    // Fills the index to 3 columns but keeps at least one blank after it: "0" gets two, "10" one,
    // and "100" one as well, making 4 columns.
    number.append(std::max<std::size_t>(3, number.size() + 1) - number.size(), ' ');
    std::vector<std::string> columns;
    columns.push_back(number + crashTextPadded(frame.binaryName.value_or("???"), 24));
    // Room for the longer form: "+0x", 16 digits and the terminator take 20 bytes.
    char hex[32];
    if (frame.address) {
        std::snprintf(hex, sizeof hex, "0x%016" PRIx64, static_cast<std::uint64_t>(*frame.address));
        columns.emplace_back(hex);
    } else
        columns.emplace_back("?");
    if (frame.offset) {
        std::snprintf(hex, sizeof hex, "+0x%" PRIx64, static_cast<std::uint64_t>(*frame.offset));
        columns.emplace_back(hex);
    }
    if (frame.symbol && !frame.symbol->empty()) columns.push_back(crashTextPrefix(*frame.symbol, 160));
    if (frame.binaryUUID && !frame.binaryUUID->empty()) columns.push_back(*frame.binaryUUID);
    std::string line;
    for (std::size_t i = 0; i < columns.size(); ++i) line += (i ? "  " : "") + columns[i];
    return line;
}

std::string supportText(const std::vector<CrashReport>& reports, std::size_t limit) {
    const auto n = reports.size();
    const std::string title = n == 1 ? "Crash report" : std::to_string(n) + " crash reports";
    std::vector<std::vector<std::string>> summaries;
    // Signed, because the summaries alone can exceed the limit and the subtraction below must be
    // able to go negative.
    std::int64_t fixed = static_cast<std::int64_t>(crashTextScalars(title));
    for (const auto& report : reports) {
        summaries.push_back(summaryLines(report));
        std::string joined;
        for (std::size_t i = 0; i < summaries.back().size(); ++i) joined += (i ? "\n" : "") + summaries.back()[i];
        // The 64 is added for each report on top of its summary; the number line, "Crashed
        // thread:" and the "more frames" line are not measured anywhere else.
        fixed += static_cast<std::int64_t>(crashTextScalars(joined)) + 64;
    }
    // Two reports with 300 scalars of summary each under a limit of 9500: fixed is 15 + 2 * 364 =
    // 743, which leaves 8757 / 2 = 4378 for each one's frames. No reports would divide by zero,
    // hence the separate case; a negative rest becomes 0, and no frame fits.
    const std::int64_t budget =
        n == 0 ? 0
               : std::max<std::int64_t>(0, (static_cast<std::int64_t>(limit) - fixed) / static_cast<std::int64_t>(n));

    std::string text = title;
    for (std::size_t k = 0; k < n; ++k) {
        std::vector<std::string> lines;
        if (n != 1) lines.push_back("#" + std::to_string(k + 1));
        lines.insert(lines.end(), summaries[k].begin(), summaries[k].end());
        lines.emplace_back();
        lines.emplace_back("Crashed thread:");
        std::int64_t used = 0;
        const auto& frames = reports[k].frames;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            auto line = frameLine(i, frames[i]);
            const auto length = static_cast<std::int64_t>(crashTextScalars(line));
            // The 1 is the line's newline. With a budget of 100 and 60 used, a line of 39 still
            // fits and one of 40 does not. The first line that fails ends the list, so of 10
            // frames stopped at index 7 the text says 3 more.
            if (used + length + 1 > budget) {
                lines.push_back(crashTextEllipsis + " " + std::to_string(frames.size() - i) + " more frames");
                break;
            }
            lines.push_back(std::move(line));
            used += length + 1;
        }
        text += "\n\n";
        for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    }
    // The budget covers frames only, so long summaries can still exceed the limit and need the cut
    // below.
    if (crashTextScalars(text) <= limit) return text;

    // Whole characters while their scalars fit.
    const auto unicode = ula::toUnicode(text);
    auto& iterator = ula::threadCharacterIterator();
    iterator.setText(unicode);
    std::size_t scalars = 0;
    std::int32_t cut = 0;
    // A cluster goes in whole or not at all: with a limit of 10 and 8 scalars taken, a cluster of
    // 3 would make 11, so the cut stays after the 8.
    for (auto start = iterator.first(), end = iterator.next(); end != icu::BreakIterator::DONE;
         start = end, end = iterator.next()) {
        scalars += static_cast<std::size_t>(unicode.countChar32(start, end - start));
        if (scalars > limit) break;
        cut = end;
    }
    std::string out;
    unicode.tempSubString(0, cut).toUTF8String(out);
    return out;
}

} // namespace trovix::crash
