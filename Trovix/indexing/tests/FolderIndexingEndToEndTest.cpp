// A registered folder, end to end: the registry's first scan walks a folder of
// real documents, the processors extract their text (text layer, OCR of a scan
// and of an image, plain text), the results land in the shards, and the
// folder's own search finds every supported document — and nothing the walk
// must skip. An unsupported file is listed in its state, never searched, and
// a locked PDF is listed as locked. Then the folder lives on as a user's
// does: a file is edited, renamed and renamed back, moved out and back, and
// while the program is stopped one is deleted; after the restart the search
// answers for the folder as it is, and nothing is processed again.
#include "ProgramRun.hpp"

#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include <unistd.h>

#include "UlaTools/FileHelpers.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace trovix;
using namespace trovix::indexing;

namespace {

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::trunc) << text;
}

} // namespace

TEST(FolderIndexingEndToEndTest, EverySupportedDocumentIsFoundAndKeptCurrentAcrossEditsMovesAndRestarts) {
    using Change = PimFilePresenter_v3::FileChangeType;
    using States = PimItemProcessingStates;
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const fs::path root = home.scratch() / "Belege";
    fs::create_directories(root / "node_modules");

    testsupport::writeTextPdf(root / "quittung.pdf", {"Quittung Zahnarzt Behandlung"});
    testsupport::writeScannedPdf(root / "scan.pdf", {"Hausrat Versicherung"});
    testsupport::writeTextPng(root / "vertrag.png", "Mietvertrag Wohnung", 1400, 500, 72);
    writeText(root / "lang.txt", textLines("ueber den Gartenzaun"));
    writeText(root / "kurz.txt", "Kaffeemaschine Reparatur");
    writeText(root / "notiz.txt", textLines("Einkaufsliste Brot"));
    writeText(root / "tagebuch.txt", textLines("Sommerferien am Meer"));
    writeText(root / "seite.html", "<p>Geheimwort</p>");
    writeText(root / "kaputt.pdf", "%PDF-1.4 this is not really a PDF");
    testsupport::writeTextPdf(home.scratch() / "offen.pdf", {"Kontoauszug Sperrwort"});
    testsupport::writeEncryptedPdf(home.scratch() / "offen.pdf", root / "gesperrt.pdf", "geheim");
    testsupport::writeTextPdf(root / "node_modules" / "x.pdf", {"Bibliothekswort"});
    writeText(root / ".versteckt.txt", "Verborgenwort");

    {
        ProgramRun run(root);
        ASSERT_TRUE(run.manager->isInitialized());
        EXPECT_EQ(run.found("zahnarzt"), std::set<std::string>{"quittung.pdf"});
        EXPECT_EQ(run.found("versicherung"), std::set<std::string>{"scan.pdf"});
        EXPECT_EQ(run.found("mietvertrag"), std::set<std::string>{"vertrag.png"});
        EXPECT_EQ(run.found("gartenzaun"), std::set<std::string>{"lang.txt"});
        EXPECT_EQ(run.found("kaffeemaschine"), std::set<std::string>{"kurz.txt"});
        EXPECT_TRUE(run.found("geheimwort").empty());
        EXPECT_TRUE(run.found("bibliothekswort").empty());
        EXPECT_TRUE(run.found("verborgenwort").empty());
        EXPECT_TRUE(run.found("sperrwort").empty());
        EXPECT_TRUE(run.rows("gesperrt").empty()) << "a locked PDF is not complete with only its name";
        EXPECT_EQ(run.state(root / "gesperrt.pdf"), States::pdfLocked);
        EXPECT_EQ(run.state(root / "kaputt.pdf"), States::error);
        EXPECT_EQ(run.state(root / "seite.html"), States::notSupported);
        EXPECT_FALSE(run.state(root / "node_modules" / "x.pdf"));
        EXPECT_FALSE(run.state(root / ".versteckt.txt"));

        // Edited.
        writeText(root / "lang.txt", textLines("neben dem Gartentor"));
        ula::setFileModificationDate(root / "lang.txt", *ula::fileModificationDate(root / "lang.txt") + 5s);
        run.report(root / "lang.txt", Change::modified);
        EXPECT_EQ(run.found("gartentor"), std::set<std::string>{"lang.txt"});
        EXPECT_TRUE(run.found("gartenzaun").empty());

        // Renamed, and renamed back.
        fs::rename(root / "notiz.txt", root / "liste.txt");
        run.report(root / "notiz.txt", Change::removed);
        run.report(root / "liste.txt", Change::modified);
        EXPECT_EQ(run.found("einkaufsliste"), std::set<std::string>{"liste.txt"});
        fs::rename(root / "liste.txt", root / "notiz.txt");
        run.report(root / "liste.txt", Change::removed);
        run.report(root / "notiz.txt", Change::modified);
        EXPECT_EQ(run.found("einkaufsliste"), std::set<std::string>{"notiz.txt"});

        // Moved out of the folder, and back.
        fs::rename(root / "tagebuch.txt", home.scratch() / "tagebuch.txt");
        run.report(root / "tagebuch.txt", Change::removed);
        EXPECT_TRUE(run.found("sommerferien").empty());
        fs::rename(home.scratch() / "tagebuch.txt", root / "tagebuch.txt");
        run.report(root / "tagebuch.txt", Change::modified);
        EXPECT_EQ(run.found("sommerferien"), std::set<std::string>{"tagebuch.txt"});
    } // the program ends

    // Deleted while the program is not running.
    fs::remove(root / "vertrag.png");

    ProgramRun restarted(root);
    EXPECT_EQ(restarted.registry->taskManager()->totalCompleted(), 0) << "nothing is processed again at a start";
    EXPECT_TRUE(restarted.found("mietvertrag").empty());
    EXPECT_EQ(restarted.found("gartentor"), std::set<std::string>{"lang.txt"});
    EXPECT_EQ(restarted.found("einkaufsliste"), std::set<std::string>{"notiz.txt"});
    EXPECT_EQ(restarted.found("sommerferien"), std::set<std::string>{"tagebuch.txt"});
    EXPECT_EQ(restarted.found("zahnarzt"), std::set<std::string>{"quittung.pdf"});
    EXPECT_EQ(restarted.found("kaffeemaschine"), std::set<std::string>{"kurz.txt"});
    EXPECT_EQ(restarted.state(root / "gesperrt.pdf"), States::pdfLocked);
    restarted.registry->removeBalancedDataManager(root);
}

// Documents in Greek, Russian and Japanese are indexed whole and found by
// their words, typed in their own script (folded as the documents are): text
// files on both roads (laid out on a page, and long), a scan whose text layer
// holds the words its recognition can't read, and a page whose one line is
// over 1000 characters long. A file whose bytes are no text stays unindexed.
TEST(FolderIndexingEndToEndTest, DocumentsInOtherScriptsAreFoundByTheirWords) {
    using States = PimItemProcessingStates;
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const fs::path root = home.scratch() / "Archiv";
    const auto repeated = [](const std::string& piece, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += piece;
        return text;
    };
    writeText(root / "timologio.txt", repeated("Τιμολόγιο παραλαβής εμπορευμάτων ", 40));
    writeText(root / "seikyusho.txt", repeated("請求書 株式会社 東京都 支払期限 ", 80));
    writeText(root / "schet.md", repeated("Счёт-фактура поставщик Москва ", 200));
    testsupport::writeScannedPdf(root / "scan.pdf", {"Lieferschein Bremen"}, {600, 800, 10}, 150,
                                 {repeated("Δελτίο αποστολής Θεσσαλονίκη ", 45)});
    testsupport::writeTextPdf(root / "zeile.pdf", {repeated("Накладная грузополучатель ", 45)}, {14000, 120, 8});
    std::string noise; // bytes the charset detector reads as GB18030, mostly private-use characters
    std::uint32_t state = 1;
    for (int i = 0; i < 6000; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.push_back(static_cast<char>(0x81 + (state >> 24) % 126));
    }
    writeText(root / "rauschen.txt", noise);

    ProgramRun run(root);
    ASSERT_TRUE(run.manager->isInitialized());
    const std::vector<std::pair<std::string, std::string>> searches = {
        {"Τιμολόγιο", "timologio.txt"}, {"παραλαβής", "timologio.txt"},   {"支払期限", "seikyusho.txt"},
        {"東京都", "seikyusho.txt"},    {"поставщик", "schet.md"},        {"СЧЁТ", "schet.md"},
        {"Θεσσαλονίκη", "scan.pdf"},    {"грузополучатель", "zeile.pdf"},
    };
    for (const auto& [words, file] : searches) EXPECT_EQ(run.found(words), std::set<std::string>{file}) << words;
    EXPECT_EQ(run.state(root / "rauschen.txt"), States::notSupported);
}

// A start killed (kill -9) while its folder loads loses nothing, wherever the
// kill lands: with the stored index loaded and the first scan not begun, or
// in the scan, which has a new file to register and a deleted one to remove.
// The next start finds every document as it is, processes none of the old
// ones again and answers for the folder as it is. The killed start runs in a
// child: this test program again, told by its environment to play it.
TEST(FolderIndexingEndToEndTest, AStartKilledWhileItsFolderLoadsLosesNothing) {
    constexpr const char* childRole = "TROVIX_TEST_KILLED_START";
    constexpr const char* childRoot = "TROVIX_TEST_KILLED_START_ROOT";
    if (const char* role = std::getenv(childRole)) {
        const bool inScan = std::string_view(role) == "scanning";
        auto registry = CoreManagerData::create();
        const auto scan = directoryScannerFirstScan(*registry);
        registry->setFirstScan([&](const std::shared_ptr<BalancedDataManager>& manager,
                                   const std::set<std::string>& excluded, bool useCloudService,
                                   const std::shared_ptr<kelvane::KelvaneApiClient>& client) {
            std::cout << role << std::endl;
            if (inScan) scan(manager, excluded, useCloudService, client);
            for (;;) ::pause(); // until the kill
        });
        registry->addBalancedDataManager(std::getenv(childRoot), RootFolderTypes::searchableFolder, nullptr);
        registry->waitForFirstScans();
        FAIL() << "the start was not killed";
    }

    testsupport::TempHome home;
    const fs::path root = home.scratch() / "Belege";
    std::set<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "brief" + std::to_string(i) + ".txt";
        writeText(root / name, textLines("Leuchtturm Brief " + std::to_string(i)));
        expected.insert(name);
    }
    std::map<std::string, std::uint32_t> identities;
    {
        ProgramRun run(root);
        ASSERT_EQ(run.found("leuchtturm"), expected);
        for (const auto& name : expected) identities[name] = run.identity(root / name);
        run.registry->removeBalancedDataManager(root);
    }

    for (const std::string role : {"loaded", "scanning"}) {
        SCOPED_TRACE(role);
        // Changed while no program runs: the start has a file to register and one to remove.
        writeText(root / (role + ".txt"), textLines("Leuchtturm " + role));
        expected.insert(role + ".txt");
        const std::string gone = *expected.begin();
        fs::remove(root / gone);
        expected.erase(gone);
        identities.erase(gone);

        testsupport::ChildProcess child(
            {fs::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=FolderIndexingEndToEndTest.AStartKilledWhileItsFolderLoadsLosesNothing"},
            {{childRole, role}, {childRoot, root.string()}});
        std::optional<std::string> line;
        while ((line = child.readLine()) && *line != role) {
        }
        ASSERT_EQ(line, role) << child.errorOutput();
        child.sendSignal(SIGKILL);
        EXPECT_EQ(child.wait(), -1);

        ProgramRun restarted(root);
        EXPECT_EQ(restarted.found("leuchtturm"), expected);
        EXPECT_EQ(restarted.found(role), std::set<std::string>{role + ".txt"});
        for (const auto& [name, identity] : identities)
            EXPECT_EQ(restarted.identity(root / name), identity) << name << " is the document it was";
        EXPECT_LE(restarted.registry->taskManager()->totalCompleted(), 1) << "only the new file is processed";
        identities[role + ".txt"] = restarted.identity(root / (role + ".txt"));
        restarted.registry->removeBalancedDataManager(root);
    }
}
