/*
 * Tests the files of the crash folder and the values kept in them: the report store, the session
 * marker, the answered crashes, the ".ips" files, and the time format, JSON and signature of a
 * report. Times are passed in as fixed numbers, so the limits of 30 days and of whole seconds can
 * be hit exactly. Several tests write a file's bytes directly to get contents that the classes
 * would not produce themselves.
 */
#include "Trovix/crash/CrashReportFiles.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using trovix::crash::CrashReport;

namespace {

// Seconds since 1970; 1700000000, used throughout, is 2023-11-14 22:13:20 UTC.
platform::WallTime at(std::int64_t seconds) {
    return platform::WallTime(std::chrono::seconds(seconds));
}

// With a UUID the report gets one frame at offset 16, so "aa" yields the signature "AA+16".
// Without one it has no frames and thus no signature. The random id keeps two reports of equal
// content apart.
CrashReport storedReport(std::int64_t seconds, std::optional<std::string> uuid = std::nullopt) {
    CrashReport report;
    report.id = ula::Uuid::random();
    report.source = CrashReport::Source::metricKit;
    report.date = at(seconds);
    if (uuid) report.frames.push_back({"trovix", uuid, 16, std::nullopt, std::nullopt});
    return report;
}

// Keeps the order in which all() lists the reports, so comparisons also check the sorting.
std::vector<std::int64_t> storedDates(const trovix::crash::CrashReportStore& store) {
    std::vector<std::int64_t> dates;
    for (const auto& report : store.all())
        dates.push_back(std::chrono::duration_cast<std::chrono::seconds>(report.date.time_since_epoch()).count());
    return dates;
}

class CrashReportFilesTest : public testing::Test {
protected:
    testsupport::TempHome home;
    // Built from `home`, which therefore has to be declared first. The folder itself is not
    // created here.
    fs::path folder = home.scratch() / "crash";
};

} // namespace

TEST_F(CrashReportFilesTest, TheStoreKeepsTheFiveNewestSortedAndSkipsKnownIdsAndSignatures) {
    trovix::crash::CrashReportStore store(folder / "crash-reports.json");
    std::vector<CrashReport> seven;
    // Seven reports in mixed order: 100 and 200 are the two oldest and drop out.
    for (const std::int64_t t : {700, 100, 600, 200, 500, 300, 400}) seven.push_back(storedReport(t));
    EXPECT_EQ(store.add(seven).size(), 7u) << "every id merged in is returned, also those dropped again";
    EXPECT_EQ(storedDates(store), (std::vector<std::int64_t>{300, 400, 500, 600, 700}));

    const auto known = store.all();
    auto sameCrash = storedReport(800, "ab");
    auto sameAgain = storedReport(900, "AB");
    // known[0] is the report of 300, whose id is stored already. "ab" and "AB" give the same
    // signature, so only the first of the two goes in. That makes six reports, and 300 leaves as
    // the oldest.
    EXPECT_EQ(store.add({known[0], sameCrash, sameAgain}), std::vector<ula::Uuid>{sameCrash.id});
    EXPECT_EQ(storedDates(store), (std::vector<std::int64_t>{400, 500, 600, 700, 800}));
}

TEST_F(CrashReportFilesTest, AnEmptyAddRewritesSortedAndTheLastRemovalDeletesTheFile) {
    trovix::crash::CrashReportStore store(folder / "crash-reports.json");
    auto json = nlohmann::json::array();
    std::vector<ula::Uuid> ids;
    for (const std::int64_t t : {30, 10, 20}) {
        const auto report = storedReport(t);
        ids.push_back(report.id);
        json.push_back(trovix::crash::toJson(report));
    }
    // Written past the store so that the file holds the order 30, 10, 20, which add() would not
    // leave behind.
    testsupport::writeFileBytes(store.fileURL(), json.dump());
    EXPECT_TRUE(store.add({}).empty());
    EXPECT_EQ(storedDates(store), (std::vector<std::int64_t>{10, 20, 30}));
    // `ids` follows the order of writing, so these are the reports of 30 and 10, and 20 remains.
    store.remove({ids[0], ids[1]});
    EXPECT_EQ(storedDates(store), (std::vector<std::int64_t>{20}));
    store.remove({ids[2]});
    EXPECT_FALSE(fs::exists(store.fileURL()));
}

TEST_F(CrashReportFilesTest, AStoreFileWithAnUnknownSourceReadsAsEmpty) {
    trovix::crash::CrashReportStore store(folder / "crash-reports.json");
    auto json = trovix::crash::toJson(storedReport(10));
    // The unaltered JSON reads, so the changed source alone accounts for the empty store below.
    EXPECT_EQ(trovix::crash::crashReportFromJson(json)->date, at(10));
    json["source"] = "Spotlight";
    testsupport::writeFileBytes(store.fileURL(), nlohmann::json::array({json}).dump());
    EXPECT_TRUE(store.all().empty());
}

TEST_F(CrashReportFilesTest, TheMarkerTellsAnUncleanEndAndIsClearedOnlyByItsOwnSession) {
    const trovix::crash::SessionMarker marker(folder / "session-running");
    // The 750 milliseconds show that the marker keeps whole seconds: the file says :20Z, and the
    // next start() returns exactly 1700000000.
    const auto first = at(1700000000) + std::chrono::milliseconds(750);
    EXPECT_EQ(marker.start(first), std::nullopt);
    EXPECT_EQ(testsupport::fileBytes(marker.fileURL()), "2023-11-14T22:13:20Z");

    const auto second = at(1700000100);
    EXPECT_EQ(marker.start(second), at(1700000000)) << "whole seconds of the unclean session";
    // By now the marker holds the second start, so clearing with the first must not touch it.
    marker.clear(first);
    EXPECT_TRUE(fs::exists(marker.fileURL())) << "another session's start leaves it";
    marker.clear(second);
    EXPECT_FALSE(fs::exists(marker.fileURL()));

    // A marker without a readable time: its modification time.
    testsupport::writeFileBytes(marker.fileURL(), "no date");
    // Access and modification time, both set to a value that start() could not get from anywhere
    // else.
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, marker.fileURL().c_str(), times, 0), 0);
    EXPECT_EQ(marker.start(second), at(1600000000));
}

TEST_F(CrashReportFilesTest, AnAnswerAtATimeTheClockCantHoldIsNoAnswer) {
    // Before, its time overflowed into another date, which could count as recent.
    const trovix::crash::AnsweredCrashes answered(folder / "answered-crashes.json");
    const auto report = storedReport(1, "aa");
    answered.record({report}, at(1700000000));
    // Shows that the answer counts while its time is sound, so the refusals below come from the
    // replaced number.
    ASSERT_TRUE(answered.isAnswered(report, at(1700000000)));
    for (const char* seconds : {"1e300", "-1e300", "9.3e9"}) {
        // Writes an object such as {"AA+16":1e300}. The stream is a temporary and closes at the
        // end of the statement, so the bytes are in the file before isAnswered() reads it. 9.3e9
        // seconds lies just above the roughly 9.22e9 that a signed 64-bit count of nanoseconds can
        // hold.
        std::ofstream(answered.fileURL()) << R"({")" << *report.signature() << R"(":)" << seconds << "}";
        EXPECT_FALSE(answered.isAnswered(report, at(1700000000))) << seconds;
        // No result is checked: prune() only has to get through such a value without throwing. The
        // next round writes the file anew.
        answered.prune(at(1700000000));
    }
}

TEST_F(CrashReportFilesTest, AnswersCountFor30DaysAndTheLatest50AreKept) {
    const trovix::crash::AnsweredCrashes answered(folder / "answered-crashes.json");
    const auto report = storedReport(1, "aa");
    answered.record({report, storedReport(2)}, at(1700000000));
    EXPECT_EQ(nlohmann::json::parse(testsupport::fileBytes(answered.fileURL())).size(), 1u) << "no signature, no entry";
    // 2592000 is 30 * 86400 seconds. One second before that the answer still counts, at exactly 30
    // days it no longer does.
    EXPECT_TRUE(answered.isAnswered(report, at(1700000000 + 2592000 - 1)));
    EXPECT_FALSE(answered.isAnswered(report, at(1700000000 + 2592000)));
    EXPECT_FALSE(answered.isAnswered(storedReport(2), at(1700000000)));

    // prune leaves a file without old entries untouched, and deletes it when all are old.
    const timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    // Sets the file's time far back, so that any rewriting by prune() would show as a newer time.
    ASSERT_EQ(::utimensat(AT_FDCWD, answered.fileURL().c_str(), old, 0), 0);
    answered.prune(at(1700000000 + 2592000 - 1));
    EXPECT_EQ(fs::last_write_time(answered.fileURL()).time_since_epoch(),
              std::chrono::file_clock::from_sys(at(1500000000)).time_since_epoch());
    answered.prune(at(1700000000 + 2592000));
    EXPECT_FALSE(fs::exists(answered.fileURL()));

    // 51 answers a second apart, one more than is kept; "s0" is the earliest. Signatures are in
    // upper case, hence the keys "S0+16" and "S50+16".
    for (int i = 0; i < 51; ++i) answered.record({storedReport(1, "s" + std::to_string(i))}, at(1700000000 + i));
    const auto entries = nlohmann::json::parse(testsupport::fileBytes(answered.fileURL()));
    EXPECT_EQ(entries.size(), 50u);
    EXPECT_FALSE(entries.contains("S0+16")) << "the earliest answer leaves";
    EXPECT_TRUE(entries.contains("S50+16"));
    // 978307200 is 2001-01-01 in seconds since 1970, so the stored value is 721692850.
    EXPECT_NEAR(entries["S50+16"].get<double>(), 1700000050 - 978307200, 0.001) << "seconds since 2001";
}

TEST_F(CrashReportFilesTest, EachCrashGetsAReportFileOfItsOwnAndNoneIsWrittenOverAnother) {
    fs::create_directories(folder);
    // 2023-11-14 22:13:20 UTC.
    const std::string second = "Trovix-2023-11-14-221320";
    testsupport::writeFileBytes(folder / (second + ".ips"), "earlier");
    // The plain name is taken, so the numbering starts at -2; the second round finds that one
    // taken too and gets -3.
    for (const std::string& expected : {second + "-2.ips", second + "-3.ips"}) {
        const auto written = trovix::crash::writeIpsFile(folder, at(1'700'000'000), "report");
        EXPECT_EQ(written, folder / expected);
        EXPECT_EQ(testsupport::fileBytes(written), "report");
        struct stat status {};
        ASSERT_EQ(::stat(written.c_str(), &status), 0);
        // The mask drops the file type from st_mode and leaves the permission bits: reading and
        // writing for the owner alone.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(testsupport::fileBytes(folder / (second + ".ips")), "earlier");

    // A second that has all its names: the report is refused, nothing replaced.
    for (unsigned n = 4; n <= trovix::crash::maxIpsFilesPerSecond; ++n)
        testsupport::writeFileBytes(folder / (second + "-" + std::to_string(n) + ".ips"), "earlier");
    EXPECT_THROW(trovix::crash::writeIpsFile(folder, at(1'700'000'000), "report"), platform::FileError);
    // The plain name and -2 up to the maximum make exactly as many files as the maximum, so the
    // refused write left no file behind, not even a temporary one.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              trovix::crash::maxIpsFilesPerSecond);
    EXPECT_EQ(testsupport::fileBytes(folder / (second + "-1000.ips")), "earlier");
    // The next second starts again at its own first name.
    EXPECT_EQ(trovix::crash::writeIpsFile(folder, at(1'700'000'001), "report"), folder / "Trovix-2023-11-14-221321.ips");
}

// The second case is the same instant given with an offset. The short fields are padded to the 20
// characters of a valid time, so a check of the length alone would let them pass. Year 1 lies far
// outside the roughly 292 years around 1970 that 64-bit nanoseconds cover.
TEST(CrashReportTest, OnlyTheStoredFormOfATimeReads) {
    // Before, a short field passed when a trailing blank made up the length,
    // and a year the clock can't hold overflowed into another date.
    const struct {
        const char* text;
        std::optional<platform::WallTime> time;
    } cases[] = {
        {"2023-11-14T22:13:20Z", at(1700000000)},   {"2023-11-14T23:13:20+01:00", at(1700000000)},
        {"2023-11-14T22:13:2Z\n", std::nullopt},    {"2023-11-14T22:13:20Z ", std::nullopt},
        {"2023-1-14T22:13:20Z ", std::nullopt},     {"2023-11-14 22:13:20Z", std::nullopt},
        {"2023-11-14T22:13:20+0100", std::nullopt}, {"0001-01-01T00:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(trovix::crash::parseIso8601(c.text), c.time) << c.text;
}

TEST(CrashReportTest, SignatureJsonAndEquality) {
    CrashReport report;
    report.id = ula::Uuid::random();
    report.date = at(1700000000);
    EXPECT_EQ(report.signature(), std::nullopt);
    // Only frames with both a UUID and an offset enter the signature: the second lacks the UUID,
    // the fourth the offset. An offset of 0 is a value and counts. 4660 appears in decimal, and
    // the UUIDs in upper case.
    report.frames = {{"a", "ab12-cd", 4660, std::nullopt, std::nullopt},
                     {std::nullopt, std::nullopt, 16, std::nullopt, std::nullopt},
                     {"b", "EF34", 0, std::nullopt, std::nullopt},
                     {"c", "77", std::nullopt, std::nullopt, std::nullopt}};
    EXPECT_EQ(report.signature(), "AB12-CD+4660|EF34+0");
    // Eight frames without a UUID followed by a usable one.
    std::vector<CrashReport::Frame> ninth(8, CrashReport::Frame{"x", std::nullopt, 1, std::nullopt, std::nullopt});
    ninth.push_back({"x", "AA", 1, std::nullopt, std::nullopt});
    auto late = report;
    late.frames = ninth;
    EXPECT_EQ(late.signature(), std::nullopt) << "the ninth frame is never looked at";

    auto bare = report;
    bare.frames.clear();
    const auto json = trovix::crash::toJson(bare);
    // Fields without a value are not written at all, which leaves four members; the empty frame
    // list is one of them and is required for reading.
    EXPECT_EQ(json.size(), 4u) << json.dump();
    EXPECT_EQ(trovix::crash::crashReportFromJson(json), bare);
    auto missing = json;
    missing.erase("frames");
    EXPECT_FALSE(trovix::crash::crashReportFromJson(missing));
    auto nulls = trovix::crash::toJson(report);
    // A null reads like an absent field, so the result equals the report that never had a version.
    nulls["appVersion"] = nullptr;
    EXPECT_EQ(trovix::crash::crashReportFromJson(nulls), report);
    auto other = report;
    // A symbol is part of equality but not of the signature, so the same crash is recognised with
    // or without symbols.
    other.frames[1].symbol = "x";
    EXPECT_NE(other, report);
    EXPECT_EQ(other.signature(), report.signature());

    // Two signals that ended the process in the same places are two crashes.
    auto aborted = report, bus = report;
    aborted.signal = 6;
    bus.signal = 7;
    EXPECT_EQ(aborted.signature(), "signal 6|AB12-CD+4660|EF34+0");
    EXPECT_EQ(bus.signature(), "signal 7|AB12-CD+4660|EF34+0");
    // `bare` has no frames, so the signal has no places to be joined with.
    bare.signal = 6;
    EXPECT_EQ(bare.signature(), std::nullopt) << "a signal alone is no signature";
}
