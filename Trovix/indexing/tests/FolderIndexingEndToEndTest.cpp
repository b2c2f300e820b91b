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

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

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
