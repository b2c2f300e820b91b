// The trovix program itself, started as a subprocess on fresh XDG folders
// without a display.
#include "OrvEndpoints/OrvEndpoints.hpp"
#include "OrvFeedbackKit/FeedbackHistory.hpp"
#include "OrvUpdateKit/Edition.hpp"
#include "Platform/Paths.hpp"
#include "Platform/SecretStore.hpp"
#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/CrashingProcess.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ForkedChild.hpp"
#include "TestSupport/LanPhone.hpp"
#include "TestSupport/LoggedApiPort.hpp"
#include "TestSupport/NotAStoreFile.hpp"
#include "TestSupport/RawHttpClient.hpp"
#include "TestSupport/SourceTree.hpp"
#include "TestSupport/StandInSupportService.hpp"
#include "TestSupport/StandInSyncServer.hpp"
#include "TestSupport/StandInSystemLogger.hpp"
#include "TestSupport/StandInUpdateService.hpp"
#include "TestSupport/StoredApiToken.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mobile/LanTransferProtocol.hpp"
#include "Trovix/mobile/MobileClientConnectEncryptionBox.hpp"
#include "Trovix/mobile/MobileClientConnectManagerSearchableFolders.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string completed = "asyncInit done — asyncInitCompleted=true";

/// The label of a start-up line, or nothing for other lines.
std::optional<std::string> startupLabel(const std::string& line) {
    if (line.rfind("[Startup] ", 0) != 0) return std::nullopt;
    const auto label = line.find("s ", 10);
    if (label == std::string::npos) return std::nullopt;
    return line.substr(label + 2);
}

using Environment = std::map<std::string, std::optional<std::string>>;

/// The environment of a started program: offscreen, with `changes` on top.
Environment programEnvironment(const Environment& changes) {
    Environment environment{{"QT_QPA_PLATFORM", "offscreen"},
                            {"OMP_THREAD_LIMIT", "1"},
                            // The update service of the direct edition is asked at launch: through a
                            // proxy that refuses at once, so no test reaches a remote service.
                            {"https_proxy", "http://127.0.0.1:9"},
                            {"HTTPS_PROXY", "http://127.0.0.1:9"},
                            {"no_proxy", "127.0.0.1,localhost"}};
    for (const auto& [name, value] : changes) environment[name] = value;
    return environment;
}

/// How much address space a started program may take (RLIMIT_AS, as `ulimit -v` sets it).
struct AddressSpace {
    std::uint64_t bytes = 0; ///< 0: no limit
};

class Program {
public:
    explicit Program(std::vector<std::string> arguments = {}, const Environment& changes = {},
                     AddressSpace limit = {})
        : child(
              [&] {
                  arguments.insert(arguments.begin(), testsupport::trovixProgram().string());
                  // prlimit (util-linux) sets the limit and runs the program in its place.
                  if (limit.bytes > 0)
                      arguments.insert(arguments.begin(),
                                       {"/usr/bin/prlimit", "--as=" + std::to_string(limit.bytes), "--"});
                  return arguments;
              }(),
              programEnvironment(changes)) {}

    /// Reads start-up lines until `label` came; false when the output ended or stalled first.
    bool waitFor(const std::string& label) {
        while (auto line = child.readLine(60s)) {
            if (auto seen = startupLabel(*line)) labels.push_back(*seen);
            if (startupLabel(*line) == label) return true;
        }
        return false;
    }

    /// Waits until the program listens and its token is stored, and gives
    /// both; false after a generous deadline. The port is the one the program
    /// logs: another process may have taken the port of its settings first.
    bool waitForApi(std::uint16_t& port, std::string& token) const;

    /// Sends `signalNumber` and collects the rest of the output; the exit status.
    std::optional<int> quitWith(int signalNumber) {
        child.sendSignal(signalNumber);
        const auto status = child.wait(30s);
        for (const auto& line : child.readToEnd(30s))
            if (auto seen = startupLabel(line)) labels.push_back(*seen);
        return status;
    }

    testsupport::LoggedApiPort loggedPort; // marked before the child starts
    testsupport::ChildProcess child;
    std::vector<std::string> labels;
};

/// "ok", or SQLite's report of what is damaged in `database`.
std::string integrity(const fs::path& database) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

/// The files of the crash folder, sorted.
std::vector<std::string> crashFolderFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::vector<std::string>& labels, const std::string& label) {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

/// Checks `condition` until it holds; false after a generous deadline.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms); // a poll of another process's state, not a wait for a timer
    }
    return true;
}

bool Program::waitForApi(std::uint16_t& port, std::string& token) const {
    return eventually(
        [&] { return !(token = testsupport::storedApiToken()).empty() && (port = loggedPort.current()) != 0; });
}

/// GET `target` on 127.0.0.1:`port` with the bearer token.
testsupport::RawHttpResponse get(std::uint16_t port, const std::string& target, const std::string& token) {
    return testsupport::rawHttpExchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                  "\r\nAuthorization: Bearer " + token + "\r\n\r\n");
}

/// POST `body` (JSON) to `target` on 127.0.0.1:`port` with the bearer token.
testsupport::RawHttpResponse post(std::uint16_t port, const std::string& target, const std::string& token,
                                  const std::string& body) {
    return testsupport::rawHttpExchange(port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                  std::to_string(port) + "\r\nAuthorization: Bearer " + token +
                                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                  std::to_string(body.size()) + "\r\n\r\n" + body);
}

/// A folder below the scratch folder, granted, holding one text file.
fs::path grantedFolder(const testsupport::TempHome& home, const std::string& name, const std::string& fileName,
                       const std::string& text) {
    const fs::path folder = home.scratch() / name;
    fs::create_directories(folder);
    std::ofstream(folder / fileName) << text;
    if (!trovix::SecurityBookmarks().saveBookmark(folder)) throw std::runtime_error("no bookmark for " + name);
    return folder;
}

/// The answer of a search for `word` over all folders: its total count, or -1 when it failed.
std::int64_t hitsOf(std::uint16_t port, const std::string& token, const std::string& word) {
    const auto response = post(port, "/api/v1/search", token, nlohmann::json{{"query", word}}.dump());
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    return response.status == 200 && answer.is_object() ? answer.value("total_count", std::int64_t{-1}) : -1;
}

/// The by_state counts of /api/v1/processing/stats; empty when it failed.
nlohmann::json processingStates(std::uint16_t port, const std::string& token) {
    const auto response = get(port, "/api/v1/processing/stats", token);
    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
    return response.status == 200 && answer.is_object() ? answer["by_state"] : nlohmann::json();
}

/// Makes everything below `folder` read-only (files 0444, folders 0555), or
/// writable again for its owner.
void setReadOnly(const fs::path& folder, bool readOnly) {
    const auto mode = [&](const fs::directory_entry& entry) {
        const bool directory = entry.is_directory() && !entry.is_symlink();
        if (readOnly) return directory ? fs::perms(0555) : fs::perms(0444);
        return directory ? fs::perms(0755) : fs::perms(0644);
    };
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.push_back(entry);
    entries.emplace_back(folder);
    // Files first, folders last: a folder made read-only still lists what is in it.
    if (!readOnly) std::reverse(entries.begin(), entries.end());
    for (const auto& entry : entries)
        if (!entry.is_symlink()) fs::permissions(entry.path(), mode(entry));
}

/// Settings that enable the API server on a port that is free now (loopback
/// only), with `more`. Program::waitForApi() tells where it listens.
void enableApiServer(const nlohmann::json& more = nlohmann::json::object()) {
    fs::create_directories(platform::paths::configDir());
    nlohmann::json settings = {{trovix::SettingsKeys::apiServerEnabledKey, true},
                               {trovix::SettingsKeys::apiServerPortKey, testsupport::freeLoopbackPort()},
                               {trovix::SettingsKeys::apiServerAllowLanKey, false}};
    settings.update(more);
    std::ofstream(platform::paths::settingsFile()) << settings.dump();
}

} // namespace

TEST(ProgramTest, StartsTheRegisteredFoldersAndQuitsCleanlyOnATerminationSignal) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        testsupport::TempHome home;
        grantedFolder(home, "Dokumente", "brief.txt", "Sehr geehrte Damen und Herren, anbei die Rechnung.");

        Program program;
        ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
        EXPECT_EQ(program.quitWith(signalNumber), 0) << program.child.errorOutput();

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
        EXPECT_NE(testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log").find("[Quit] pendingWorkSnapshot=false"),
                  std::string::npos);
        int databases = 0;
        for (const auto& entry : fs::recursive_directory_iterator(platform::paths::dataRoot())) {
            if (entry.path().extension() != ".sqlite") continue;
            ++databases;
            EXPECT_EQ(integrity(entry.path()), "ok") << entry.path();
        }
        EXPECT_GT(databases, 0);
    }
}

TEST(ProgramTest, UnderAnAddressSpaceLimitItStartsIndexesATextAPdfAndAScanAndQuits) {
    // As `ulimit -v`: at 2 GiB a start failed when every thread of every pool
    // started at once and each kept a malloc arena of its own; at 1 GiB the
    // arenas reserved most of it, a thread refused in the window's or a
    // timer's work, or memory refused to a timer, ended the program.
    for (const std::uint64_t limit : {2ull << 30, 1ull << 30}) {
        SCOPED_TRACE(limit >> 20);
        testsupport::TempHome home;
        const fs::path folder = home.scratch() / "Belege";
        fs::create_directories(folder);
        std::ofstream(folder / "brief.txt") << "Sehr geehrte Damen und Herren, dies ist eine Zahlungserinnerung.";
        testsupport::writeTextPdf(folder / "vertrag.pdf", {"Vertrag ueber die Mietkaution"});
        testsupport::writeScannedPdf(folder / "scan.pdf", {"Steuerbescheid 2023"},
                                     {.width = 595, .height = 300, .fontSize = 36});
        ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
        enableApiServer();

        Program program({}, {}, AddressSpace{limit});
        std::uint16_t port = 0;
        std::string token;
        ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
        for (const char* word : {"Zahlungserinnerung", "Mietkaution", "Steuerbescheid"})
            EXPECT_TRUE(eventually([&] { return hitsOf(port, token, word) == 1; })) << word;
        // A document is found once its text is written, a moment before its state.
        nlohmann::json states;
        EXPECT_TRUE(eventually([&] { return (states = processingStates(port, token)) == nlohmann::json{{"completed", 3}}; }))
            << states;
        EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
        EXPECT_EQ(program.child.errorOutput().find("terminate called"), std::string::npos) << program.child.errorOutput();
    }
}

/// Starts the program on the granted folders with its API, waits until a
/// search for `word` finds `hits` documents, and quits it.
void indexAndQuit(const std::string& word, std::int64_t hits) {
    Program first;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(first.waitForApi(port, token)) << first.child.errorOutput();
    ASSERT_TRUE(eventually([&] { return hitsOf(port, token, word) == hits; }));
    ASSERT_EQ(first.quitWith(SIGTERM), 0) << first.child.errorOutput();
}

/// Makes the data folder read-only, starts the program without root's powers
/// with its API, runs `body` with it, its port and its token once it
/// listens, and makes the folder writable again.
void onReadOnlyDataFolder(const std::function<void(Program&, std::uint16_t, const std::string&)>& body) {
    const fs::path dataFolder = platform::paths::applicationSupportDir();
    setReadOnly(dataFolder, true);
    testsupport::runUnprivileged([&] {
        Program again;
        std::uint16_t port = 0;
        std::string token;
        ASSERT_TRUE(again.waitForApi(port, token)) << again.child.errorOutput();
        body(again, port, token);
    });
    setReadOnly(dataFolder, false);
}

TEST(ProgramTest, ADataFolderThatCantBeWrittenIsSearchedAsItStandsAndKeepsItsStates) {
    testsupport::TempHome home;
    grantedFolder(home, "Belege", "angebot.txt", "Kostenvoranschlag der Werkstatt");
    enableApiServer();
    ASSERT_NO_FATAL_FAILURE(indexAndQuit("Kostenvoranschlag", 1));
    // A clean quit leaves the stores without write-ahead logs; now nothing in
    // the data folder can be written, as on a read-only mount.
    onReadOnlyDataFolder([&](Program& again, std::uint16_t port, const std::string& token) {
        EXPECT_TRUE(eventually([&] { return hitsOf(port, token, "Kostenvoranschlag") == 1; }))
            << "0 results from a store that can be read";
        EXPECT_EQ(processingStates(port, token), (nlohmann::json{{"completed", 1}})) << "the stored state is kept";
        EXPECT_EQ(again.quitWith(SIGTERM), 0) << again.child.errorOutput();
    });
}

/// The file names of the documents a full-text shard holds.
std::vector<std::string> documentsOfShard(const fs::path& shard) {
    std::vector<std::string> names;
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(shard.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT fileName FROM ftsRowKeys", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return names;
}

/// Leaves `shard` with a write-ahead log that holds a transaction and no
/// index (-shm) beside it: the files of a process killed with its log
/// written, copied without the index.
void leaveLogWithoutIndex(const fs::path& shard) {
    const fs::path log = shard.string() + "-wal";
    const fs::path aside = shard.string() + ".aside";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(shard.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0; CREATE TABLE pending(x); INSERT INTO pending VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    fs::copy_file(shard, aside);
    fs::copy_file(log, aside.string() + "-wal");
    sqlite3_close(db); // writes the log back and removes it with its index
    fs::rename(aside, shard);
    fs::rename(aside.string() + "-wal", log);
    ASSERT_GT(fs::file_size(log), 0u);
    ASSERT_FALSE(fs::exists(shard.string() + "-shm"));
}

TEST(ProgramTest, AShardThatCantBeReadInADataFolderThatCantBeWrittenMakesItsSearchesIncomplete) {
    testsupport::TempHome home;
    const std::vector<std::string> words = {"Ahornblatt", "Birkenrinde", "Eichenholz", "Fichtennadel",
                                            "Kastanie",   "Lindenbluete", "Pappelsamen", "Ulmenzweig"};
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    // Found by their words, not by their names.
    const auto fileName = [](std::size_t i) { return "angebot" + std::to_string(i) + ".txt"; };
    for (std::size_t i = 0; i < words.size(); ++i) std::ofstream(folder / fileName(i)) << "Kostenvoranschlag " << words[i];
    ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
    enableApiServer();
    ASSERT_NO_FATAL_FAILURE(indexAndQuit("Kostenvoranschlag", std::ssize(words)));
    // One full-text shard that holds some of the documents, not all.
    fs::path shard;
    std::vector<std::string> unreadable;
    for (const auto& entry : fs::recursive_directory_iterator(platform::paths::dataRoot())) {
        if (entry.path().parent_path().filename() != "balanced_db_fts_v9" || entry.path().extension() != ".sqlite")
            continue;
        const auto names = documentsOfShard(entry.path());
        if (names.empty() || names.size() == words.size()) continue;
        shard = entry.path();
        unreadable = names;
        break;
    }
    ASSERT_FALSE(shard.empty());
    leaveLogWithoutIndex(shard);
    std::string lost, kept;
    for (std::size_t i = 0; i < words.size(); ++i)
        (std::find(unreadable.begin(), unreadable.end(), fileName(i)) != unreadable.end() ? lost : kept) = words[i];
    ASSERT_FALSE(lost.empty());
    ASSERT_FALSE(kept.empty());

    onReadOnlyDataFolder([&](Program& again, std::uint16_t port, const std::string& token) {
        const auto search = [&](const std::string& word) {
            return post(port, "/api/v1/search", token, nlohmann::json{{"query", word}}.dump());
        };
        nlohmann::json answer;
        EXPECT_TRUE(eventually([&] {
            answer = nlohmann::json::parse(search("Kostenvoranschlag").body, nullptr, false);
            return answer.is_object() && answer.value("total_count", 0) == std::ssize(words) - std::ssize(unreadable);
        })) << answer;
        EXPECT_EQ(answer.value("incomplete", false), true) << "the hits of the shard that can't be read are missing";
        const auto found = search(kept);
        EXPECT_EQ(found.status, 200);
        EXPECT_EQ(nlohmann::json::parse(found.body, nullptr, false).value("incomplete", false), true) << found.body;
        // Nothing found, and the cause is known: not an empty success.
        const auto missing = search(lost);
        EXPECT_EQ(missing.status, 503) << missing.body;
        EXPECT_FALSE(missing.header("retry-after").empty());
        // The window says so too, and doesn't claim that search works as before.
        std::string alerts;
        EXPECT_TRUE(eventually([&] {
            alerts = get(port, "/api/v1/alerts", token).body;
            return alerts.find("searches are incomplete") != std::string::npos;
        })) << alerts;
        EXPECT_EQ(alerts.find("Search works as before"), std::string::npos) << alerts;
        EXPECT_EQ(again.quitWith(SIGTERM), 0) << again.child.errorOutput();
    });
}

/// `text` with every byte but letters, digits and "/-_." percent-encoded.
std::string queryEncoded(const std::string& text) {
    std::string encoded;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            encoded += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

/// Stats that stay the same for a second of polls: the program has stopped
/// changing them for now.
nlohmann::json settledStates(std::uint16_t port, const std::string& token) {
    nlohmann::json last = processingStates(port, token);
    for (auto same = std::chrono::steady_clock::now();;) {
        std::this_thread::sleep_for(50ms); // a poll of another process's state
        const auto now = processingStates(port, token);
        if (now != last) {
            last = now;
            same = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - same > 1s) {
            return last;
        }
    }
}

TEST(ProgramTest, AfterAStartOnAFullDataDiskEveryCompletedDocumentIsFound) {
    // The folder's index on a small disk of its own (a tmpfs in a mount
    // namespace of a child of this test), filled while the folder is indexed;
    // the program quits and starts again on the full disk; then every
    // document it counts complete must be found by the word only it holds.
    // A few rounds, as the disk fills at another point each time. (Stores
    // that could not make their log index on the full disk were not read,
    // and searches answered without their documents.) The rest of the data
    // folder stays on the test's disk, whose room the program's check of free
    // space before processing sees. The system logger takes no line, as one
    // that falls behind on a loaded machine: the program logs a line for
    // each document whose write fails, and its quits waited for them.
    constexpr int rounds = 3;
    constexpr int documents = 300;
    const auto wordOf = [](int n) {
        std::string word = "zq";
        for (int i = 0; i < 3; ++i, n /= 26) word += static_cast<char>('a' + n % 26);
        return word;
    };
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        testsupport::TempHome home;
        const fs::path folder = home.scratch() / "Notizen";
        fs::create_directories(folder);
        const fs::path indexFolder = trovix::rootFolderDataDirectoryUrl(folder);
        fs::create_directories(indexFolder);
        if (!testsupport::canMountPrivately(indexFolder))
            GTEST_SKIP() << "no mount namespace of its own for a small disk";
        ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
        for (int n = 0; n < documents; ++n)
            std::ofstream(folder / ("notiz-" + std::to_string(n) + ".txt"))
                << "Notiz " << n << " zum Termin mit dem Stichwort " << wordOf(n) << " und etwas Text dazu.";
        enableApiServer();
        testsupport::runInForkedChild(
            [&] {
                ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
                ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
                // The folder's claim on its storage folder moves onto the small disk with it.
                const std::string owner = testsupport::fileBytes(indexFolder / trovix::storageOwnerFileName);
                ASSERT_EQ(::mount("tmpfs", indexFolder.c_str(), "tmpfs", 0, "size=3m"), 0);
                testsupport::writeFileBytes(indexFolder / trovix::storageOwnerFileName, owner);
                const auto logger = testsupport::StandInSystemLogger::atDevLog(home.root() / "logger");
                const fs::path log = platform::paths::documentsDir() / "app_debug.log";
                std::uint16_t port = 0;
                std::string token;
                {
                    Program first;
                    ASSERT_TRUE(first.waitForApi(port, token)) << first.child.errorOutput();
                    ASSERT_TRUE(eventually([&] {
                        return testsupport::fileBytes(log).find("can't be written") != std::string::npos;
                    })) << "the disk never filled";
                    settledStates(port, token);
                    ASSERT_EQ(first.quitWith(SIGTERM), 0) << first.child.errorOutput();
                }
                // The quit gave back the room of the logs: the disk is filled
                // again before the next start.
                {
                    std::ofstream filler(indexFolder / "filler", std::ios::binary);
                    const std::string block(4096, 'x');
                    while (filler.write(block.data(), block.size())) filler.flush();
                }
                struct statvfs disk {};
                ASSERT_EQ(::statvfs(indexFolder.c_str(), &disk), 0);
                ASSERT_LT(disk.f_bavail * disk.f_frsize, 8u * 1024) << "the disk is full";

                Program again;
                ASSERT_TRUE(again.waitForApi(port, token)) << again.child.errorOutput();
                const auto states = settledStates(port, token);
                // A store whose log index the full disk left short can't be
                // read until there is room: an answer then says it is not
                // whole (503, or "incomplete"). An answer given as whole holds
                // every complete document its word is in.
                int complete = 0, missing = 0;
                for (int n = 0; n < documents; ++n) {
                    const auto path = folder / ("notiz-" + std::to_string(n) + ".txt");
                    const auto found = get(port, "/api/v1/documents/by-path?path=" + queryEncoded(path.string()), token);
                    const auto document = nlohmann::json::parse(found.body, nullptr, false);
                    if (found.status != 200 || document.value("processing_state", "") != "complete") continue;
                    ++complete;
                    const auto response =
                        post(port, "/api/v1/search", token, nlohmann::json{{"query", wordOf(n)}}.dump());
                    const auto answer = nlohmann::json::parse(response.body, nullptr, false);
                    if (response.status == 503 || (answer.is_object() && answer.value("incomplete", false))) continue;
                    if (response.status != 200 || !answer.is_object() || answer.value("total_count", -1) != 1) {
                        ++missing;
                        ADD_FAILURE() << "complete but not found: " << path.filename() << " (" << wordOf(n) << ") "
                                      << response.status << " " << response.body.substr(0, 200);
                    }
                }
                EXPECT_GT(complete, 0) << states;
                EXPECT_EQ(missing, 0) << complete << " complete; " << states;
                EXPECT_EQ(again.quitWith(SIGTERM), 0) << again.child.errorOutput();
            },
            "the run on a small data disk");
    }
}

TEST(ProgramTest, BesideASystemLoggerThatTakesNoLineTheProgramIndexesAndQuits) {
    // Every line went to the system logger's socket and waited while its
    // queue was full, on whichever thread logged: behind a logger that fell
    // behind (a loaded machine) a quit on a full data disk waited for the
    // threads that log a line for each document whose write failed, and did
    // not end within 30 s of its signal; beside one that takes nothing the
    // program did not get through its start.
    testsupport::TempHome home;
    if (!testsupport::canMountPrivately(home.scratch())) GTEST_SKIP() << "no mount namespace of its own for /dev";
    grantedFolder(home, "Notizen", "termin.txt", "Termin beim Zahnarzt wegen der Wurzelbehandlung");
    enableApiServer();
    testsupport::runInForkedChild(
        [&] {
            ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
            ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
            const auto logger = testsupport::StandInSystemLogger::atDevLog(home.root() / "logger");
            Program program;
            std::uint16_t port = 0;
            std::string token;
            ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
            EXPECT_TRUE(eventually([&] { return hitsOf(port, token, "Wurzelbehandlung") == 1; }));
            EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
            EXPECT_FALSE(logger->take().empty()) << "the logger got lines until its queue was full";
            EXPECT_NE(testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log")
                          .find("[Quit] pendingWorkSnapshot=false"),
                      std::string::npos)
                << "the log file has every line";
        },
        "the run beside a stalled system logger");
}

TEST(ProgramTest, FromItsFirstAnswerAfterAStartNoAnswerSaysThereIsNothingToSearch) {
    // Twenty folders of notes, each folder with a word of its own (enough
    // notes that loading them takes the start a moment): after a start,
    // from the first answer on, a search of the application's folders and
    // the folder list answer "not yet" (503 with Retry-After) or the right
    // answer, never "no folders", an empty list or a whole answer without
    // the note (they said so for a second while the folders registered).
    testsupport::TempHome home;
    constexpr int folderCount = 20;
    const auto wordOf = [](int folder) { return "zqordner" + std::string(1, static_cast<char>('a' + folder)); };
    for (int f = 0; f < folderCount; ++f) {
        const auto folder =
            grantedFolder(home, "Ordner" + std::to_string(f), "notiz.txt", "Notiz mit dem Stichwort " + wordOf(f));
        for (int n = 0; n < 150; ++n) std::ofstream(folder / ("termin" + std::to_string(n) + ".txt")) << "Termin " << n;
    }
    enableApiServer();
    const std::string lastWord = wordOf(folderCount - 1);
    {
        Program first;
        std::uint16_t port = 0;
        std::string token;
        ASSERT_TRUE(first.waitForApi(port, token)) << first.child.errorOutput();
        ASSERT_TRUE(eventually([&] { return hitsOf(port, token, lastWord) == 1; }));
        ASSERT_EQ(first.quitWith(SIGTERM), 0) << first.child.errorOutput();
    }
    Program again;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(again.waitForApi(port, token)) << again.child.errorOutput();
    std::map<std::string, int> answers;
    bool found = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        testsupport::RawHttpResponse search, list;
        try {
            search = post(port, "/api/v1/search", token, nlohmann::json{{"query", lastWord}}.dump());
            list = get(port, "/api/v1/folders", token);
        } catch (const std::runtime_error&) {
            continue; // not listening yet
        }
        if (search.status == 503) {
            EXPECT_EQ(search.header("retry-after"), "1");
        }
        const auto hits = nlohmann::json::parse(search.body, nullptr, false);
        const auto listed = nlohmann::json::parse(list.body, nullptr, false);
        found = search.status == 200 && hits.is_object() && hits.value("total_count", 0) == 1;
        const bool incomplete = search.status == 200 && hits.is_object() && hits.value("incomplete", false);
        ++answers["search " + std::to_string(search.status) + (found ? " found" : incomplete ? " incomplete" : "")];
        ++answers["folders " + std::to_string(list.status) +
                  (list.status == 200 && listed.is_object() ? " " + std::to_string(listed["folders"].size()) : "")];
    }
    EXPECT_TRUE(found);
    for (const auto& [answer, count] : answers) {
        const bool allowed = answer == "search 503" || answer == "search 200 found" ||
                             answer == "search 200 incomplete" || answer == "folders 503" ||
                             answer == "folders 200 " + std::to_string(folderCount);
        EXPECT_TRUE(allowed) << answer << " x" << count;
    }
    EXPECT_EQ(again.quitWith(SIGTERM), 0) << again.child.errorOutput();
}

TEST(ProgramTest, TheFeedbackKitFetchesNewRepliesToTheStoredTicketsFromTheSupportService) {
    testsupport::TempHome home;
    testsupport::StandInSupportService support;
    support.putTicket({.id = 42, .accessToken = "ticket-token-42"});
    support.addAgentMessage(42, "Die Rechnung ist unterwegs.", "2026-12-17T08:00:00Z");
    fs::create_directories(platform::paths::configDir());
    std::ofstream(platform::paths::settingsFile())
        << nlohmann::json{{orv::OrvEndpoints::feedbackBaseUrlKey, support.baseUrl()},
                          {orv::OrvEndpoints::supportBaseUrlKey, support.baseUrl()}}
               .dump();
    {
        orv::FeedbackHistory history(orv::FeedbackHistory::defaultFile(),
                                     std::make_shared<orv::SecretFeedbackTokenStore>("trovix"));
        history.recordSent({ula::Uuid::random(), orv::FeedbackCategory::billing, "Wo ist die Rechnung?", std::nullopt,
                            {"trovix", "Trovix", "1.0", "1", "linux", "Debian", "direct", "de"}},
                           42, "ticket-token-42");
    }

    Program program;
    ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
    // The launch check comes 10 s after launch.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (support.requests("GET", "/tickets/42/messages").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();

    const auto updates = support.requests("POST", "/tickets/updates");
    ASSERT_FALSE(updates.empty());
    EXPECT_EQ(nlohmann::json::parse(updates[0].body),
              (nlohmann::json{{"tickets", {{{"id", 42}, {"access_token", "ticket-token-42"}}}}}));
    EXPECT_EQ(updates[0].header("x-orv-client").rfind("trovix-linux/", 0), 0u);
    const std::string stored = testsupport::fileBytes(orv::FeedbackHistory::defaultFile());
    EXPECT_NE(stored.find("Die Rechnung ist unterwegs."), std::string::npos) << "the reply was fetched and kept";
    EXPECT_EQ(stored.find("ticket-token-42"), std::string::npos) << "the token stays in the secret store";
    EXPECT_NE(testsupport::fileBytes(platform::paths::secretsFile()).find("ticket-token-42"), std::string::npos);
}

TEST(ProgramTest, ResetContainerMovesTheDataToTheTrashBeforeStartUpGoesOn) {
    struct Case {
        const char* argument;
        bool resets;
    };
    for (const auto& c : {Case{"--reset-container", true}, Case{"--reset-container=1", false}}) {
        SCOPED_TRACE(c.argument);
        testsupport::TempHome home;
        const fs::path folder = home.scratch() / "Belege";
        fs::create_directories(folder);
        ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder)); // lives in the data folder
        const fs::path folders[] = {platform::paths::applicationSupportDir(), platform::paths::documentsDir(),
                                    platform::paths::cachesDir(), platform::paths::configDir()};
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
            for (const auto& info : fs::directory_iterator(trash / "info")) {
                const std::string text = testsupport::fileBytes(info.path());
                if (text.find("Path=" + f.string() + "\n") == std::string::npos) continue;
                found = true;
                const auto name = info.path().stem();
                EXPECT_EQ(testsupport::fileBytes(trash / "files" / name / "marker"), f.string());
            }
            EXPECT_TRUE(found) << f;
        }
    }
}

// With every name the trash could give the folders taken, nothing is reset,
// and the log says which folder stayed and why.
TEST(ProgramTest, AResetThatCannotMoveAFolderSaysWhichAndWhy) {
    testsupport::TempHome home;
    const fs::path folders[] = {platform::paths::applicationSupportDir(), platform::paths::documentsDir(),
                                platform::paths::cachesDir(), platform::paths::configDir()};
    for (const auto& f : folders) {
        fs::create_directories(f);
        std::ofstream(f / "marker") << f.string();
    }
    const fs::path info = platform::paths::trashDir() / "info";
    fs::create_directories(info);
    fs::create_directories(platform::paths::trashDir() / "files");
    for (unsigned n = 1; n <= 10'000; ++n) // "trovix", "trovix.2", … "trovix.10000": all four folders are "trovix"
        std::ofstream(info / ((n == 1 ? std::string("trovix") : "trovix." + std::to_string(n)) + ".trashinfo"));

    Program program({"--reset-container"});
    ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
    EXPECT_EQ(program.quitWith(SIGTERM), 0);
    const std::string log = testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    for (const auto& f : folders) {
        EXPECT_EQ(testsupport::fileBytes(f / "marker"), f.string());
        EXPECT_NE(log.find("[Shell] --reset-container cannot move " + f.string() +
                           " to the trash: no free name in the trash: File exists; Trovix starts with it as it is"),
                  std::string::npos)
            << f;
    }
}

TEST(ProgramTest, ASecondStartHandsItsLinkToTheRunningOneAndEnds) {
    testsupport::TempHome home;
    Program running;
    ASSERT_TRUE(running.waitFor(completed)) << running.child.errorOutput();

    Program second({"trovix://settings/search"});
    EXPECT_EQ(second.child.wait(30s), 0) << second.child.errorOutput();
    EXPECT_TRUE(second.labels.empty());
    EXPECT_FALSE(contains(second.child.readToEnd(30s), "[Startup]"));

    EXPECT_EQ(running.quitWith(SIGTERM), 0);
    EXPECT_NE(testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log")
                  .find("[Instance] a later start handed over 1 arguments"),
              std::string::npos);
}

// Started where no display is reachable, a later start still hands its link
// to the running Trovix, which opens the settings it names; the later start
// never records a crash (it installs no crash handler).
TEST(ProgramTest, ASecondStartWithoutADisplayHandsItsLinkOverAndRecordsNoCrash) {
    testsupport::TempHome home;
    testsupport::disableCoreFiles();
    enableApiServer();
    Program running;
    ASSERT_TRUE(running.waitFor(completed)) << running.child.errorOutput();
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(running.waitForApi(port, token));
    const fs::path crashFolder = platform::paths::applicationSupportDir() / TROVIX_BUNDLE_ID;
    const auto crashFiles = crashFolderFiles(crashFolder);
    EXPECT_NE(get(port, "/api/v1/ui/screenshot?window=settings", token).status, 200) << "no settings window yet";

    Program second({"trovix://settings/search"},
                   {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(second.child.wait(30s), 0) << second.child.errorOutput();
    EXPECT_EQ(crashFolderFiles(crashFolder), crashFiles) << "the later start left no crash files";
    EXPECT_TRUE(eventually([&] { return get(port, "/api/v1/ui/screenshot?window=settings", token).status == 200; }))
        << "the running Trovix opened its settings";

    EXPECT_EQ(running.quitWith(SIGTERM), 0);
    EXPECT_NE(testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log")
                  .find("[Instance] a later start handed over 1 arguments"),
              std::string::npos);
}

TEST(ProgramTest, ResetContainerIsRefusedWhileTrovixRuns) {
    testsupport::TempHome home;
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
    Program running;
    ASSERT_TRUE(running.waitFor(completed)) << running.child.errorOutput();

    Program reset({"--reset-container"});
    EXPECT_EQ(reset.child.wait(30s), 1);
    EXPECT_NE(reset.child.errorOutput().find("Quit Trovix first: --reset-container moves Trovix's data"),
              std::string::npos)
        << reset.child.errorOutput();
    EXPECT_TRUE(reset.labels.empty());

    // Nothing was reset, and the running Trovix was asked nothing.
    EXPECT_FALSE(fs::exists(platform::paths::trashDir() / "files"));
    EXPECT_EQ(trovix::SecurityBookmarks().allBookmarkedUrls().size(), 1u);
    EXPECT_EQ(running.quitWith(SIGTERM), 0);
    EXPECT_EQ(
        testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log").find("[Instance] a later start"),
        std::string::npos);
}

TEST(ProgramTest, DamagedSettingsAreLoggedAndEveryDamagedCopyIsKept) {
    testsupport::TempHome home;
    const auto settingsFile = platform::paths::settingsFile();
    fs::create_directories(settingsFile.parent_path());
    const std::string damaged[] = {R"({"apiServerEnabledKey": tru)", R"(["not", "an", "object"])"};
    for (const auto& bytes : damaged) {
        std::ofstream(settingsFile, std::ios::trunc) << bytes;
        Program program;
        ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
        EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    }
    const auto kept = testsupport::damagedCopies(settingsFile);
    ASSERT_EQ(kept.size(), 2u);
    const std::string log = testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(testsupport::fileBytes(kept[i]), damaged[i]);
        EXPECT_NE(
            log.find("[Shell] damaged file set aside: " + settingsFile.string() + ", kept as " + kept[i].string()),
            std::string::npos)
            << log;
    }
}

TEST(ProgramTest, WhatIsNoSettingsFileIsSetAsideOrToldAndTheProgramRunsOnTheDefaults) {
    const auto log = [] { return testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log"); };
    for (const auto& notAFile : testsupport::notAStoreFiles()) {
        SCOPED_TRACE(notAFile.what);
        testsupport::TempHome home;
        const auto settingsFile = platform::paths::settingsFile();
        notAFile.make(settingsFile);
        Program program;
        ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
        EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
        const auto kept = testsupport::damagedCopies(settingsFile);
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_TRUE(notAFile.isKeptAs(kept[0]));
        EXPECT_NE(log().find("[Shell] damaged file set aside: " + settingsFile.string() + ", kept as " +
                             kept[0].string()),
                  std::string::npos);
    }
    // Nothing can be read, set aside or written below a plain file in place of the settings folder.
    testsupport::TempHome home;
    testsupport::writeFileBytes(platform::paths::configDir(), "a file where the settings folder belongs");
    Program program;
    ASSERT_TRUE(program.waitFor(completed)) << program.child.errorOutput();
    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    EXPECT_NE(log().find("[Shell] the settings can't be read (cannot read " + platform::paths::settingsFile().string()),
              std::string::npos)
        << log();
}

TEST(ProgramTest, ADamagedSecretStoreIsKeptAndTheApiServerStartsWithANewToken) {
    testsupport::TempHome home;
    enableApiServer();
    const std::string damaged = R"({"software.velmar.trovix.apiserver.token": {"api": "0123)";
    std::ofstream(platform::paths::secretsFile()) << damaged;

    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    EXPECT_EQ(get(port, "/api/v1/status", token).status, 200);
    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();

    const auto kept = testsupport::damagedCopies(platform::paths::secretsFile());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testsupport::fileBytes(kept[0]), damaged);
    EXPECT_NE(testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log")
                  .find("[Shell] damaged file set aside: " + platform::paths::secretsFile().string() + ", kept as " +
                        kept[0].string()),
              std::string::npos);
}

TEST(ProgramTest, TheEnabledApiServerAnswersWithItsMcpEndpointAndStopsWithTheProgram) {
    testsupport::TempHome home;
    grantedFolder(home, "Belege", "quittung.txt", "Quittung über 42 Euro");
    testsupport::StandInUpdateService updates;
    updates.setLatest("trovix", {{"version", TROVIX_VERSION}, {"build", std::stoll(TROVIX_BUILD_NUMBER)}});
    enableApiServer({{orv::OrvEndpoints::updateServiceBaseUrlKey, updates.baseUrl()}});

    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(get(port, "/api/v1/status", "wrong").status, 401);

    // The status reports the registered folder once its document is catalogued.
    nlohmann::json status;
    ASSERT_TRUE(eventually([&] {
        const auto response = get(port, "/api/v1/status", token);
        status = nlohmann::json::parse(response.body, nullptr, false);
        return response.status == 200 && status["storage"]["total_documents"] == 1;
    })) << status;
    EXPECT_EQ(status["storage"]["total_folders"], 1);
    EXPECT_EQ(status["version"], TROVIX_VERSION);
    EXPECT_EQ(status["build_number"], TROVIX_BUILD_NUMBER);
    EXPECT_TRUE(status["processing"]["is_active"].is_boolean());

    const auto info = nlohmann::json::parse(get(port, "/api/v1/info", token).body);
    EXPECT_EQ(info["bundle_id"], TROVIX_BUNDLE_ID);
    EXPECT_EQ(info["port"], port);

    // The update check goes to the configured update service (direct edition only).
    const auto update = get(port, "/api/v1/updates/check", token);
    if (orv::editionOf(TROVIX_BUNDLE_ID) == orv::Edition::direct) {
        EXPECT_EQ(update.status, 200) << update.body;
        EXPECT_EQ(nlohmann::json::parse(update.body)["update_available"], false);
    } else {
        EXPECT_EQ(update.status, 403);
    }

    // The bridge finds the application through the info challenge and speaks MCP with it.
    {
        testsupport::ChildProcess bridge({testsupport::trovixMcpProgram().string()}, {{"TRVX_TOKEN", token},
                                                               {"TRVX_HOST", std::nullopt},
                                                               {"TRVX_PORT", std::to_string(port)},
                                                               {"TRVX_FALLBACK_PORTS", std::to_string(port)}});
        bridge.write(nlohmann::json{{"jsonrpc", "2.0"},
                                    {"id", 1},
                                    {"method", "initialize"},
                                    {"params",
                                     {{"protocolVersion", "2025-06-18"},
                                      {"capabilities", nlohmann::json::object()},
                                      {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}
                         .dump() +
                     "\n");
        const auto initialized = nlohmann::json::parse(bridge.readLine().value_or("null"));
        EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "Trovix") << bridge.errorOutput();
        bridge.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                     "\n"
                     R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                     "\n");
        auto listed = nlohmann::json::parse(bridge.readLine().value_or("null"));
        EXPECT_EQ(listed["result"]["tools"].size(), 90u) << bridge.errorOutput();
        EXPECT_EQ(listed["result"]["tools"][0]["name"], "search_documents") << "the program serves the tools";
        bridge.closeInput();
        EXPECT_EQ(bridge.wait(), 0) << bridge.errorOutput();
    }

    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    EXPECT_FALSE(testsupport::isListening(port));
    const std::string log = testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    const auto running = log.find("[api] Läuft auf 127.0.0.1:" + std::to_string(port));
    const auto stopped = log.find("[api] Server gestoppt");
    EXPECT_NE(running, std::string::npos) << log;
    EXPECT_NE(stopped, std::string::npos) << log;
    EXPECT_LT(running, stopped);
}

// The port of the settings was taken by another process before the program
// bound it (as another test's server may take a port found free a moment
// earlier): the program listens on one of its default ports, says which in
// its log and its info, and the test reaches it there, not the other process.
TEST(ProgramTest, WithTheApiPortOfTheSettingsTakenTheProgramListensWhereItsLogSays) {
    testsupport::TempHome home;
    testsupport::LoopbackListener taken;
    enableApiServer({{trovix::SettingsKeys::apiServerPortKey, taken.port()}});

    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    EXPECT_NE(port, taken.port());
    EXPECT_EQ(get(port, "/api/v1/status", "wrong").status, 401);
    EXPECT_EQ(get(port, "/api/v1/status", token).status, 200);
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/v1/info", token).body)["port"], port);
    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
}

TEST(ProgramTest, TheApiSearchAnswersWithTheMailsOfTheMailIndexBesideTheDocuments) {
    testsupport::TempHome home;
    const auto folder = grantedFolder(home, "Belege", "angebot.txt", "Kostenvoranschlag der Werkstatt");
    {
        // Mails the indexer wrote earlier; the mail source itself stays off.
        trovix::mail::MailFtsSqlite index;
        const auto at = [](std::int64_t seconds) { return platform::WallTime(std::chrono::seconds(seconds)); };
        ASSERT_EQ(index.upsertBatch({{"<a@example.de>", "Kostenvoranschlag Dach", "Bernd <bernd@example.de>",
                                      "imap://konto/INBOX", at(1700000000), at(1700000100),
                                      "Anbei der Kostenvoranschlag f\xC3\xBCr das Dach."},
                                     {"<b@example.de>", std::nullopt, "anna@example.de", std::nullopt, std::nullopt,
                                      at(1700100000), "Der zweite Kostenvoranschlag kommt morgen."},
                                     {"<c@example.de>", "Ohne Bezug", "anna@example.de", "imap://konto/INBOX",
                                      at(1700200000), at(1700200000), "Nichts davon."}}),
                  (std::vector<bool>{true, true, true}));
    }
    enableApiServer();

    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    // Mail only: the two mails that hold the word, newest received first,
    // with the mail index's excerpt and the mail's own fields. (The folder is
    // named: the window's own list of searched folders may not be there yet.)
    const nlohmann::json mailOnly = {
        {"query", "kostenvoranschlag"}, {"folders", {folder.string()}}, {"source_types", {"apple_mail"}}};
    auto response = post(port, "/api/v1/search", token, mailOnly.dump());
    ASSERT_EQ(response.status, 200) << response.body;
    auto answer = nlohmann::json::parse(response.body);
    EXPECT_EQ(answer["total_count"], 2);
    ASSERT_EQ(answer["results"].size(), 2u) << answer;
    const auto& newest = answer["results"][0];
    EXPECT_EQ(newest["id"], "<b@example.de>");
    EXPECT_EQ(newest["file_name"], "(no subject)");
    EXPECT_FALSE(newest.contains("mail_subject"));
    EXPECT_FALSE(newest.contains("mail_mailbox"));
    EXPECT_EQ(newest["created_at"], nullptr);
    EXPECT_EQ(newest["modified_at"], "2023-11-16T02:00:00Z");
    const auto& older = answer["results"][1];
    EXPECT_EQ(older["id"], "<a@example.de>");
    EXPECT_EQ(older["file_path"], "<a@example.de>");
    EXPECT_EQ(older["file_type"], "eml");
    EXPECT_EQ(older["source_type"], "apple_mail");
    EXPECT_EQ(older["mail_subject"], "Kostenvoranschlag Dach");
    EXPECT_EQ(older["mail_sender"], "Bernd <bernd@example.de>");
    EXPECT_EQ(older["mail_mailbox"], "imap://konto/INBOX");
    EXPECT_EQ(older["created_at"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(older["mail_received_at"], "2023-11-14T22:15:00Z");
    EXPECT_NE(older["snippet"].get<std::string>().find("Kostenvoranschlag"), std::string::npos) << older;

    // Both sources by default: the document (once its text is indexed) and
    // the mails in one list.
    ASSERT_TRUE(eventually([&] {
        response = post(port, "/api/v1/search", token, R"({"query": "Kostenvoranschlag", "include_snippets": false})");
        answer = nlohmann::json::parse(response.body, nullptr, false);
        return response.status == 200 && answer["total_count"] == 3;
    })) << response.body;
    std::vector<std::string> sources;
    for (const auto& result : answer["results"]) sources.push_back(result["source_type"]);
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (std::vector<std::string>{"apple_mail", "apple_mail", "filesystem"}));
    for (const auto& result : answer["results"]) {
        if (result["source_type"] == "apple_mail") {
            EXPECT_TRUE(result["snippet"].is_string()) << result;
        }
    }

    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
}

TEST(ProgramTest, AFirstStartWithTheApiOnStaysOnLoopbackAndItsDiagnosticsCountTheEngine) {
    testsupport::TempHome home;
    fs::create_directories(platform::paths::configDir());
    // What a person writes before the first start (the port is the test's own),
    // and a folder record made by a script: a data folder exists already.
    std::ofstream(platform::paths::settingsFile()) << nlohmann::json{
        {trovix::SettingsKeys::apiServerEnabledKey, true},
        {trovix::SettingsKeys::apiServerPortKey,
         testsupport::freeLoopbackPort()}}.dump();
    const fs::path folder = home.scratch() / "Belege";
    fs::create_directories(folder);
    ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
    ASSERT_TRUE(fs::exists(platform::paths::dataRoot()));

    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    // Not an upgrade: no local-network access, no notice, and the migration is done for good.
    const auto settings = nlohmann::json::parse(testsupport::fileBytes(platform::paths::settingsFile()));
    EXPECT_FALSE(settings.contains(trovix::SettingsKeys::apiServerAllowLanKey)) << settings;
    EXPECT_EQ(settings[trovix::SettingsKeys::lanDefaultMigrationDoneKey], true);
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/v1/alerts", token).body)["count"], 0);

    // The folder of the record, added through the API, with a picture to
    // recognise, then a file added while the folder is watched: the engine's
    // counters reach the diagnostics.
    testsupport::writeTextPng(folder / "quittung.png", "Quittung Zahnarzt Berg", 900, 200);
    ASSERT_EQ(post(port, "/api/v1/folders", token, nlohmann::json{{"path", folder.string()}}.dump()).status, 201);
    nlohmann::json counters;
    const auto counted = [&](const std::string& name) {
        counters = nlohmann::json::parse(get(port, "/api/v1/diagnostics", token).body)["counters"];
        return counters.contains(name);
    };
    ASSERT_TRUE(eventually([&] { return counted("ocr.page"); })) << counters;
    std::ofstream(folder / "notiz.txt") << "Termin am Montag";
    EXPECT_TRUE(eventually([&] { return counted("bdm.event.file"); })) << counters;
    EXPECT_TRUE(counters.contains("fsevent.raw")) << counters;
    EXPECT_TRUE(counters.contains("fsevent.deliver.Belege")) << counters;

    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    const std::string log = testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    EXPECT_NE(log.find("[api] Läuft auf 127.0.0.1:" + std::to_string(port)), std::string::npos);
    EXPECT_EQ(log.find("[api] Läuft auf 0.0.0.0"), std::string::npos);
}

TEST(ProgramTest, AFolderRegisteredThroughTheApiKeepsItsKindWhenAskedForAsTheOther) {
    testsupport::TempHome home;
    enableApiServer();
    const fs::path folder = grantedFolder(home, "Belege", "notiz.txt", "Termin am Montag");
    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    // The list answers 503 until the start-up has registered the recorded folder.
    const auto listedType = [&]() -> std::string {
        const auto response = get(port, "/api/v1/folders", token);
        const auto listed = nlohmann::json::parse(response.body, nullptr, false);
        if (response.status != 200 || !listed.is_object()) return "";
        for (const auto& entry : listed.value("folders", nlohmann::json::array()))
            if (entry.value("path", "") == folder.string()) return entry.value("type", "");
        return "";
    };
    ASSERT_EQ(post(port, "/api/v1/folders", token, nlohmann::json{{"path", folder.string()}}.dump()).status, 201);
    ASSERT_TRUE(eventually([&] { return listedType() == "searchable"; }));

    const auto asAi = post(port, "/api/v1/folders", token, nlohmann::json{{"path", folder.string()}, {"type", "ai"}}.dump());
    EXPECT_EQ(asAi.status, 409);
    EXPECT_EQ(nlohmann::json::parse(asAi.body)["error"]["message"],
              "The folder is already registered as a searchable folder; remove it first to add it as an AI folder.");
    EXPECT_EQ(listedType(), "searchable");
    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    const trovix::aifolders::RootFolderConfigManager config(trovix::rootFolderDataDirectoryUrl(folder));
    EXPECT_EQ(config.value(config.keyAiFolder), nlohmann::json(false)) << "the stored kind is unchanged";
}

// The damage sequence replayed start after start: a folder indexed, scanned
// again, a second start handed over, SIGINT, every full-text shard damaged,
// then a start. Each replaced shard queues its documents and the start's
// check for complete documents without rows finds the same ones; every
// document must be found again without a further start.
TEST(ProgramTest, EveryDocumentIsFoundAgainAfterItsDamagedFullTextShardsAreReplaced) {
    constexpr int documents = 40;
    for (int replay = 0; replay < 12; ++replay) {
        SCOPED_TRACE(replay);
        testsupport::TempHome home;
        const fs::path folder = home.scratch() / "Notizen";
        fs::create_directories(folder);
        for (int i = 0; i < documents; ++i)
            std::ofstream(folder / ("notiz " + std::to_string(i) + ".txt")) << "Leuchtturm Nummer " << i;
        ASSERT_TRUE(trovix::SecurityBookmarks().saveBookmark(folder));
        enableApiServer();
        std::uint16_t port = 0;
        std::string token;
        const auto foundDocuments = [&] {
            const auto response = post(port, "/api/v1/search", token, R"({"query":"leuchtturm","limit":100})");
            const auto body = nlohmann::json::parse(response.body, nullptr, false);
            return response.status == 200 ? body.value("total_count", -1) : -1;
        };
        {
            Program program;
            ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
            ASSERT_TRUE(eventually([&] { return foundDocuments() == documents; }));
            const auto listed = nlohmann::json::parse(get(port, "/api/v1/folders", token).body);
            ASSERT_EQ(listed["folders"].size(), 1u) << listed;
            const std::string rescan = "/api/v1/folders/" + listed["folders"][0]["id"].get<std::string>() + "/rescan";
            EXPECT_EQ(post(port, rescan, token, "{}").status, 202);
            Program second({"trovix://settings/search"});
            EXPECT_EQ(second.child.wait(30s), 0) << second.child.errorOutput();
            EXPECT_EQ(program.quitWith(SIGINT), 0) << program.child.errorOutput();
        }
        int damaged = 0;
        for (const auto& entry : fs::recursive_directory_iterator(platform::paths::dataRoot())) {
            if (entry.path().extension() != ".sqlite" || !entry.path().parent_path().filename().string().starts_with("balanced_db_fts_v"))
                continue;
            std::fstream(entry.path(), std::ios::in | std::ios::out | std::ios::binary) << std::string(100, 'x');
            ++damaged;
        }
        ASSERT_GT(damaged, 10);

        Program program;
        ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
        EXPECT_TRUE(eventually([&] { return foundDocuments() == documents; })) << foundDocuments() << " found";
        // And they stay found once the work of the start is done.
        EXPECT_TRUE(eventually([&] {
            const auto progress = nlohmann::json::parse(get(port, "/api/v1/processing/progress", token).body);
            return progress["is_processing"] == false;
        }));
        EXPECT_EQ(foundDocuments(), documents);
        EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
        if (HasFailure()) break;
    }
}

namespace {

/// The texts of the popups shown now.
std::string shownPopups(std::uint16_t port, const std::string& token) {
    return get(port, "/api/v1/alerts", token).body;
}

} // namespace

// A crash of the last run (a stale session marker and a dump) is offered at
// the next start; "Send Report" sends it to support as a bug report, the
// answer is remembered, and an orderly quit removes the marker. A crash from
// outside leaves a dump that the next start offers again.
TEST(ProgramTest, ACrashOfTheLastRunIsOfferedAtTheNextStartAndSentToSupport) {
    testsupport::TempHome home;
    testsupport::disableCoreFiles();
    testsupport::StandInSupportService support;
    enableApiServer({{orv::OrvEndpoints::feedbackBaseUrlKey, support.baseUrl()},
                     {orv::OrvEndpoints::supportBaseUrlKey, support.baseUrl()}});
    const fs::path crashFolder = platform::paths::applicationSupportDir() / TROVIX_BUNDLE_ID;
    ASSERT_EQ(testsupport::runToEnd({TROVIX_CRASH_HELPER, crashFolder.string(), "segv"}).signal, SIGSEGV);
    std::ofstream(crashFolder / "session-running") << "2026-01-01T00:00:00Z";

    {
        Program program;
        std::uint16_t port = 0;
        std::string token;
        ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
        ASSERT_TRUE(eventually([&] {
            return shownPopups(port, token).find("Trovix quit unexpectedly") != std::string::npos;
        })) << program.child.errorOutput();
        EXPECT_EQ(post(port, "/api/v1/alerts/dismiss", token, R"({"button_title": "Send Report"})").status, 200);
        ASSERT_TRUE(eventually([&] {
            return shownPopups(port, token).find("has been sent to support") != std::string::npos;
        })) << shownPopups(port, token);
        const auto sent = support.requests("POST", "/feedback");
        ASSERT_EQ(sent.size(), 1u);
        const auto feedback = nlohmann::json::parse(sent[0].body);
        EXPECT_EQ(feedback["category"], "bug");
        EXPECT_TRUE(feedback["body"].get<std::string>().starts_with("Crash report")) << feedback.dump();
        EXPECT_NE(feedback["body"].get<std::string>().find("SIGSEGV (11)"), std::string::npos);
        EXPECT_EQ(post(port, "/api/v1/alerts/dismiss", token, R"({"button_title": "OK"})").status, 200);
        EXPECT_FALSE(fs::exists(crashFolder / "crash-reports.json"));
        EXPECT_EQ(nlohmann::json::parse(testsupport::fileBytes(crashFolder / "answered-crashes.json")).size(), 1u);
        EXPECT_TRUE(fs::exists(crashFolder / "session-running"));
        EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    }
    const auto files = crashFolderFiles(crashFolder);
    ASSERT_EQ(files.size(), 2u) << "the marker and this run's files are gone";
    EXPECT_EQ(files[0], "Trovix-" + files[0].substr(7));
    EXPECT_TRUE(files[0].ends_with(".ips"));
    EXPECT_EQ(files[1], "answered-crashes.json");

    {
        Program program;
        std::uint16_t port = 0;
        std::string token;
        ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
        program.child.sendSignal(SIGSEGV);
        EXPECT_EQ(program.child.wait(60s), -1) << "ended by the signal";
    }
    std::size_t dumps = 0;
    for (const auto& name : crashFolderFiles(crashFolder))
        if (name.ends_with(".dump") && fs::file_size(crashFolder / name) > 0) ++dumps;
    EXPECT_EQ(dumps, 1u);
    {
        Program program;
        std::uint16_t port = 0;
        std::string token;
        ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
        ASSERT_TRUE(eventually([&] {
            return shownPopups(port, token).find("Trovix quit unexpectedly") != std::string::npos;
        })) << shownPopups(port, token);
        EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    }
}

namespace {

/// Shares `folder` with the phone as server folder `folderId`: the folder's
/// credential sealed under the connection key, in its data folder.
void shareWithThePhone(const fs::path& folder, const std::string& folderId, const std::string& folderToken) {
    platform::SecretStore store;
    const auto connection = trovix::mobile::connectionKey(store);
    if (!connection) throw std::runtime_error("no connection key");
    const auto sealed = trovix::mobile::MobileClientConnectEncryptionBox{folderId, folderToken}.sealedData(*connection);
    if (!sealed) throw std::runtime_error("the marker was not sealed");
    testsupport::writeFileBytes(trovix::rootFolderDataDirectoryUrl(folder) /
                                    trovix::mobile::MobileClientConnectManagerSearchableFolders::filenameSharingEnabled,
                                std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()));
}

/// The port of the local-network receiver once the program's log says it
/// listens for `folders` shared folders.
std::optional<std::uint16_t> lanReceiverPort(std::size_t folders) {
    const std::string log = testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    const std::regex listening("\\[LAN\\] listening on port ([0-9]+) for " + std::to_string(folders) + " folders");
    std::smatch found;
    if (!std::regex_search(log, found, listening)) return std::nullopt;
    return static_cast<std::uint16_t>(std::stoul(found[1]));
}

} // namespace

// A shared folder takes a file the phone sends over the local network: it is
// stored in the folder and becomes an unread recent scan.
TEST(ProgramTest, AFileSentOverTheLocalNetworkIsAnUnreadRecentScan) {
    testsupport::TempHome home;
    const auto folder = grantedFolder(home, "Scans", "notiz.txt", "Termin am Montag");
    const std::string folderId = "4711";
    const std::string folderToken = "token-of-the-folder";
    shareWithThePhone(folder, folderId, folderToken);
    enableApiServer();
    const fs::path sent = home.scratch() / "Rechnung.pdf";
    testsupport::writeTextPdf(sent, {"Rechnung Nr. 2026-17"});
    const std::string bytes = testsupport::fileBytes(sent);

    Program program;
    std::uint16_t port = 0;
    std::string token;
    ASSERT_TRUE(program.waitForApi(port, token)) << program.child.errorOutput();
    // The receiver starts listening once the phone's polling starts, a few seconds after launch.
    std::optional<std::uint16_t> lanPort;
    ASSERT_TRUE(eventually([&] { return (lanPort = lanReceiverPort(1)).has_value(); }))
        << testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    EXPECT_EQ(nlohmann::json::parse(get(port, "/api/v1/scans/recent/unread-count", token).body)["unread_count"], 0);

    const std::string answer = testsupport::sendOverTheLocalNetwork(*lanPort, folderId, folderToken, "Eingang/Rechnung.pdf", bytes);
    const auto done = trovix::mobile::LanTransferResponse::decode(answer);
    ASSERT_TRUE(done) << answer;
    EXPECT_EQ(*done, trovix::mobile::LanTransferResponse::done("Eingang/Rechnung.pdf", testsupport::sha256Hex(bytes),
                                                               bytes.size()));
    EXPECT_EQ(testsupport::fileBytes(folder / "Eingang/Rechnung.pdf"), bytes);

    nlohmann::json unread;
    ASSERT_TRUE(eventually([&] {
        unread = nlohmann::json::parse(get(port, "/api/v1/scans/recent/unread-count", token).body, nullptr, false);
        return unread["unread_count"] == 1;
    })) << unread;
    const auto recent = nlohmann::json::parse(get(port, "/api/v1/scans/recent", token).body);
    EXPECT_EQ(recent["total"], 1) << recent;
    EXPECT_EQ(recent["unread_count"], 1);
    ASSERT_EQ(recent["items"].size(), 1u) << recent;
    const auto& scan = recent["items"][0];
    EXPECT_EQ(scan["file_name"], "Rechnung.pdf");
    EXPECT_EQ(scan["file_path"], (folder / "Eingang/Rechnung.pdf").string());
    EXPECT_EQ(scan["file_type"], "pdf");
    EXPECT_EQ(scan["is_read"], false);

    EXPECT_EQ(program.quitWith(SIGTERM), 0) << program.child.errorOutput();
    const std::string log = testsupport::fileBytes(platform::paths::documentsDir() / "app_debug.log");
    EXPECT_NE(log.find("[LAN] received Eingang/Rechnung.pdf (" + std::to_string(bytes.size()) + " bytes)"),
              std::string::npos);
}
