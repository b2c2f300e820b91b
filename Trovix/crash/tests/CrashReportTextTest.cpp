/*
 * Compares the support text, its frame lines, its summary lines and the redaction with exact
 * expected strings, so spacing and order of parts count as behaviour. A report with fixed values
 * serves the tests of the whole text; the others build just the frame or fields they need.
 * Together they also cover what happens when values are missing, when a text exceeds its limit and
 * when a value contains a file path.
 */
#include "Trovix/crash/CrashReportText.hpp"

#include <gtest/gtest.h>

using trovix::crash::CrashReport;

namespace {

// The date is fixed so that the expected time can be written out: 1700000000 is
// 2023-11-14T22:13:20Z. One frame has a UUID and no symbol, the other a symbol and no UUID, which
// covers both endings of a frame line.
CrashReport textReport() {
    CrashReport report;
    report.id = ula::Uuid::random();
    report.source = CrashReport::Source::metricKit;
    report.date = platform::WallTime(std::chrono::seconds(1700000000));
    report.appVersion = "1.2";
    report.appBuild = "34";
    report.osVersion = "Debian GNU/Linux 12";
    report.architecture = "x86_64";
    report.signal = 11;
    report.exceptionCode = 1;
    report.frames = {{"trovix", "AB-CD", 0x10, 0x5010, std::nullopt},
                     {"libc.so.6", std::nullopt, 0x20, 0x7f20, "abort + 3"}};
    return report;
}

} // namespace

TEST(CrashReportTextTest, OneReportHasNoNumberingAndTwoAreNumberedUnderOneTitle) {
    const auto report = textReport();
    EXPECT_EQ(
        trovix::crash::supportText({report}, 9500),
        "Crash report\n\n"
        "Time: 2023-11-14T22:13:20Z\nSource: crash handler\nApp: 1.2 (34)\nSystem: Debian GNU/Linux 12 \u00b7 x86_64\n"
        "Exception: code 1 \u00b7 SIGSEGV (11)\n\nCrashed thread:\n"
        "0  trovix                    0x0000000000005010  +0x10  AB-CD\n"
        "1  libc.so.6                 0x0000000000007f20  +0x20  abort + 3");
    const auto two = trovix::crash::supportText({report, report}, 9500);
    // rfind with position 0 can match only at the start, so this is a prefix test. The single
    // title is replaced by a count, and each report follows under its own number.
    EXPECT_EQ(two.rfind("2 crash reports\n\n#1\nTime: ", 0), 0u) << two;
    EXPECT_NE(two.find("abort + 3\n\n#2\nTime: "), std::string::npos) << two;

    // The heading of the crashed thread stays even when there are no frames to list below it.
    auto bare = report;
    bare.frames.clear();
    const auto noFrames = trovix::crash::supportText({bare}, 9500);
    EXPECT_TRUE(noFrames.ends_with("\nCrashed thread:")) << noFrames;
    EXPECT_EQ(trovix::crash::supportText({}, 9500), "0 crash reports");
}

TEST(CrashReportTextTest, AFrameBudgetOfZeroCountsTheFramesAndAnOverlongTextIsCutAtACharacter) {
    const auto text = trovix::crash::supportText({textReport()}, 10);
    EXPECT_EQ(text, "Crash repo");
    // Everything up to the first frame takes 164 characters and that frame's line another 61,
    // which is more than 200. The line that counts the omitted frames needs 15 and still fits.
    const auto budgetless = trovix::crash::supportText({textReport()}, 200);
    EXPECT_NE(budgetless.find("Crashed thread:\n\u2026 2 more frames"), std::string::npos) << budgetless;

    // "e" with a combining acute accent is one character of two scalars.
    auto withAccent = textReport();
    withAccent.appVersion = "e\u0301";
    const auto full = trovix::crash::supportText({withAccent}, 9500);
    // As everything before the accented letter is ASCII, its byte position is also the number of
    // characters before it and can be used as a limit.
    const auto at = full.find("e\u0301"); // everything before it is ASCII
    ASSERT_NE(at, std::string::npos);
    // A limit one past that position would split the letter from its accent, so the whole
    // character is dropped.
    EXPECT_EQ(trovix::crash::supportText({withAccent}, at + 1), full.substr(0, at));
    // With two more, both scalars fit. They take three bytes in UTF-8, one for the letter and two
    // for the accent, hence at + 3 for the substring.
    EXPECT_EQ(trovix::crash::supportText({withAccent}, at + 2), full.substr(0, at + 3));
}

TEST(CrashReportTextTest, FrameLinesPadTheIndexAndNameColumns) {
    const CrashReport::Frame frame{"m", std::nullopt, std::nullopt, 0xab, std::nullopt};
    const struct {
        std::size_t index;
        std::string prefix;
    } cases[] = {{0, "0  m"}, {9, "9  m"}, {10, "10 m"}, {100, "100 m"}};
    for (const auto& c : cases) {
        const auto line = trovix::crash::frameLine(c.index, frame);
        // The name column is 24 wide, so the one-letter name is followed by 23 spaces and then the
        // two-space gap. The index is padded to two places; 100 is wider and pushes the rest one
        // place to the right.
        EXPECT_EQ(line, c.prefix + std::string(23, ' ') + "  0x00000000000000ab") << c.index;
    }
    EXPECT_EQ(trovix::crash::frameLine(0, {std::nullopt, std::nullopt, std::nullopt, 0x10, std::nullopt}),
              "0  ???                       0x0000000000000010");
    EXPECT_EQ(trovix::crash::frameLine(0, {}), "0  ???                       ?");
    // A name longer than its column is kept whole, while the symbol is cut to 160 characters. An
    // offset of 0 is a value and is printed as +0x0; the missing address becomes a question mark.
    const std::string longName(30, 'n');
    EXPECT_EQ(trovix::crash::frameLine(1, {longName, std::nullopt, 0, std::nullopt, std::string(200, 's')}),
              "1  " + longName + "  ?  +0x0  " + std::string(160, 's'));
}

TEST(CrashReportTextTest, SummaryLinesShowMissingValuesAndNumbersWithoutNames) {
    // The missing build shows as (?) and the missing system as an empty value. The termination
    // text keeps its first line, which is one path and so is reduced to an ellipsis. A memory
    // region made of line breaks alone gives no line, which is why there are seven.
    CrashReport report;
    report.date = platform::WallTime(std::chrono::seconds(0));
    report.exceptionType = 7;
    report.signal = 14;
    report.appVersion = "3.0";
    report.terminationReason = "/home/anna/Geheim.pdf\nsecond line";
    report.memoryRegion = "\n\n";
    report.exceptionName = "NSRangeException";
    report.exceptionClass = "NSException";
    EXPECT_EQ(trovix::crash::summaryLines(report),
              (std::vector<std::string>{"Time: 1970-01-01T00:00:00Z", "Source: .ips", "App: 3.0 (?)",
                                        "System: ", "Exception: 7 \u00b7 signal 14",
                                        "Objective-C: NSRangeException (NSException)", "Termination: \u2026"}));
    // Signal 14 above is printed as a bare number, 31 with its name. Index 4 is the exception
    // line.
    report.signal = 31;
    EXPECT_EQ(trovix::crash::summaryLines(report)[4], "Exception: 7 \u00b7 SIGSYS (31)");
}

TEST(CrashReportTextTest, RedactionReplacesPathsAndKeepsTheRest) {
    // A path ends at the first space, so the rest of a file name with a space stays visible, and a
    // comma right after the path is kept. A slash inside an ordinary word such as and/or is no
    // path, but a word starting with @ that has a slash is replaced. Outer white space and leading
    // empty lines are dropped.
    const struct {
        std::string in, out;
    } cases[] = {
        {"failed at /home/anna/Steuer 2025.pdf, retrying", "failed at \u2026 2025.pdf, retrying"},
        {"open /home/anna/Steuer.pdf, then quit", "open \u2026, then quit"},
        {"read and/or write", "read and/or write"},
        {"saved in ~/Documents/x.txt now", "saved in \u2026 now"},
        {"module @scope_name/package failed", "module \u2026 failed"},
        {"  \t padded /tmp/a\t ", "padded \u2026"},
        {"\n\nsecond line first", "second line first"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trovix::crash::redactedForSupport(c.in), c.out) << c.in;
    EXPECT_EQ(trovix::crash::redactedForSupport(std::string(400, 'a')), std::string(300, 'a'));
}
