// The trovix program itself, started as a subprocess on fresh XDG folders
// without a display.
#include "Platform/Paths.hpp"
#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The last label of the start-up. Once it has been read, the folders' first runs are over.
const std::string completed = "asyncInit done — asyncInitCompleted=true";

/// The label of a start-up line, or nothing for other lines.
std::optional<std::string> startupLabel(const std::string& line) {
    if (line.rfind("[Startup] ", 0) != 0) return std::nullopt;
    // 10 is the length of "[Startup] ", so the search for the end of the time begins behind the
    // prefix.
    const auto label = line.find("s ", 10);
    if (label == std::string::npos) return std::nullopt;
    return line.substr(label + 2);
}

// Runs the program as a child process and gathers its start-up labels. waitFor() and quitWith()
// add to the same list in the order of the output, so after both it covers the run from launch to
// exit.
class Program {
public:
    explicit Program(std::vector<std::string> arguments = {})
        : child(
              [&] {
                  // The child takes the whole command line, so the program's path goes in front of
                  // the test's own arguments.
                  arguments.insert(arguments.begin(), TROVIX_PROGRAM);
                  return arguments;
              }(),
              {{"QT_QPA_PLATFORM", "offscreen"},
               {"OMP_THREAD_LIMIT", "1"},
               // The update service of the direct edition is asked at launch: through a
               // proxy that refuses at once, so no test reaches a remote service.
               {"https_proxy", "http://127.0.0.1:9"},
               {"HTTPS_PROXY", "http://127.0.0.1:9"},
               {"no_proxy", "127.0.0.1,localhost"}}) {}

    /// Reads start-up lines until `label` came; false when the output ended or stalled first.
    bool waitFor(const std::string& label) {
        // The 60 seconds apply to each line, not to the whole wait. Labels passed on the way are
        // kept, and so is the awaited one, because it is stored before it is compared.
        while (auto line = child.readLine(60s)) {
            if (auto seen = startupLabel(*line)) labels.push_back(*seen);
            if (startupLabel(*line) == label) return true;
        }
        return false;
    }

    /// Sends `signalNumber` and collects the rest of the output; the exit status.
    std::optional<int> quitWith(int signalNumber) {
        // The rest of the output is collected after the wait, so it includes what the program
        // printed while shutting down. An empty status doesn't equal 0, so a test that expects 0
        // fails on it.
        child.sendSignal(signalNumber);
        const auto status = child.wait(30s);
        for (const auto& line : child.readToEnd(30s))
            if (auto seen = startupLabel(line)) labels.push_back(*seen);
        return status;
    }

    testsupport::ChildProcess child;
    std::vector<std::string> labels;
};

// A file that can't be opened gives an empty text, so a search in it finds nothing and the
// expectation fails instead of the helper.
std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// "ok", or SQLite's report of what is damaged in `database`.
std::string integrity(const fs::path& database) {
    sqlite3* db = nullptr;
    // Stays the answer when preparing or running the check fails too, so a result other than "ok"
    // covers those cases as well.
    std::string result = "cannot open";
    // Read-only, so that the check doesn't create a database that is missing.
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The report was copied into a string before this, because finalizing frees the text of
        // the column. Finalizing a null statement does nothing.
        sqlite3_finalize(statement);
    }
    // Closed even if opening failed, since SQLite usually hands out a handle in that case too.
    sqlite3_close(db);
    return result;
}

bool contains(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

} // namespace

TEST(ProgramTest, StartsTheRegisteredFoldersAndQuitsCleanlyOnATerminationSignal) {
    // Each signal gets its own home and its own process, so the second round starts without the
    // first one's index or log.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        testsupport::TempHome home;
        const fs::path folder = home.scratch() / "Dokumente";
        fs::create_directories(folder);
        std::ofstream(folder / "brief.txt") << "Sehr geehrte Damen und Herren, anbei die Rechnung.";
        ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));

        Program program;
        ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
        // Status 0 shows that the program handled the signal and ended by itself; a process killed
        // by it would not exit normally.
        EXPECT_EQ(program.quitWith(signalNumber), 0) << program.child.errorOutput();

        // Only these labels are compared. The program prints others in between, such as the one
        // for the window, and they are filtered out; order and repetitions among these still
        // count.
        const std::vector<std::string> startup = {"asyncInit Task entry (1 folders)", "initialRun[0] start: Dokumente",
                                                  "initialRun[0] done: Dokumente",    "all initialRuns done",
                                                  "retryAllFailedCloudItems done",    completed};
        std::vector<std::string> seen;
        for (const auto& label : program.labels)
            if (std::find(startup.begin(), startup.end(), label) != startup.end()) seen.push_back(label);
        EXPECT_EQ(seen, startup);
        EXPECT_TRUE(contains(program.labels, "mainWindow.makeKeyAndOrderFront"));
        // The shut-down ran to its end, the log reached its file, and the
        // folder's index, written while the signal came, is whole.
        EXPECT_NE(fileText(platform::paths::documentsDir() / "app_debug.log").find("[Quit] pendingWorkSnapshot=false"),
                  std::string::npos);
        int databases = 0;
        for (const auto& entry : fs::recursive_directory_iterator(platform::paths::dataRoot())) {
            if (entry.path().extension() != ".sqlite") continue;
            ++databases;
            EXPECT_EQ(integrity(entry.path()), "ok") << entry.path();
        }
        // Without this the loop would pass even if no index had been written.
        EXPECT_GT(databases, 0);
    }
}

TEST(ProgramTest, ResetContainerMovesTheDataToTheTrashBeforeStartUpGoesOn) {
    struct Case {
        const char* argument;
        bool resets;
    };
    // Only the bare argument resets. The form with "=1" must leave the data alone and start as
    // usual.
    for (const auto& c : {Case{"--reset-container", true}, Case{"--reset-container=1", false}}) {
        SCOPED_TRACE(c.argument);
        testsupport::TempHome home;
        const fs::path folder = home.scratch() / "Belege";
        fs::create_directories(folder);
        // Serves as a second sign of the reset: the registration goes to the trash with the data
        // folder, so the start-up finds 0 folders instead of 1.
        ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder)); // lives in the data folder
        const fs::path folders[] = {platform::paths::applicationSupportDir(), platform::paths::documentsDir(),
                                    platform::paths::cachesDir(), platform::paths::configDir()};
        // Each marker holds the path of its own folder, which later tells whether the right
        // contents lie under a trash entry.
        for (const auto& f : folders) {
            fs::create_directories(f);
            std::ofstream(f / "marker") << f.string();
        }

        Program program({c.argument});
        ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
        EXPECT_EQ(program.quitWith(SIGTERM), 0);

        EXPECT_TRUE(contains(program.labels,
                             c.resets ? "asyncInit Task entry (0 folders)" : "asyncInit Task entry (1 folders)"));
        const fs::path trash = platform::paths::trashDir();
        for (const auto& f : folders) {
            EXPECT_EQ(fs::exists(f / "marker"), !c.resets) << f;
            if (!c.resets) continue;
            // Each folder is in the trash with its contents and where it came from.
            bool found = false;
            // The trash keeps two parts for each entry: a description under "info" and the data
            // under "files", matched by name.
            for (const auto& info : fs::directory_iterator(trash / "info")) {
                const std::string text = fileText(info.path());
                // The line break is part of the search, so a folder whose path merely begins with
                // this one isn't taken for it.
                if (text.find("Path=" + f.string() + "\n") == std::string::npos) continue;
                found = true;
                // Drops just the last extension: "cache.2.trashinfo" leads to "files/cache.2".
                const auto name = info.path().stem();
                EXPECT_EQ(fileText(trash / "files" / name / "marker"), f.string());
            }
            EXPECT_TRUE(found) << f;
        }
    }
}

TEST(ProgramTest, ASecondStartHandsItsLinkToTheRunningOneAndEnds) {
    testsupport::TempHome home;
    Program running;
    // The first program must be up before the second is started, so that there is a running one to
    // take the link.
    ASSERT_TRUE(running.waitFor(completed)) << running.child.errorOutput();

    Program second({"trovix://settings/search"});
    // No signal is sent to the second program: it has to end by itself, with status 0, within the
    // 30 seconds.
    EXPECT_EQ(second.child.wait(30s), 0) << second.child.errorOutput();
    EXPECT_TRUE(second.labels.empty());
    EXPECT_FALSE(contains(second.child.readToEnd(30s), "[Startup]"));

    EXPECT_EQ(running.quitWith(SIGTERM), 0);
    // Read after the first program has ended. The count of 1 is the link alone, without the
    // program's path.
    EXPECT_NE(fileText(platform::paths::documentsDir() / "app_debug.log")
                  .find("[Instance] a later start handed over 1 arguments"),
              std::string::npos);
}
