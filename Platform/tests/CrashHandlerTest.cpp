/*
 * Crashes a helper program in a child process, then reads back the dump and module map it left in
 * a scratch folder; other tests feed hand-written text to the same readers. crashRuns finds the
 * two files of a run, readCrashDump and readModuleMap parse their bytes, and moduleFor ties a
 * frame address to the module that holds it. The files are looked at only after runToEnd returns,
 * when the helper has ended.
 */
#include "Platform/CrashHandler/CrashDump.hpp"

#include "TestSupport/CrashingProcess.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace fs = std::filesystem;
using platform::crash::CrashModule;

namespace {

// The mode is the helper's last argument. The signal is expected twice: as what ended the process
// and as what the dump records.
struct HelperCase {
    const char* mode;
    int signal;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HelperCase.
void PrintTo(const HelperCase& helperCase, std::ostream* out) {
    *out << helperCase.mode;
}

class CrashHandlerCrashTest : public testing::TestWithParam<HelperCase> {};

} // namespace

// The program crashes the given way: it dies by that signal, and its dump names
// the signal, carries frames inside the program itself (whose build-id the map
// records) and is complete; nothing else is left in the folder.
TEST_P(CrashHandlerCrashTest, TheDumpOfACrashNamesItsSignalAndFramesInTheProgram) {
    testsupport::TempHome home;
    const auto folder = home.scratch() / "crash";
    const auto end = testsupport::runToEnd({TROVIX_CRASH_HELPER, folder.string(), GetParam().mode});
    ASSERT_EQ(end.signal, GetParam().signal) << "exit " << end.exitCode;

    const auto runs = platform::crash::crashRuns(folder);
    ASSERT_EQ(runs.size(), 1u);
    const auto dump = platform::crash::readCrashDump(testsupport::fileBytes(runs[0].dump));
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->signal, GetParam().signal);
    EXPECT_TRUE(dump->complete);
    EXPECT_TRUE(dump->code);
    ASSERT_FALSE(dump->frames.empty());
    EXPECT_LE(dump->frames.size(), platform::crash::maxDumpFrames);

    const auto modules = platform::crash::readModuleMap(testsupport::fileBytes(runs[0].modules));
    ASSERT_FALSE(modules.empty());
    EXPECT_EQ(fs::path(modules.front().path).filename(), "trovix-crash-helper");
    EXPECT_EQ(modules.front().buildID.size(), 40u);
    int inProgram = 0;
    // moduleFor returns a pointer into the list it was given, so comparing addresses tells whether
    // a frame lies in the first module, the program. One hit among the first eight frames is
    // enough, since frames can lie in libraries too; the minimum keeps a shorter stack in range.
    for (std::size_t i = 0; i < std::min<std::size_t>(dump->frames.size(), 8); ++i)
        if (const auto* module = platform::crash::moduleFor(modules, dump->frames[i]); module == &modules.front())
            ++inProgram;
    EXPECT_GT(inProgram, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashHandlerCrashTest,
                         testing::Values(HelperCase{"segv", SIGSEGV}, HelperCase{"abort", SIGABRT},
                                         HelperCase{"overflow", SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.mode); });

TEST(CrashHandlerTest, AnOrderlyEndLeavesNoFiles) {
    testsupport::TempHome home;
    const auto folder = home.scratch() / "crash";
    const auto end = testsupport::runToEnd({TROVIX_CRASH_HELPER, folder.string(), "clean"});
    EXPECT_EQ(end.exitCode, 0);
    // The folder itself must still exist: is_empty throws for a missing path.
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(CrashHandlerTest, ADumpCutShortIsReadAsFarAsItsLinesAreWhole) {
    const std::string whole = "trovix-crash-dump 1\nsignal 7\ncode 2\naddress 0x10\nthread 99\ntime 1700000000\n"
                              "frame 0x1000\nframe 0x2000\nend\n";
    const auto dump = platform::crash::readCrashDump(whole);
    ASSERT_TRUE(dump);
    EXPECT_EQ(dump->signal, 7);
    EXPECT_EQ(dump->code, 2);
    EXPECT_EQ(dump->address, 0x10u);
    EXPECT_EQ(dump->threadID, 99);
    EXPECT_EQ(dump->time, 1700000000);
    EXPECT_EQ(dump->frames, (std::vector<std::uint64_t>{0x1000, 0x2000}));
    EXPECT_TRUE(dump->complete);

    // The cut keeps nine characters of the last frame line, "frame 0x2". That would still parse as
    // a number, so only the missing line feed shows that it is a fragment; the frame is dropped
    // and the earlier one kept.
    const auto cut = platform::crash::readCrashDump(whole.substr(0, whole.find("frame 0x2000") + 9));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->frames, (std::vector<std::uint64_t>{0x1000}));
    EXPECT_FALSE(cut->complete);

    // A header and one whole signal line are the least a dump needs. An unfinished "signal 1"
    // might be the start of "signal 11", so it counts as no signal.
    EXPECT_FALSE(platform::crash::readCrashDump(""));
    EXPECT_FALSE(platform::crash::readCrashDump("trovix-crash-dump 1\n"));
    EXPECT_FALSE(platform::crash::readCrashDump("trovix-crash-dump 1\nsignal 1")); // no line feed
    EXPECT_FALSE(platform::crash::readCrashDump("something else\nsignal 11\n"));
    // Numbers no signal has; before, they were read, and the report's own
    // file form then lost its signal.
    for (const char* signal : {"-7", "0", "65", "1000"})
        EXPECT_FALSE(platform::crash::readCrashDump("trovix-crash-dump 1\nsignal " + std::string(signal) + "\n"))
            << signal;
}

TEST(CrashHandlerTest, TheModuleMapReadsBackWithPathsThatHoldSpaces) {
    const std::vector<CrashModule> modules{{0x5555000, 0x2000, "0a1b", "/opt/my app/trovix"},
                                           {0x7f0000, 0x100, "", "linux-vdso.so.1"}};
    // The first path holds a space and the second module has an empty build-id, so both must
    // survive the text form. The two broken lines added at the end are skipped without spoiling
    // the entries before them.
    EXPECT_EQ(platform::crash::readModuleMap(platform::crash::moduleMapText(modules) + "junk line\n1 2"), modules);

    const auto loaded = platform::crash::loadedModules();
    ASSERT_FALSE(loaded.empty());
    EXPECT_EQ(fs::path(loaded.front().path).filename(), "platformTests");
    const auto here = reinterpret_cast<std::uintptr_t>(&platform::crash::loadedModules);
    EXPECT_EQ(platform::crash::moduleFor(loaded, here), &loaded.front());
}

TEST(CrashHandlerTest, AnObjectLoadedLaterIsInTheMapWrittenAgain) {
    testsupport::TempHome home;
    const auto folder = home.scratch() / "crash";
    ASSERT_EQ(testsupport::runToEnd({TROVIX_CRASH_HELPER, folder.string(), "late"}).signal, SIGSEGV);
    const auto runs = platform::crash::crashRuns(folder);
    ASSERT_EQ(runs.size(), 1u);
    const auto modules = platform::crash::readModuleMap(testsupport::fileBytes(runs[0].modules));
    EXPECT_TRUE(std::any_of(modules.begin(), modules.end(),
                            [](const CrashModule& module) { return fs::path(module.path).filename() == "libz.so.1"; }));
    // The two entries are the run's dump and its module map.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2) << "no temporary map is left";
}
