// Text recognition on real pictures: contained words, box coordinates, blank
// pages, engine failures and the canvas recogniser's barcode lines.
#include "Trovix/processing/SlimOcr.hpp"
#include "Trovix/processing/OcrManager.hpp"
#include "Trovix/processing/internal/MagickImages.hpp"
#include "Trovix/processing/internal/OcrResults.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace trovix::processing {
namespace {

Bitmap loadPng(const std::filesystem::path& file) {
    auto bitmap = internal::readPngFile(file.string());
    EXPECT_TRUE(bitmap.has_value());
    return bitmap.value_or(Bitmap{});
}

class SlimOcrTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
};

TEST_F(SlimOcrTest, recognisesWordsWithNormalisedLineBoxes) {
    const auto file = home.scratch() / "text.png";
    testsupport::writeTextPng(file, "Rechnung Müller\n\n\nInvoice 4711", 640, 360, 40);
    const auto result = SlimOcr().recognizeText(loadPng(file), 3, 7);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ocrResultStates, OcrResultStates::success);
    EXPECT_EQ(result->pageCount, 7);
    // Folded for the index: lower case, ü expanded.
    EXPECT_NE(result->transcript.find("rechnung"), std::string::npos) << result->transcript;
    EXPECT_NE(result->transcript.find("mueller"), std::string::npos) << result->transcript;
    EXPECT_NE(result->transcript.find("4711"), std::string::npos) << result->transcript;
    EXPECT_EQ(result->transcript.back(), ' ');
    ASSERT_TRUE(result->ocrRectDisplayResults.has_value());
    ASSERT_GE(result->ocrRectDisplayResults->size(), 2u);
    const storage::OcrRectDisplayResult* first = nullptr;
    const storage::OcrRectDisplayResult* last = nullptr;
    for (const auto& box : *result->ocrRectDisplayResults) {
        EXPECT_EQ(box.pageIndex, 3);
        // Bottom-left, bottom-right, top-right, top-left; y grows upwards.
        EXPECT_LT(box.p1a, box.p2a);
        EXPECT_DOUBLE_EQ(box.p1b, box.p2b);
        EXPECT_GT(box.p4b, box.p1b);
        for (double v : {box.p1a, box.p1b, box.p3a, box.p3b}) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 1.0);
        }
        ASSERT_TRUE(box.rawText.has_value());
        if (box.rawText->find("Rechnung") != std::string::npos) first = &box;
        if (box.rawText->find("4711") != std::string::npos) last = &box;
    }
    ASSERT_TRUE(first && last);
    // The first line of the picture is the highest one.
    EXPECT_GT(first->p1b, last->p4b);
    EXPECT_NE(first->rawText->find("Müller"), std::string::npos) << "raw text stays unfolded";
}

TEST_F(SlimOcrTest, blankPageIsSuccessWithEmptyText) {
    const auto result = SlimOcr().recognizeText(Bitmap::white(300, 200), 0, 1);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ocrResultStates, OcrResultStates::success);
    EXPECT_EQ(result->transcript, "");
    ASSERT_TRUE(result->ocrRectDisplayResults.has_value());
    EXPECT_TRUE(result->ocrRectDisplayResults->empty());
}

TEST_F(SlimOcrTest, missingLanguageDataIsAFailureNotABlankPage) {
    const auto empty = home.scratch() / "no-tessdata";
    std::filesystem::create_directories(empty);
    const char* previous = std::getenv("TESSDATA_PREFIX");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TESSDATA_PREFIX", empty.c_str(), 1);
    testing::internal::CaptureStdout();
    const auto result = SlimOcr().recognizeText(Bitmap::white(100, 100), 0, 1);
    const auto printed = testing::internal::GetCapturedStdout();
    if (saved)
        ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
    else
        ::unsetenv("TESSDATA_PREFIX");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->ocrResultStates, OcrResultStates::failed);
    EXPECT_NE(printed.find("Error performing text recognition: "), std::string::npos);
    // The next recognition on this thread finds the data again.
    const auto again = SlimOcr().recognizeText(Bitmap::white(100, 100), 0, 1);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->ocrResultStates, OcrResultStates::success);
}

TEST(SlimOcrResultTest, identicalBoxesCollapseAndRawTextIsOnlyTrimmed) {
    internal::RecognizedLine line{"Straße ", {0.1, 0.2, 0.5, 0.3}, {}};
    const auto result = internal::makeResult({line, line, {"", {}, {}}}, 2, 4);
    // Every observation adds to the transcript; the set keeps one box.
    EXPECT_EQ(result.transcript, "strasse  strasse  ");
    ASSERT_EQ(result.ocrRectDisplayResults->size(), 1u);
    const auto& box = *result.ocrRectDisplayResults->begin();
    EXPECT_EQ(box.rawText, "Straße");
    EXPECT_EQ(box.text, "strasse ");
    EXPECT_EQ(box.pageIndex, 2);
    EXPECT_DOUBLE_EQ(box.p3a, 0.5);
    EXPECT_DOUBLE_EQ(box.p3b, 0.3);
}

TEST_F(SlimOcrTest, canvasRecognitionListsTextThenBarcodes) {
    const auto file = home.scratch() / "total.png";
    testsupport::writeTextAndQrPng(file, "Total", "https://example.org/r/42", 640, 240, 60);
    auto picture = loadPng(file);
    OcrManager manager;
    int calls = 0;
    std::string text;
    manager.recognize(picture, [&](const std::string& t) {
        ++calls;
        text = t;
    });
    EXPECT_EQ(calls, 1);
    const auto textAt = text.find("Total\n");
    const auto codeAt = text.find("[QR] https://example.org/r/42\n");
    EXPECT_NE(textAt, std::string::npos) << text;
    EXPECT_NE(codeAt, std::string::npos) << text;
    EXPECT_LT(textAt, codeAt);
    EXPECT_EQ(manager.ocrResult(), text);

    calls = 0;
    testing::internal::CaptureStdout();
    manager.recognize(Bitmap{}, [&](const std::string& t) {
        ++calls;
        text = t;
    });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(text, "");
}

} // namespace
} // namespace trovix::processing
