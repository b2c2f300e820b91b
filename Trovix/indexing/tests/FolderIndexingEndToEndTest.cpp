// A registered folder, end to end: the registry's first scan walks a folder of
// real documents, the processors extract their text (text layer, OCR of a scan
// and of an image, plain text), the results land in the shards, and the
// folder's own search finds every supported document — and nothing the walk
// must skip. An unsupported file is listed in its state, never searched.
#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/indexing/DirectoryScanner.hpp"
#include "Trovix/indexing/FolderSearch.hpp"
#include "Trovix/processing/ProcessingTasks.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::indexing;

namespace {

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

} // namespace

TEST(FolderIndexingEndToEndTest, EverySupportedDocumentIsFoundAndSkippedOnesAreNot) {
    testsupport::TempHome home;
    testsupport::ManualTime time;
    const fs::path root = home.scratch() / "Belege";
    fs::create_directories(root / "node_modules");

    testsupport::writeTextPdf(root / "quittung.pdf", {"Quittung Zahnarzt Behandlung"});
    testsupport::writeScannedPdf(root / "scan.pdf", {"Hausrat Versicherung"});
    testsupport::writeTextPng(root / "vertrag.png", "Mietvertrag Wohnung", 1400, 500, 72);
    std::string longText;
    for (int i = 0; i < 120; ++i) longText += "Zeile " + std::to_string(i) + " ueber den Gartenzaun.\n";
    writeText(root / "lang.txt", longText);
    writeText(root / "kurz.txt", "Kaffeemaschine Reparatur");
    writeText(root / "seite.html", "<p>Geheimwort</p>");
    writeText(root / "kaputt.pdf", "%PDF-1.4 this is not really a PDF");
    testsupport::writeTextPdf(root / "node_modules" / "x.pdf", {"Bibliothekswort"});
    writeText(root / ".versteckt.txt", "Verborgenwort");

    auto registry = CoreManagerData::create();
    registry->setFirstScan(directoryScannerFirstScan(*registry));
    auto manager = registry->addBalancedDataManager(root, RootFolderTypes::searchableFolder, nullptr);
    registry->waitForFirstScans();
    registry->taskManager()->waitUntilIdle();
    processing::ProcessingTasks::shared().waitUntilIdle();
    ASSERT_TRUE(manager->isInitialized());

    FolderSearch search(*manager);
    auto found = [&](const std::string& words) {
        SearchParameters query({root.string()}, std::nullopt, words, SortOrders::new2Old, std::nullopt, std::nullopt,
                               DateSearchParameters{}, false, true);
        std::set<std::string> names;
        for (const auto& hit : search.searchFts(query, 50, true, true)) names.insert(fs::path(hit.urlPath).filename());
        return names;
    };
    EXPECT_EQ(found("zahnarzt"), std::set<std::string>{"quittung.pdf"});
    EXPECT_EQ(found("versicherung"), std::set<std::string>{"scan.pdf"});
    EXPECT_EQ(found("mietvertrag"), std::set<std::string>{"vertrag.png"});
    EXPECT_EQ(found("gartenzaun"), std::set<std::string>{"lang.txt"});
    EXPECT_EQ(found("kaffeemaschine"), std::set<std::string>{"kurz.txt"});
    EXPECT_TRUE(found("geheimwort").empty());
    EXPECT_TRUE(found("bibliothekswort").empty());
    EXPECT_TRUE(found("verborgenwort").empty());

    auto broken = manager->itemForUrl((root / "kaputt.pdf").string());
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->processingState(), PimItemProcessingStates::error);
    auto unsupported = manager->itemForUrl((root / "seite.html").string());
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->processingState(), PimItemProcessingStates::notSupported);
    EXPECT_FALSE(manager->itemForUrl((root / "node_modules" / "x.pdf").string()));
    EXPECT_FALSE(manager->itemForUrl((root / ".versteckt.txt").string()));
    registry->removeBalancedDataManager(root);
}
