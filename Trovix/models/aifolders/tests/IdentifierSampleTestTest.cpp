// The identifier test on generated samples: invoices with a text layer and
// scanned ones, the identifier on the first page, missing or only on page 2,
// too little text, files that are no PDF, and identifiers too short to test.
#include "Trovix/models/aifolders/IdentifierSampleTest.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using trovix::aifolders::AiContextCheckResult;

namespace {

// 153 characters with its line feeds, so it passes the 100 that the check asks for; the short scan
// below has 21.
const std::string sampleInvoiceText = "Muster Software GmbH\nHauptstrasse 12, 80331 Muenchen\n"
                                      "Rechnung Nummer 2024-118\nUSt-IdNr. DE123456789\n"
                                      "Leistung: Beratung und Umsetzung\nBetrag: 1.190,00 EUR";
const testsupport::PdfPageStyle a4Page{595, 842, 14};

struct SampleCase {
    const char* name;
    const char* identifier;
    std::function<void(const fs::path&)> write;
    AiContextCheckResult expected;
};

} // namespace

// A token in the expected answer means the page was read and searched; none with false means the
// check gave up earlier. "DE12" shows the difference: the invoice contains it within DE123456789,
// yet its 4 characters end the test before the file is opened.
TEST(IdentifierSampleTest, AnswersForGeneratedSamples) {
    testsupport::TempHome home;
    const std::vector<SampleCase> cases{
        {"matching invoice",
         "DE123456789 Muster",
         [](const fs::path& file) { testsupport::writeTextPdf(file, {sampleInvoiceText}, a4Page); },
         {true, std::nullopt}},
        {"one token missing",
         "Muster DE999888777",
         [](const fs::path& file) { testsupport::writeTextPdf(file, {sampleInvoiceText}, a4Page); },
         {false, "de999888777"}},
        {"identifier only on page 2",
         "DE123456789",
         [](const fs::path& file) {
             // The first page has 123 characters, enough to be searched. With fewer than 100 the
             // answer would carry no token, and the case couldn't show that page 2 is left out.
             testsupport::writeTextPdf(file,
                                       {"Seite eins ohne Kennung, aber mit genug Text fuer die Pruefung.\n"
                                        "Lieferschein und Bestellung, Positionen und Mengen, Summen.",
                                        sampleInvoiceText},
                                       a4Page);
         },
         {false, "de123456789"}},
        {"scanned invoice recognised",
         "DE123456789",
         [](const fs::path& file) { testsupport::writeScannedPdf(file, {sampleInvoiceText}, a4Page, 200); },
         {true, std::nullopt}},
        {"scan with fewer than 100 characters",
         "DE123456789",
         [](const fs::path& file) { testsupport::writeScannedPdf(file, {"USt-IdNr. DE123456789"}, a4Page, 200); },
         {false, std::nullopt}},
        {"an image",
         "DE123456789",
         [](const fs::path& file) { testsupport::writeTextPng(file, "USt-IdNr. DE123456789", 800, 200); },
         {false, std::nullopt}},
        {"a text file",
         "DE123456789",
         [](const fs::path& file) { std::ofstream(file) << sampleInvoiceText; },
         {false, std::nullopt}},
        {"identifier under 5 characters",
         "DE12",
         [](const fs::path& file) { testsupport::writeTextPdf(file, {sampleInvoiceText}, a4Page); },
         {false, std::nullopt}},
        {"missing file", "DE123456789", [](const fs::path&) {}, {false, std::nullopt}},
    };
    int index = 0;
    for (const auto& sample : cases) {
        // A new name per case, so the missing file really is missing and not one left by an
        // earlier case. The names have no extension: PDF, image and text must be told apart by
        // content.
        const fs::path file = home.scratch() / ("sample" + std::to_string(index++));
        sample.write(file);
        EXPECT_EQ(trovix::models::aifolders::recognizeInvoiceIdentifier(sample.identifier, file), sample.expected)
            << sample.name;
    }
}
