// The user's excluded extensions, as indexing honours them: with the switch on,
// a file whose last extension is in the folder's list is registered as not
// supported and never processed, whatever its case; a dotted entry matches no
// last extension; with the switch off nothing is excluded, and turning it on
// counts from the next file event without a rescan of its own.
#include "ProgramRun.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/ExcludedFileExtensions.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using trovix::PimItemProcessingStates;

void writeExcludedExtensionsList() {
    trovix::ExcludedFileExtension pdf;
    pdf.extensionName = "PDF";
    trovix::ExcludedFileExtension tarTxt;
    tarTxt.extensionName = "tar.txt"; // stored as "tartxt"
    trovix::ExcludedFileExtension text;
    text.extensionName = "txt";
    text.isToggled = false; // switched off: excludes nothing
    trovix::saveExcludedFileExtensions({pdf, tarTxt, text});
}

void writeExcludedExtensionsFolder(const fs::path& root) {
    fs::create_directories(root);
    testsupport::writeTextPdf(root / "Report.pdf", {"Quartalsbericht Umsatz"});
    testsupport::writeTextPdf(root / "SCAN.PDF", {"Stromrechnung Zaehler"});
    std::ofstream(root / "notiz.tar.txt") << trovix::indexing::textLines("Bastelanleitung Drachen");
}

TEST(ExcludedExtensionsIndexingTest, ListedExtensionsAreRegisteredButNeverProcessedWhileTheSwitchIsOn) {
    testsupport::TempHome home;
    writeExcludedExtensionsList();
    platform::SettingsStore::standard().set("excludeFilesWithPathExtensionActive", true);
    const fs::path root = home.scratch() / "Belege";
    writeExcludedExtensionsFolder(root);

    trovix::indexing::ProgramRun run(root);
    EXPECT_EQ(run.state(root / "Report.pdf"), PimItemProcessingStates::notSupported);
    EXPECT_EQ(run.state(root / "SCAN.PDF"), PimItemProcessingStates::notSupported);
    EXPECT_TRUE(run.found("quartalsbericht").empty());
    EXPECT_TRUE(run.found("stromrechnung").empty());
    EXPECT_EQ(run.found("bastelanleitung"), std::set<std::string>{"notiz.tar.txt"});

    // A file event reads the list again: a new PDF is excluded too.
    testsupport::writeTextPdf(root / "Neu.pdf", {"Nebenkosten Abrechnung"});
    run.report(root / "Neu.pdf", trovix::indexing::PimFilePresenter_v3::FileChangeType::modified);
    EXPECT_EQ(run.state(root / "Neu.pdf"), PimItemProcessingStates::notSupported);
    EXPECT_TRUE(run.found("nebenkosten").empty());
    run.registry->removeBalancedDataManager(root);
}

TEST(ExcludedExtensionsIndexingTest, NothingIsExcludedWhileTheSwitchIsOffAndTurningItOnCountsAtTheNextEvent) {
    testsupport::TempHome home;
    writeExcludedExtensionsList();
    const fs::path root = home.scratch() / "Belege";
    writeExcludedExtensionsFolder(root);

    trovix::indexing::ProgramRun run(root);
    EXPECT_EQ(run.found("quartalsbericht"), std::set<std::string>{"Report.pdf"});
    EXPECT_EQ(run.found("stromrechnung"), std::set<std::string>{"SCAN.PDF"});

    platform::SettingsStore::standard().set("excludeFilesWithPathExtensionActive", true);
    EXPECT_EQ(run.found("quartalsbericht"), std::set<std::string>{"Report.pdf"}) << "the switch starts no rescan";
    testsupport::writeTextPdf(root / "Neu.pdf", {"Nebenkosten Abrechnung"});
    run.report(root / "Neu.pdf", trovix::indexing::PimFilePresenter_v3::FileChangeType::modified);
    EXPECT_EQ(run.state(root / "Neu.pdf"), PimItemProcessingStates::notSupported);
    EXPECT_TRUE(run.found("nebenkosten").empty());
    run.registry->removeBalancedDataManager(root);
}

} // namespace
