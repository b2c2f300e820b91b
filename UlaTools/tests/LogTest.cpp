/*
 * Drives the file logger in a temporary folder and reads its files back to check line format,
 * order, file modes, rotation and truncation. Lines are written asynchronously, so a test must
 * destroy the logger or call waitForPendingLines before it reads. FileLogger writes a message as
 * it is; logMessage, on top of the shared logger, escapes control characters and limits the
 * length. As the shared logger exists once per process, its tests run in a child process that
 * reports by exit code.
 */
#include "UlaTools/Log.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> readLines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(testsupport::fileBytes(path));
    // A line feed at the end adds no empty last line, but one inside a message splits it in two.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void writeBytes(const fs::path& path, std::size_t count, char fill) {
    // Replaces existing content and writes no line feed, so a line appended later joins these
    // bytes.
    std::ofstream(path, std::ios::binary) << std::string(count, fill);
}

/// "yyyy-MM-dd HH:mm:ss" with digits where the format has letters.
bool isDateTime(std::string_view text) {
    // Only the shape is checked, not the range: a month of 99 would pass.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i]) return false;
    return true;
}

bool isLaunchLine(std::string_view line) {
    constexpr std::string_view head = "=== App launch ", tail = " +0000 ===";
    // The size comes first because the later substr relies on it: 15 bytes of head, 19 of date and
    // time, 10 of tail, 44 in all.
    return line.size() == head.size() + 19 + tail.size() && line.starts_with(head) && line.ends_with(tail) &&
           isDateTime(line.substr(head.size(), 19));
}

/// "[yyyy-MM-dd HH:mm:ss.SSS] " + message
bool isMessageLine(std::string_view line, std::string_view message) {
    // The prefix has 26 bytes: the bracket, 19 for date and time, the dot, three digits, then "]
    // ". Checking the size first keeps the fixed positions below within the line.
    return line.size() == 26 + message.size() && line[0] == '[' && isDateTime(line.substr(1, 19)) && line[20] == '.' &&
           std::isdigit(static_cast<unsigned char>(line[21])) && std::isdigit(static_cast<unsigned char>(line[22])) &&
           std::isdigit(static_cast<unsigned char>(line[23])) && line.substr(24, 2) == "] " &&
           line.substr(26) == message;
}

class LogTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    // Uses home, so it has to be declared after it. The folder isn't created here; a logger has to
    // make it unless the test does so first.
    fs::path folder = home.scratch() / "logs";
    fs::path current = folder / "app_debug.log";
    fs::path previous = folder / "app_debug_prev.log";
};

} // namespace

TEST_F(LogTest, RotatesOnlyAFileAboveTheThresholdWhenALoggerStarts) {
    struct Case {
        std::size_t existingBytes;
        bool rotated;
    };
    // The limit itself still counts as small enough: 500000 bytes stay, one more byte rotates at
    // the start.
    for (const Case c : {Case{500000, false}, Case{500001, true}}) {
        // Both cases use the same folder, so the files of the first must not reach the second.
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeBytes(current, c.existingBytes, 'x');
        writeBytes(previous, 10, 'p'); // an older backup is replaced by the rotation
        fs::permissions(current, fs::perms(0644));  // left world-readable by someone
        {
            // The inner block destroys the logger, which has to finish its pending lines before
            // the files are read.
            ula::FileLogger logger(folder);
            logger.log("first");
        }
        const auto lines = readLines(current);
        EXPECT_EQ(fs::status(current).permissions(), fs::perms(0600));
        if (c.rotated) {
            // This is the file that was set to 0644 above, so rotating has to tighten its mode and
            // not just carry it over.
            EXPECT_EQ(fs::status(previous).permissions(), fs::perms(0600));
            // The full size shows that the old log was moved whole and took the place of the
            // 10-byte backup.
            EXPECT_EQ(fs::file_size(previous), 500001u);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_TRUE(isLaunchLine(lines[0])) << lines[0];
            EXPECT_TRUE(isMessageLine(lines[1], "first")) << lines[1];
        } else {
            // Kept at the start; the first message then takes it above the
            // threshold, and it becomes the previous file with that message.
            const auto kept = readLines(previous);
            // Launch line and first message are both in the previous file, so no rotation may come
            // between them.
            ASSERT_EQ(kept.size(), 2u); // the old bytes have no line feed, so the launch line joins them
            // EXPECT_TRUE on a comparison keeps a failure from printing 500000 characters.
            EXPECT_TRUE(kept[0].substr(0, 500000) == std::string(500000, 'x'));
            EXPECT_TRUE(isLaunchLine(kept[0].substr(500000))) << kept[0].substr(500000);
            EXPECT_TRUE(isMessageLine(kept[1], "first")) << kept[1];
            ASSERT_EQ(lines.size(), 1u);
            // The new current file holds just the marker, since nothing was logged after the
            // rotation.
            EXPECT_TRUE(lines[0].starts_with("=== Continued ")) << lines[0];
        }
    }
}

TEST_F(LogTest, AFileThatGrowsPastTheThresholdDuringARunIsRotatedAtOnce) {
    {
        ula::FileLogger logger(folder);
        // One message above the limit by itself: it is written whole first and the file is rotated
        // afterwards, never in the middle of a message.
        logger.log(std::string(600000, 'y'));
        logger.log("after");
    }
    const auto before = readLines(previous);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_TRUE(isLaunchLine(before[0])) << before[0];
    EXPECT_TRUE(isMessageLine(before[1], std::string(600000, 'y')));
    EXPECT_EQ(fs::status(previous).permissions(), fs::perms(0600));
    const auto lines = readLines(current);
    ASSERT_EQ(lines.size(), 2u);
    // A rotation during a run starts the new file with this marker; the launch line stays in the
    // previous file.
    EXPECT_TRUE(lines[0].starts_with("=== Continued ") && lines[0].ends_with(" +0000 ===")) << lines[0];
    EXPECT_TRUE(isMessageLine(lines[1], "after")) << lines[1];
    EXPECT_EQ(fs::status(current).permissions(), fs::perms(0600));
}

TEST_F(LogTest, AFloodOfLinesKeepsBothFilesNearTheThreshold) {
    {
        ula::FileLogger logger(folder);
        // Each line takes 65536 + 26 + 1 = 65563 bytes, so about eight lines exceed the limit and
        // the loop causes many rotations.
        for (int i = 0; i < 300; ++i) logger.log(std::string(65536, 'f'));
        logger.log("last");
    }
    // A file may be just at the limit when one more line arrives, so it can exceed it by that
    // line. The 100 covers the 26-byte prefix and the line feed.
    const std::uintmax_t bound = ula::FileLogger::rotationThreshold + 65536 + 100;
    EXPECT_LE(fs::file_size(current), bound);
    EXPECT_LE(fs::file_size(previous), bound);
    EXPECT_TRUE(isMessageLine(readLines(current).back(), "last"));
}

TEST_F(LogTest, WritesTheLaunchLineFirstThenMessagesInCallOrderUnchanged) {
    ula::FileLogger logger(folder);
    std::vector<std::string> messages = {"", "two\nlines", "[Sync] tagged", "Lesezeichen nicht aufl\xC3\xB6sbar: /x"};
    // The numbers make a swapped or lost line visible.
    for (int i = 0; i < 100; ++i) messages.push_back("message " + std::to_string(i));
    for (const auto& m : messages) logger.log(m);
    // The logger is still alive here, so the test waits for the queued lines instead of relying on
    // the destructor.
    logger.waitForPendingLines();

    const std::string content = testsupport::fileBytes(current);
    const auto lines = readLines(current);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(isLaunchLine(lines[0])) << lines[0];
    // An empty message still gets a line, made of the prefix alone.
    EXPECT_TRUE(isMessageLine(lines[1], ""));
    EXPECT_TRUE(isMessageLine(lines[2], "two"));
    EXPECT_EQ(lines[3], "lines"); // an embedded line feed is written as it is
    // One launch line, the messages, and one extra line for the line feed inside "two\nlines": 1 +
    // 104 + 1 = 106.
    ASSERT_EQ(lines.size(), 1 + messages.size() + 1);
    // From the third message on, the launch line and the split message shift the index by two:
    // messages[2] is in lines[4].
    for (std::size_t i = 2; i < messages.size(); ++i)
        EXPECT_TRUE(isMessageLine(lines[i + 2], messages[i])) << lines[i + 2];
    EXPECT_EQ(content.back(), '\n');
    EXPECT_EQ(content.find('\r'), std::string::npos);

    struct stat info {};
    ASSERT_EQ(::stat(current.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogTest, ConcurrentCallersKeepTheirOwnOrder) {
    {
        ula::FileLogger logger(folder);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) logger.log("t" + std::to_string(t) + " " + std::to_string(i));
            });
        // The threads use the logger by reference, so they must end before the block destroys it.
        for (auto& thread : threads) thread.join();
    }
    const auto lines = readLines(current);
    // Four threads with 50 messages each, plus the launch line.
    ASSERT_EQ(lines.size(), 201u);
    EXPECT_TRUE(isLaunchLine(lines[0]));
    // The next number expected from each thread. Threads may mix in any way, but the numbers of
    // one thread must rise without a gap.
    int next[4] = {0, 0, 0, 0};
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string message = lines[k].substr(26);
        // The message looks like "t2 17", so its second character is the thread's number; the
        // check below keeps it within next.
        const int t = message[1] - '0';
        ASSERT_TRUE(t >= 0 && t < 4) << lines[k];
        EXPECT_EQ(message, "t" + std::to_string(t) + " " + std::to_string(next[t]++));
    }
}

TEST_F(LogTest, TruncateEmptiesTheFileAndLaterLinesFollowTheMarker) {
    ula::FileLogger logger(folder);
    logger.log("old");
    logger.truncate();
    // Logging and truncating have to take effect in call order: "old" must not survive and "new"
    // must not be lost.
    logger.log("new");
    logger.waitForPendingLines();
    const auto lines = readLines(current);
    // The launch line is gone as well; the marker takes its place as the first line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("=== Truncated ") && lines[0].ends_with(" +0000 ===")) << lines[0];
    // "=== Truncated " has 14 characters, so the date starts there.
    EXPECT_TRUE(isDateTime(lines[0].substr(14, 19)));
    EXPECT_TRUE(isMessageLine(lines[1], "new"));
}

TEST_F(LogTest, AnUnwritableFolderLosesLinesWithoutFailing) {
    writeBytes(home.scratch() / "plain-file", 1, 'f');
    const fs::path impossible = home.scratch() / "plain-file" / "logs"; // under a file: can't exist, even for root
    ula::FileLogger logger(impossible);
    // The path is reported even though the folder can never be made.
    EXPECT_EQ(logger.logFileURL(), impossible / "app_debug.log");
    logger.log("dropped");
    logger.truncate();
    logger.waitForPendingLines();
    // A path below a plain file counts as not found, so exists returns false and doesn't throw.
    EXPECT_FALSE(fs::exists(logger.logFileURL()));
}

// logMessage uses the process-wide logger, created by the first call of the
// process; a fresh process (death-test style "threadsafe") makes it first.
TEST(LogMessageTest, FirstCallOfARunCreatesTheSharedFileWithTheLaunchLineFirst) {
    // This style starts the test program again for the child, so the shared logger doesn't exist
    // there yet. GoogleTest restores its flags after each test, so every test that needs the style
    // sets it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testsupport::TempHome home;
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([t] {
                    // Four threads with 25 messages each and the launch line make the 101 lines
                    // expected below. Any thread may come first, so only the tag of the first
                    // message is checked.
                    for (int i = 0; i < 25; ++i) ula::logMessage("[Test] " + std::to_string(t * 100 + i));
                });
            for (auto& thread : threads) thread.join();
            ula::FileLogger::shared().waitForPendingLines();
            const fs::path file = platform::paths::documentsDir() / "app_debug.log";
            const auto lines = readLines(file);
            const bool ok = ula::FileLogger::shared().logFileURL() == file && lines.size() == 101 &&
                            isLaunchLine(lines[0]) && lines[1].substr(26).starts_with("[Test] ");
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Texts from outside (a phone's file name) reach the log: each call stays one
// line, its control characters escaped, so no text forges a line of its own.
// Exits 0 when every message was written as expected.
namespace {

[[noreturn]] void logEscapedMessagesAndCheck() {
    testsupport::TempHome home;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Removed locally: nl/a\n[2026-01-01 00:00:00.000] Removed locally: FORGED-important.pdf\n.txt",
         "Removed locally: nl/a\\n[2026-01-01 00:00:00.000] Removed locally: FORGED-important.pdf\\n.txt"},
        {"cr\rtab\tnul", "cr\\rtab\\tnul"},
        {std::string("bell\aesc\x1b[31mdel\x7fzero") + std::string(1, '\0') + "end",
         "bell\\x07esc\\x1b[31mdel\\x7fzero\\x00end"},
        {"next line \xC2\x85 line sep \xE2\x80\xA8 para sep \xE2\x80\xA9",
         "next line \\u0085 line sep \\u2028 para sep \\u2029"},
        {"kept: M\xC3\xBCller \xC2\xA0 \xE2\x80\x94 \xF0\x9F\x93\x84 \\n \xff",
         "kept: M\xC3\xBCller \xC2\xA0 \xE2\x80\x94 \xF0\x9F\x93\x84 \\n \xff"},
    };
    for (const auto& [message, written] : cases) ula::logMessage(message);
    ula::FileLogger::shared().waitForPendingLines();
    const auto lines = readLines(platform::paths::documentsDir() / "app_debug.log");
    // One line per message after the launch line; a line feed that got through would raise the
    // count.
    bool ok = lines.size() == 1 + cases.size();
    for (std::size_t i = 0; ok && i < cases.size(); ++i)
        if (!isMessageLine(lines[i + 1], cases[i].second)) {
            // The parent shows the child's error output when the exit code is wrong, so this tells
            // which case failed.
            std::fprintf(stderr, "written: %s\n", lines[i + 1].c_str());
            ok = false;
        }
    std::exit(ok ? 0 : 1);
}

} // namespace

TEST(LogMessageTest, ControlCharactersAreEscapedSoEveryCallIsOneLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any error output; only the exit code counts.
    EXPECT_EXIT(logEscapedMessagesAndCheck(), ::testing::ExitedWithCode(0), "");
}

TEST(LogExcerptTest, ATextLongerThanItsBoundIsCutAtACharacterAndSaysItsLength) {
    // Cutting at byte 200 would leave half of the "ü", so the excerpt has to go back to 199 bytes.
    const std::string umlauts = std::string(199, 'a') + "\xC3\xBC"; // 201 bytes, "ü" across the bound
    // Text, bound and expected excerpt. A text exactly as long as its bound stays unchanged; a
    // longer one gets the size of the whole text in bytes, not of the part left out. With two
    // characters of four bytes and a bound of 6, one character fits.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"", 200, ""},
        {std::string(200, 'n'), 200, std::string(200, 'n')},
        {std::string(201, 'n'), 200, std::string(200, 'n') + "… (201 bytes)"},
        {umlauts, 200, std::string(199, 'a') + "… (201 bytes)"},
        {"\xF0\x9F\x93\x84\xF0\x9F\x93\x84", 6, "\xF0\x9F\x93\x84… (8 bytes)"},
        {"\x80\x80\x80\x80\x80", 2, "… (5 bytes)"}, // no character starts within the bound
    };
    for (const auto& [text, bound, excerpt] : cases) EXPECT_EQ(ula::logExcerpt(text, bound), excerpt) << text.size();
    // Without a second argument the bound is maxExcerptBytes; the note about the length comes on
    // top of it.
    EXPECT_EQ(ula::logExcerpt(std::string(1000, 'x')).size(),
              ula::maxExcerptBytes + std::string("… (1000 bytes)").size());
}

// A message of 4 MiB (a name a server sent) writes one line of at most
// maxMessageBytes and its length, not 4 MiB. Exits 0 when it did.
namespace {

[[noreturn]] void logHugeMessageAndCheck() {
    testsupport::TempHome home;
    const std::string name(4 * 1024 * 1024, 'n');
    ula::logMessage("[Download] filename=" + name);
    ula::FileLogger::shared().waitForPendingLines();
    const fs::path file = platform::paths::documentsDir() / "app_debug.log";
    const auto lines = readLines(file);
    // The fixed beginning has 20 bytes, so maxMessageBytes - 20 bytes of the name remain. The
    // length given is that of the whole message: 4194304 + 20 = 4194324.
    const std::string written = "[Download] filename=" + std::string(ula::maxMessageBytes - 20, 'n') + "… (" +
                                std::to_string(name.size() + 20) + " bytes)";
    // The file size is checked too, since the count and the text of the lines alone don't bound
    // the space used.
    const bool ok = lines.size() == 2 && isMessageLine(lines[1], written) && fs::file_size(file) < 20 * 1024;
    if (!ok) std::fprintf(stderr, "%zu lines, %ju bytes\n", lines.size(), fs::file_size(file));
    std::exit(ok ? 0 : 1);
}

} // namespace

TEST(LogMessageTest, AHugeMessageWritesALineOfAtMostTheBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(logHugeMessageAndCheck(), ::testing::ExitedWithCode(0), "");
}
