// Files that must be new: a damaged file is kept under the next free name of
// its second and never over an earlier copy, up to a bound; a new file is
// never written over one that is there.
#include "Platform/AtomicFile.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/KilledWrite.hpp"
#include "TestSupport/NotAStoreFile.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using testsupport::fileBytes;
using testsupport::writeFileBytes;

namespace {

// 2023-11-14 22:13:20 UTC.
const platform::WallTime damageTime{std::chrono::seconds(1'700'000'000)};

// The first copy carries no number and the second gets "-2", so damagedName(2) ends in
// "20231114T221320Z-3". The timestamp is damageTime written in UTC; the two must change together.
std::string damagedName(unsigned attempt) {
    const std::string first = "store.json.corrupt-20231114T221320Z";
    return attempt == 0 ? first : first + "-" + std::to_string(attempt + 1);
}

// googletest builds a new fixture for each test. The members initialise in declaration order, so
// `home` must stay above `folder`, and `folder` above `store`.
class AtomicFileTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    const fs::path folder = home.scratch();
    const fs::path store = folder / "store.json";
};

} // namespace

TEST_F(AtomicFileTest, ADamagedFileIsKeptUnderTheNextFreeNameOfItsSecondUpToTheBound) {
    struct Case {
        unsigned taken;
        bool kept;
    };
    // With 0 names taken the plain name is free, with 2 the copy gets the third name, and with as
    // many taken as the bound allows the rename must be refused.
    for (const Case c : {Case{0, true}, Case{2, true}, Case{platform::maxDamagedCopiesPerSecond, false}}) {
        SCOPED_TRACE(std::to_string(c.taken) + " taken");
        // Copies of the previous round would occupy names too; clearing the folder leaves exactly
        // `c.taken` of them in use.
        fs::remove_all(folder);
        for (unsigned n = 0; n < c.taken; ++n) writeFileBytes(folder / damagedName(n), "earlier");
        writeFileBytes(store, "damaged");

        const auto moved = platform::renameAsDamagedCopy(store, damageTime);

        EXPECT_EQ(bool(moved), c.kept) << moved.failure();
        if (c.kept) {
            // The result's name is just the part appended to the file's own name: for two taken,
            // ".corrupt-20231114T221320Z-3".
            EXPECT_EQ(moved.name, damagedName(c.taken).substr(store.filename().string().size()));
            EXPECT_EQ(fileBytes(folder / damagedName(c.taken)), "damaged");
            EXPECT_FALSE(fs::exists(store));
        } else {
            EXPECT_EQ(moved.failure(), "no free name among the first 1000");
            EXPECT_EQ(fileBytes(store), "damaged") << "a file that can't be kept stays where it is";
        }
        // Checked after a refusal as well: neither outcome may touch the earlier copies.
        for (unsigned n = 0; n < c.taken; ++n) EXPECT_EQ(fileBytes(folder / damagedName(n)), "earlier");
    }
}

TEST_F(AtomicFileTest, ANewFileIsWrittenWholeUnderAFreeNameAndNeverOverAnother) {
    // Attempts 0, 1 and 2 give new.json, new-1.json and new-2.json. A limit of 3 attempts
    // therefore ends at new-2.json.
    const auto rule = [](unsigned attempt) { return attempt == 0 ? "new.json" : "new-" + std::to_string(attempt) + ".json"; };
    writeFileBytes(folder / "new.json", "earlier");
    // A dangling link holds its name: nothing is written through it.
    fs::create_symlink(folder / "nowhere", folder / "new-1.json");

    const auto written = platform::writeNewFileAtomically(folder, rule, 3, "first", 0600);
    ASSERT_TRUE(written) << written.failure();
    EXPECT_EQ(written.name, "new-2.json");
    EXPECT_EQ(fileBytes(folder / "new-2.json"), "first");
    struct stat status {};
    ASSERT_EQ(::stat((folder / "new-2.json").c_str(), &status), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions to compare with the
    // 0600 asked for.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(fileBytes(folder / "new.json"), "earlier");
    // exists() follows links, so a write through the dangling new-1.json would show up here as its
    // target.
    EXPECT_FALSE(fs::exists(folder / "nowhere"));

    // The first write took the last of the three names. Running out of names comes back as a false
    // result with EEXIST, whereas the missing folder below throws.
    const auto refused = platform::writeNewFileAtomically(folder, rule, 3, "second");
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error, EEXIST);
    EXPECT_EQ(fileBytes(folder / "new-2.json"), "first");
    // The three entries are new.json, the link new-1.json and new-2.json; a temporary left by
    // either call would be a fourth.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "no temporary file is left";

    EXPECT_THROW(platform::writeNewFileAtomically(folder / "missing", rule, 3, "x"), platform::FileError);
}

TEST_F(AtomicFileTest, TheBoundedReaderReadsUpToItsBoundAndTellsWhatIsNoFile) {
    using Case = platform::FileErrorCase;
    // The bound is inclusive: 64 bytes are read whole, 65 are refused as tooLarge.
    constexpr std::size_t bound = 64;
    writeFileBytes(folder / "whole", std::string(bound, 'a'));
    writeFileBytes(folder / "over", std::string(bound + 1, 'a'));
    writeFileBytes(folder / "empty", "");
    EXPECT_EQ(platform::readFileIfPresent(folder / "whole", bound), std::string(bound, 'a'));
    // An empty file gives an empty string, not nullopt, so callers can tell it from a missing one.
    EXPECT_EQ(platform::readFileIfPresent(folder / "empty", bound), std::string());
    EXPECT_EQ(platform::readFileIfPresent(folder / "missing", bound), std::nullopt);
    fs::create_symlink("nowhere", folder / "dangling");
    EXPECT_EQ(platform::readFileIfPresent(folder / "dangling", bound), std::nullopt);

    // Gives the case of the FileError thrown, or nullopt when the read didn't throw, which covers
    // a missing file as well as a successful read.
    const auto failure = [&](const fs::path& path) -> std::optional<Case> {
        try {
            platform::readFileIfPresent(path, bound);
        } catch (const platform::FileError& error) {
            return error.errorCase;
        }
        return std::nullopt;
    };
    EXPECT_EQ(failure(folder / "over"), Case::tooLarge);
    int n = 0;
    for (const auto& notAFile : testsupport::notAStoreFiles()) {
        const auto path = folder / ("store-" + std::to_string(++n));
        notAFile.make(path);
        std::error_code noFile;
        // What follows links to a regular file must fail for its size, anything else for its kind.
        // The error_code overload keeps a path that can't be examined from throwing here.
        EXPECT_EQ(failure(path), fs::is_regular_file(path, noFile) ? Case::tooLarge : Case::notAFile) << notAFile.what;
    }
    std::string bytes;
    // Linux lets a directory be opened for reading and fails the read itself, so a successful open
    // doesn't prove there is a file.
    EXPECT_FALSE(platform::readWholeFile(folder, bytes));
}

TEST_F(AtomicFileTest, WhatKilledWritesLeftGoesAndEverythingElseStays) {
    writeFileBytes(store, "before");
    const auto killed = testsupport::leftoverOfAKilledWrite(store, std::string(1 << 20, 'n'));
    EXPECT_EQ(fileBytes(store), "before") << "the write never reached its rename";
    // A process that has ended, for names made up here.
    const pid_t ended = ::fork();
    // _exit() skips the exit handlers and stream flushing the child inherited from the test
    // process.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    // Until it is reaped, an ended child remains a zombie and its process id still exists; the
    // names below need an id with no process behind it.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended);
    // The cleanup goes by folder, so a leftover of another file than store.json goes too.
    writeFileBytes(folder / ("scan.json.tmp-" + dead + "-12"), "left by another store's write");
    // Each name misses the pattern "name.tmp-pid-number" in one way: a living process, no number,
    // a number or process id with a letter in it, no name before ".tmp-", or no ids at all.
    const std::vector<fs::path> staying = {
        folder / ("store.json.tmp-" + std::to_string(::getpid()) + "-7"), // a write of this process, under way
        folder / ("store.json.tmp-" + dead + "-"),
        folder / ("store.json.tmp-" + dead + "-x1"),
        folder / ("store.json.tmp-x" + dead + "-1"),
        folder / (".tmp-" + dead + "-1"),
        folder / "notes.tmp",
    };
    for (const auto& file : staying) writeFileBytes(file, "stays");
    fs::create_directory(folder / ("album.tmp-" + dead + "-3")); // no file: not ours to remove
    // This name does fit the pattern, but it belongs to a link; both the link and the store it
    // points to must survive.
    fs::create_symlink(store, folder / ("link.tmp-" + dead + "-4"));

    platform::removeLeftoverTemporaries(folder);

    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(folder / ("scan.json.tmp-" + dead + "-12")));
    for (const auto& file : staying) EXPECT_EQ(fileBytes(file), "stays") << file.filename();
    EXPECT_TRUE(fs::is_directory(folder / ("album.tmp-" + dead + "-3")));
    EXPECT_TRUE(fs::is_symlink(folder / ("link.tmp-" + dead + "-4")));
    EXPECT_EQ(fileBytes(store), "before");
    platform::removeLeftoverTemporaries(folder / "missing"); // nothing to read: nothing happens
}

// The journal of set-aside files is the process's: the test fills it in a
// process of its own, so the other tests of this binary find it as usual.
TEST_F(AtomicFileTest, ObserversHearOfEveryFileSetAsideAndALaterOneOfTheFirstOnly) {
    // Runs in the death test's child process, where a failed EXPECT would not reach the parent.
    // Failures are therefore told by a line on standard error and exit code 1.
    const auto fillJournal = [this] {
        std::vector<fs::path> heardWhileObserving;
        const auto observer = platform::observeSetAsideFiles([&](const platform::SetAsideFile& aside) {
            if (aside.file.parent_path() == folder) heardWhileObserving.push_back(aside.file);
        });
        std::vector<fs::path> damaged;
        // Five files more than are remembered: the observer already registered must hear of those
        // too, while a later one must not.
        for (std::size_t n = 0; n < platform::maxRememberedSetAsideFiles + 5; ++n) {
            damaged.push_back(folder / ("store-" + std::to_string(n) + ".json"));
            writeFileBytes(damaged.back(), "damaged");
            platform::setAsideCorruptFile(damaged.back());
        }
        platform::stopObservingSetAsideFiles(observer);
        if (heardWhileObserving != damaged) {
            std::fprintf(stderr, "an observer missed a file set aside while it observed\n");
            std::exit(1);
        }
        // What the process remembers for later observers stays bounded,
        // however many files it sets aside; the first ones are kept.
        std::vector<fs::path> replayed;
        // The observer is removed as soon as it is registered, so whatever it hears must be
        // replayed during the registration call itself.
        platform::stopObservingSetAsideFiles(platform::observeSetAsideFiles(
            [&](const platform::SetAsideFile& aside) { replayed.push_back(aside.file); }));
        if (replayed.size() != platform::maxRememberedSetAsideFiles) {
            std::fprintf(stderr, "a later observer heard of %zu files\n", replayed.size());
            std::exit(1);
        }
        // The size check above keeps this comparison within `damaged`, which is five longer. No
        // folder filter is applied, so the journal must have been empty at the start.
        if (!std::equal(replayed.begin(), replayed.end(), damaged.begin())) {
            std::fprintf(stderr, "a later observer heard of other files than the first\n");
            std::exit(1);
        }
        // EXPECT_EXIT fails if its statement returns, so success has to end the process as well.
        std::exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a fresh process, whatever ran before in this one
    EXPECT_EXIT(fillJournal(), ::testing::ExitedWithCode(0), "");
}
