// The file-operation log: the file made by the first entry, later entries
// appended, a deleted file made again, UTF-8 paths as they are, and entries
// from many threads at once arriving as whole lines.
#include "Trovix/aifolders/FileManagerLog.hpp"

#include "TestSupport/TempHome.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace ai = trovix::aifolders;

namespace {

// A log that doesn't exist gives an empty list, since getline fails at once on a stream that
// didn't open. A last line without a line break would still be returned.
std::vector<std::string> fileManagerLogLines() {
    std::vector<std::string> lines;
    std::ifstream in(ai::FileManagerLog::logFileUrl());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Turns "[2024-03-05 14:07:09] note" into "note". A line without a proper stamp is reported and
// comes back unchanged, so the caller's comparison fails as well.
std::string withoutStamp(const std::string& line) {
    static const std::regex stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    return std::regex_replace(line, stamp, "");
}

} // namespace

TEST(FileManagerLogTest, EntriesAreAppendedAndADeletedLogIsMadeAgain) {
    testsupport::TempHome home;
    auto& log = ai::FileManagerLog::shared();
    EXPECT_EQ(ai::FileManagerLog::logFileUrl(), ula::applicationSupportDirectory() / "FileManagerLog.txt");
    EXPECT_FALSE(fs::exists(ai::FileManagerLog::logFileUrl()));

    // Paths are written unquoted with one space between the parts, so a name that holds spaces
    // can't be told from two paths by splitting the line.
    log.log("copy", fs::path("/home/anna/Büro/Rechnung März.pdf"), fs::path("/home/anna/Belege/Rechnung März.pdf"));
    log.log("note");
    log.log("copy", fs::path("/e"));
    auto lines = fileManagerLogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(withoutStamp(lines[0]), "copy /home/anna/Büro/Rechnung März.pdf /home/anna/Belege/Rechnung März.pdf");
    EXPECT_EQ(withoutStamp(lines[1]), "note");
    EXPECT_EQ(withoutStamp(lines[2]), "copy /e");

    // On Linux a writer that kept the removed file open could go on appending to it unseen.
    // Finding exactly one line afterwards shows that the entry went into a new file.
    fs::remove(ai::FileManagerLog::logFileUrl());
    log.log("copy", fs::path("/f"), fs::path("/g"));
    lines = fileManagerLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutStamp(lines[0]), "copy /f /g");
}

TEST(FileManagerLogTest, EntriesFromManyThreadsStayWholeLines) {
    testsupport::TempHome home;
    constexpr int threads = 8;
    constexpr int entries = 200;
    {
        // The inner block matters: a jthread joins when it is destroyed, so all writers have
        // finished at the closing brace, before the log is read.
        std::vector<std::jthread> writers;
        // The thread number is captured by value, because the loop changes t while earlier threads
        // are still running.
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                for (int e = 0; e < entries; ++e)
                    ai::FileManagerLog::shared().log(
                        "copy", fs::path("/quelle/" + std::to_string(t) + "/" + std::to_string(e) + " Rechnung.pdf"),
                        fs::path("/ziel/" + std::string(300, 'x')));
            });
    }
    const auto lines = fileManagerLogLines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * entries));
    // Matches a complete entry from stamp to the last of the 300 x, so a line that was cut or
    // mixed with another fails. The two groups are the thread and entry numbers.
    const std::regex whole(R"(\[[^\]]+\] copy /quelle/(\d+)/(\d+) Rechnung\.pdf /ziel/x{300})");
    // The line count alone would miss one entry written twice while another was lost; 8 times 200
    // distinct pairs, 1600 in all, rule that out.
    std::set<std::string> seen;
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        seen.insert(match[1].str() + "/" + match[2].str());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * entries));
}
