// The bounded search for a free name: the first candidate after the taken
// ones is claimed, the search ends at its bound with a reason when all are
// taken, and any other error of a claim ends it at once.
#include "Platform/FreeName.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::fileBytes;
using testsupport::writeFileBytes;

namespace {

std::string numbered(unsigned attempt) {
    return attempt == 0 ? "a.txt" : "a " + std::to_string(attempt + 1) + ".txt";
}

/// Makes `folder / name` with O_EXCL, the way callers that write claim a name.
int createIn(const fs::path& folder, const std::string& name) {
    const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

std::size_t entryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class FreeNameTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    const fs::path folder = home.scratch();
};

} // namespace

TEST_F(FreeNameTest, TheFirstCandidateAfterTheTakenOnesIsClaimed) {
    struct Case {
        unsigned taken;
        bool creating; // the claim makes the file, or only looks
        std::string expected;
    };
    const Case cases[] = {
        {0, true, "a.txt"}, {1, true, "a 2.txt"}, {3, true, "a 4.txt"}, {0, false, "a.txt"}, {3, false, "a 4.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.taken) + (c.creating ? " taken, creating" : " taken, looking"));
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (unsigned n = 0; n < c.taken; ++n) writeFileBytes(folder / numbered(n), "old");
        const auto found = platform::claimFreeName(numbered, 5, [&](const std::string& name) {
            return c.creating ? createIn(folder, name) : platform::nothingAt(folder / name);
        });
        ASSERT_TRUE(found) << found.failure();
        EXPECT_EQ(found.name, c.expected);
        EXPECT_EQ(found.attempts, c.taken + 1);
        EXPECT_EQ(fs::exists(folder / c.expected), c.creating);
        for (unsigned n = 0; n < c.taken; ++n) EXPECT_EQ(fileBytes(folder / numbered(n)), "old");
    }
}

TEST_F(FreeNameTest, WithEveryCandidateTakenTheSearchEndsAtItsBoundAndSaysSo) {
    for (unsigned n = 0; n < 4; ++n) writeFileBytes(folder / numbered(n), "old");
    // A dangling link holds its name as well.
    fs::create_symlink(folder / "nowhere", folder / numbered(4));
    unsigned asked = 0;
    const auto found = platform::claimFreeName(
        [&](unsigned attempt) {
            ++asked;
            return numbered(attempt);
        },
        5, [&](const std::string& name) { return createIn(folder, name); });
    EXPECT_FALSE(found);
    EXPECT_EQ(found.error, EEXIST);
    EXPECT_EQ(found.name, "");
    EXPECT_EQ(found.failure(), "no free name among the first 5");
    EXPECT_EQ(asked, 5u);
    EXPECT_EQ(entryCount(folder), 5u);
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
}

TEST_F(FreeNameTest, AnyOtherFailureOfAClaimEndsTheSearchAtOnce) {
    const std::string tooLong(300, 'x');
    const auto found = platform::claimFreeName([&](unsigned attempt) { return tooLong + std::to_string(attempt); },
                                               1000, [&](const std::string& name) { return createIn(folder, name); });
    EXPECT_FALSE(found);
    EXPECT_EQ(found.error, ENAMETOOLONG);
    EXPECT_EQ(found.attempts, 1u);
    EXPECT_EQ(found.failure(), std::strerror(ENAMETOOLONG));
}
