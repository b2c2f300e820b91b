/*
 * Feeds hand-written .ips text and crash dumps to the readers and compares the resulting
 * CrashReport field by field. The small builders below assemble the JSON: one joins a header line
 * to a body, the others produce long frame lists and deep nesting. The dump tests go the other way
 * round as well: a dump becomes a report, the report becomes .ips text, and that text is read
 * again to see what survives. One test replaces the process-wide main bundle and has to put it
 * back before it ends.
 */
#include "Trovix/crash/CrashReportReaders.hpp"
#include "Trovix/crash/CrashReportText.hpp"

#include "UlaTools/JsonFiles.hpp"

#include <gtest/gtest.h>

using trovix::crash::CrashReport;
using trovix::crash::crashReportFromIps;

namespace {

// The reader expects two JSON documents split by the first line break, so a test can damage the
// header or the body on its own.
std::string ips(const std::string& header, const std::string& body) {
    return header + "\n" + body;
}

// Each frame's offset equals its index, and the comma is written before every frame but the first.
// A count of 2 gives {"threads":[{"frames":[{"imageOffset":0},{"imageOffset":1}]}]}, and 0 gives
// an empty frame list.
std::string threadWithFrames(int count) {
    std::string frames;
    for (int i = 0; i < count; ++i)
        frames += (i ? "," : "") + std::string(R"({"imageOffset":)") + std::to_string(i) + "}";
    return R"({"threads":[{"frames":[)" + frames + "]}]}";
}

// Wraps the inner text in that many arrays, so nested(2, "x") is [[x]].
std::string nested(int levels, const std::string& inner) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "[";
    text += inner;
    for (int i = 0; i < levels; ++i) text += "]";
    return text;
}

} // namespace

TEST(CrashReportReadersTest, StructuralFaultsYieldNoReport) {
    // In order: no body after the header, a header that is an array, an empty thread list, a
    // missing one, a bundleID that is a number, a termination code that is a string, and a header
    // that does not parse. A known field of the wrong type thus rejects the whole report instead
    // of being treated as absent.
    for (const auto& data : {std::string(R"({})"), ips("[1]", threadWithFrames(1)), ips("{}", R"({"threads":[]})"),
                             ips("{}", "{}"), ips(R"({"bundleID":7})", threadWithFrames(1)),
                             ips("{}", R"({"termination":{"code":"eleven"},"threads":[{}]})"), ips("{", "{}")})
        EXPECT_FALSE(crashReportFromIps(data)) << data;
}

TEST(CrashReportReadersTest, AnEmptyHeaderWithOneThreadGivesTheBareReport) {
    // Taken before the read, because a header without a timestamp dates the report at the moment
    // of reading, which can't be earlier than this.
    const auto before = std::chrono::system_clock::now();
    const auto report = crashReportFromIps(ips("{}", R"({"threads":[{}]})"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->source, CrashReport::Source::ips);
    EXPECT_GE(report->date, before);
    EXPECT_TRUE(report->frames.empty());
    EXPECT_FALSE(report->bundleID || report->appVersion || report->appBuild || report->osVersion ||
                 report->architecture || report->exceptionText || report->terminationReason || report->memoryRegion);
    EXPECT_FALSE(trovix::crash::belongsToThisApp(*report)) << "no bundleID never belongs";
}

TEST(CrashReportReadersTest, TheCrashingThreadIsTheTriggeredOneElseFaultingThreadInRangeElseTheFirst) {
    // Every thread has one frame whose offset is the thread's own index, so the offset in the
    // report tells which thread was chosen.
    const std::string threads = R"("threads":[{"frames":[{"imageOffset":0}]},{"frames":[{"imageOffset":1}]},)"
                                R"({"frames":[{"imageOffset":2}]}])";
    const struct {
        std::string extra;
        std::uint64_t offset;
    } cases[] = {{R"("faultingThread":2,)", 2}, {R"("faultingThread":-1,)", 0}, {R"("faultingThread":3,)", 0}, {"", 0}};
    // Index 2 is the last valid one and is used. -1 and 3 lie just outside the three threads and
    // fall back to thread 0, as does a missing faultingThread.
    for (const auto& c : cases) {
        const auto report = crashReportFromIps(ips("{}", "{" + c.extra + threads + "}"));
        ASSERT_TRUE(report) << c.extra;
        ASSERT_EQ(report->frames.size(), 1u);
        EXPECT_EQ(report->frames[0].offset, c.offset) << c.extra;
    }
    // Both hints are present and disagree: faultingThread names thread 0, which has no frames,
    // while thread 1 is marked as triggered. Offset 9 can come only from thread 1, so the mark
    // wins.
    const auto triggered = crashReportFromIps(
        ips("{}", R"({"faultingThread":0,"threads":[{"frames":[]},{"triggered":true,"frames":[{"imageOffset":9}]}]})"));
    ASSERT_TRUE(triggered);
    EXPECT_EQ(triggered->frames.at(0).offset, 9u);
}

TEST(CrashReportReadersTest, FramesTakeTheirImageWhereTheIndexIsInRange) {
    // The first frame gets its address from base plus offset, 4096 + 16 = 4112, and its symbol
    // text from name plus symbolLocation. Indexes 5 and -1 match neither of the two images, so
    // those frames lose name, UUID and address but keep their offset and, where given, their
    // symbol.
    const auto report = crashReportFromIps(ips(
        "{}",
        R"({"usedImages":[{"name":"trovix","uuid":"ab-cd","base":4096},{"name":"big","base":18446744073709551600}],)"
        R"("threads":[{"frames":[{"imageIndex":0,"imageOffset":16,"symbol":"main","symbolLocation":12},)"
        R"({"imageIndex":5,"imageOffset":7,"symbol":"lost"},{"imageIndex":-1,"imageOffset":3},)"
        R"({"imageIndex":1,"imageOffset":32}]}]})"));
    ASSERT_TRUE(report);
    ASSERT_EQ(report->frames.size(), 4u);
    const CrashReport::Frame expected[] = {
        {"trovix", "ab-cd", 16, 4112, "main + 12"},
        {std::nullopt, std::nullopt, 7, std::nullopt, "lost"},
        {std::nullopt, std::nullopt, 3, std::nullopt, std::nullopt},
        {"big", std::nullopt, 32, std::nullopt, std::nullopt}, // 2^64 - 16 + 32 overflows: no address
    };
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(report->frames[i], expected[i]) << i;
}

TEST(CrashReportReadersTest, ExceptionAndTerminationTexts) {
    // Parts that are missing leave no separators or empty brackets behind: a lone signal stands
    // without parentheses. An empty exception object gives no text, whereas an empty termination
    // object gives an empty string, so the two fields differ in what an empty object means.
    const struct {
        std::string body;
        std::optional<std::string> exception, termination;
    } cases[] = {
        {R"("exception":{"type":"EXC_BAD_ACCESS","signal":"SIGSEGV","subtype":"KERN_INVALID_ADDRESS"})",
         "EXC_BAD_ACCESS (SIGSEGV) \u00b7 KERN_INVALID_ADDRESS", std::nullopt},
        {R"("exception":{"subtype":"only"})", "only", std::nullopt},
        {R"("exception":{"signal":"SIGABRT"})", "SIGABRT", std::nullopt},
        {R"("exception":{})", std::nullopt, std::nullopt},
        {R"("termination":{"namespace":"SIGNAL","code":11,"indicator":"Segmentation fault: 11"})", std::nullopt,
         "Namespace SIGNAL, Code 11, Segmentation fault: 11"},
        {R"("termination":{})", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The comma belongs to the threads part because each body in the table is a complete
        // member without one.
        const auto report = crashReportFromIps(ips("{}", "{" + c.body + R"(,"threads":[{}]})"));
        ASSERT_TRUE(report) << c.body;
        EXPECT_EQ(report->exceptionText, c.exception) << c.body;
        EXPECT_EQ(report->terminationReason, c.termination) << c.body;
    }
}

TEST(CrashReportReadersTest, TheTimestampTakesTheHundredthsFormWithANumericZoneOnly) {
    // Dereferences the result without a check, so it fits only stamps that still yield a report. A
    // stamp in another form does: it affects the date and does not reject the file.
    const auto at = [](const std::string& stamp) {
        return crashReportFromIps(ips(R"({"timestamp":")" + stamp + R"("})", R"({"threads":[{}]})"))->date;
    };
    // 10:20:30.25 at +0200 is 08:20:30.25 UTC, which is 1772612430 seconds after the epoch plus
    // 250 ms. The fraction has to survive as well as the zone.
    EXPECT_EQ(at("2026-03-04 10:20:30.25 +0200"),
              platform::WallTime(std::chrono::seconds(1772612430)) + std::chrono::milliseconds(250));
    const auto before = std::chrono::system_clock::now();
    EXPECT_GE(at("2026-03-04T10:20:30Z"), before) << "ISO 8601 with a T takes the reading time";
}

TEST(CrashReportReadersTest, AThreadOf500FramesGives128AndDeepNestingIsCutAt300Levels) {
    const auto report = crashReportFromIps(ips("{}", threadWithFrames(500)));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->frames.size(), CrashReport::maxFrames);

    // The deep value sits in a member the report does not use. It must not cost the report its
    // thread, which follows after the 400 levels.
    const auto deep = crashReportFromIps(ips("{}", R"({"junk":)" + nested(400, R"("[{")") + R"(,"threads":[{}]})"));
    ASSERT_TRUE(deep);

    // The innermost string contains a closing bracket. If brackets inside strings were counted,
    // the depth would be off by one and the cut would not leave 300 balanced levels around null.
    const auto cut = trovix::crash::limitingJSONDepth(nested(400, R"("x]")"), 300);
    EXPECT_EQ(cut, nested(300, "null")) << "the value opening level 301 became null";
    // The object itself is level 1 and so within the limit. The brackets in its string don't
    // count, and the escaped quote must not be taken for the string's end, so the text comes back
    // unchanged.
    EXPECT_EQ(trovix::crash::limitingJSONDepth(R"({"a":"[[{\"]"})", 1), R"({"a":"[[{\"]"})");
}

TEST(CrashReportReadersTest, BelongingToThisAppComparesTheBundleIdentifierExactly) {
    // The main bundle is shared by the whole process. The loop uses EXPECT, which does not leave
    // the test on a failure, so the restoring call at the end is still reached.
    auto bundle = ula::mainBundle();
    const auto saved = bundle;
    bundle.info["identifier"] = "org.example.own";
    ula::setMainBundle(bundle);
    CrashReport report;
    // Two identifiers belong: the one the bundle currently carries, and software.velmar.trovix
    // even though the bundle has been given another. Case counts, as the second row shows.
    for (const auto& [id, belongs] : std::vector<std::pair<std::string, bool>>{
             {"org.example.own", true}, {"ORG.example.own", false}, {"software.velmar.trovix", true}, {"x", false}}) {
        report.bundleID = id;
        EXPECT_EQ(trovix::crash::belongsToThisApp(report), belongs) << id;
    }
    ula::setMainBundle(saved);
}

TEST(CrashReportReadersTest, ADumpBecomesFramesWithModuleNamesBuildIdsAndOffsets) {
    platform::crash::CrashDump dump;
    dump.signal = 11;
    dump.code = 1;
    dump.time = 1700000000;
    // The first address lies 0x10 into the module at 0x5000 and the third 0x20 into the one at
    // 0x7f00. 0x9000 is past the end of both, since they stop at 0x6000 and 0x8000.
    dump.frames = {0x5000 + 0x10, 0x9000, 0x7f00 + 0x20};
    const std::vector<platform::crash::CrashModule> modules{
        {0x5000, 0x1000, "00112233445566778899aabbccddeeff01234567", "/home/anna/bin/trovix"},
        {0x7f00, 0x100, "", "/usr/lib/libc.so.6"}};
    const trovix::crash::CrashEnvironment environment{"software.velmar.trovix", "1.2", "34", "Debian GNU/Linux 12",
                                                      "x86_64"};
    const auto report = trovix::crash::crashReportFromDump(dump, modules, environment);
    EXPECT_EQ(report.source, CrashReport::Source::metricKit);
    EXPECT_EQ(report.signal, 11);
    EXPECT_EQ(report.exceptionCode, 1);
    EXPECT_EQ(report.date, platform::WallTime(std::chrono::seconds(1700000000)));
    EXPECT_EQ(report.osVersion, "Debian GNU/Linux 12");
    ASSERT_EQ(report.frames.size(), 3u);
    // The name is the last part of the module's path. The UUID is made of the first 32 of the
    // build id's 40 hex digits, in upper case and grouped 8-4-4-4-12; the final 01234567 is
    // dropped.
    EXPECT_EQ(report.frames[0],
              (CrashReport::Frame{"trovix", "00112233-4455-6677-8899-AABBCCDDEEFF", 0x10, 0x5010, std::nullopt}));
    // An address in no module is kept as a bare address, with no offset because there is no base
    // to count from.
    EXPECT_EQ(report.frames[1], (CrashReport::Frame{std::nullopt, std::nullopt, std::nullopt, 0x9000, std::nullopt}));
    EXPECT_EQ(report.frames[2], (CrashReport::Frame{"libc.so.6", std::nullopt, 0x20, 0x7f20, std::nullopt}));

    // Its file form reads back as the same crash.
    const auto back = crashReportFromIps(trovix::crash::ipsText(report));
    ASSERT_TRUE(back);
    // The signature must survive the round trip even though the middle frame loses its address on
    // the way, since the signature is what recognises the same crash later.
    EXPECT_EQ(back->signature(), report.signature());
    EXPECT_EQ(back->signal, 11);
    // The text read back already contains the signal, so the summary must not append it a second
    // time from the numeric field.
    const auto summary = trovix::crash::summaryLines(*back);
    EXPECT_NE(std::find(summary.begin(), summary.end(), "Exception: SIGSEGV (11) \u00b7 code 1"), summary.end())
        << "the signal is named once";
    ASSERT_EQ(back->frames.size(), 3u);
    EXPECT_EQ(back->frames[0], report.frames[0]);
    EXPECT_EQ(back->frames[2], report.frames[2]);
    EXPECT_EQ(back->frames[1], CrashReport::Frame{}) << "the file form has no place for a bare address";
    EXPECT_EQ(back->bundleID, report.bundleID);
    EXPECT_EQ(back->date, report.date);
    EXPECT_EQ(back->exceptionText, "SIGSEGV (11) \u00b7 code 1");

    // The surrounding quotes are removed, and the NAME line before it must not be mistaken for
    // PRETTY_NAME. Without that key there is no value.
    EXPECT_EQ(trovix::crash::osReleasePrettyName("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(trovix::crash::osReleasePrettyName("NAME=x\n"), std::nullopt);
}

TEST(CrashReportReadersTest, TheFileFormKeepsEverySignalNumberOfTheReport) {
    // Before, a signal below zero or of more than three digits was left out of
    // the file read back, and the crash's signature with it.
    CrashReport report;
    // The report needs a frame with a UUID here so that it has a signature to compare.
    report.frames.push_back({"trovix", "5C1D2B7E-3F0A-4E55-9D3B-2A1E6C0F9B11", 4096, 8192, std::nullopt});
    // Zero, a negative number, one of four digits and both ends of the 64-bit range all have to
    // come back exactly. The signature contains the signal, so a changed number would make the
    // crash look like a different one.
    for (const std::int64_t signal : {INT64_C(0), INT64_C(11), INT64_C(-11), INT64_C(1000), INT64_MAX, INT64_MIN}) {
        report.signal = signal;
        const auto back = crashReportFromIps(trovix::crash::ipsText(report));
        ASSERT_TRUE(back) << signal;
        EXPECT_EQ(back->signal, signal);
        EXPECT_EQ(back->signature(), report.signature()) << signal;
    }
}

TEST(CrashReportReadersTest, AGarbledModuleMapLineIsLeftOutOfTheReport) {
    // The map of a process that died while writing it; before, the build-id of
    // bytes that are no hex digits threw out of the intake at every start.
    const std::string map = "5000 1000 0a\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"
                            "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff /opt/trovix\n"
                            "7f00 100 00112233445566778899aabbccddeeff /usr/lib/libc.so.6\n";
    // Reading goes on after the rejected line, so the one module left is the libc.so.6 of the
    // second line.
    const auto modules = platform::crash::readModuleMap(map);
    ASSERT_EQ(modules.size(), 1u);
    platform::crash::CrashDump dump;
    dump.signal = 11;
    // The first address would have fallen into the module that was left out and so stays bare. The
    // second is resolved through the module that remains.
    dump.frames = {0x5010, 0x7f20};
    const auto report = trovix::crash::crashReportFromDump(dump, modules, {});
    ASSERT_EQ(report.frames.size(), 2u);
    EXPECT_EQ(report.frames[0], (CrashReport::Frame{std::nullopt, std::nullopt, std::nullopt, 0x5010, std::nullopt}));
    EXPECT_EQ(report.frames[1].binaryUUID, "00112233-4455-6677-8899-AABBCCDDEEFF");
}

TEST(CrashReportReadersTest, ADumpTimeTheClockCantHoldDatesTheReportAtItsReading) {
    // Before, the time's nanoseconds overflowed into another date.
    platform::crash::CrashDump dump;
    dump.signal = 11;
    // 17,000,000,000 seconds are 1.7e19 nanoseconds, while a signed 64-bit count ends near 9.2e18.
    // Both signs are tried because the range is exceeded at either end.
    for (const std::int64_t time : {INT64_C(17000000000), INT64_C(-17000000000)}) {
        dump.time = time;
        // The clock is read before and after the conversion, which pins the date to the moment of
        // reading from both sides.
        const auto before = std::chrono::system_clock::now();
        const auto report = trovix::crash::crashReportFromDump(dump, {}, {});
        EXPECT_GE(report.date, before) << time;
        EXPECT_LE(report.date, std::chrono::system_clock::now()) << time;
    }
}

TEST(CrashReportReadersTest, AModuleNameThatIsNoUtf8IsKeptInAFormThatCanBeStored) {
    // Before, its bytes went into the report as they were, and neither the
    // stored list nor the .ips file could be written.
    platform::crash::CrashDump dump;
    dump.signal = 11;
    dump.frames = {0x5010};
    // The byte 0xff can't occur in UTF-8. The escape ends before the v because v is no hex digit.
    const auto report = trovix::crash::crashReportFromDump(dump, {{0x5000, 0x1000, "", "/opt/tr\xffvix"}}, {});
    ASSERT_EQ(report.frames.size(), 1u);
    // The bad byte is replaced by U+FFFD, whose UTF-8 form is EF BF BD, and the characters around
    // it stay.
    EXPECT_EQ(report.frames[0].binaryName, "tr\xEF\xBF\xBDvix");
    EXPECT_NO_THROW(trovix::crash::toJson(report).dump());
    EXPECT_TRUE(crashReportFromIps(trovix::crash::ipsText(report)));
}
