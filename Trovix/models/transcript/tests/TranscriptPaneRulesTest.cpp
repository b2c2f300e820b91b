// The pane's pure rules: drag width, hit-page stepping, a block's search text
// and the info panel's facts and frame.
#include "Trovix/models/transcript/InfoPanelFacts.hpp"
#include "Trovix/models/transcript/TranscriptPaneRules.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace trovix;
using namespace trovix::models::transcript;
namespace fs = std::filesystem;

namespace {

TEST(TranscriptPaneRules, DragWidthGrowsLeftwardsWithinItsRange) {
    EXPECT_EQ(draggedTranscriptWidth(280, -1000), 500);
    EXPECT_EQ(draggedTranscriptWidth(280, 1000), 200);
    EXPECT_EQ(draggedTranscriptWidth(280, -20), 300);
    EXPECT_EQ(draggedTranscriptWidth(700, 0), 500) << "a width stored out of range comes back on the first step";
}

TEST(TranscriptPaneRules, HitPagesStepWithWrapAround) {
    const std::vector<std::int64_t> pages{1, 3, 8}; // pages 2, 4 and 9
    struct Case {
        std::int64_t current;
        std::optional<std::int64_t> next, previous;
    };
    // Pages 3, 8 and 1 are hits themselves and must be stepped over, not returned; 8 wraps
    // forwards and 1 backwards. Page 0 lies before the first hit, so only its previous step wraps,
    // and 5 lies between two hits.
    for (const auto& c : {Case{3, 8, 1}, Case{8, 1, 3}, Case{1, 3, 8}, Case{0, 1, 8}, Case{5, 8, 3}}) {
        EXPECT_EQ(nextHitPage(pages, c.current), c.next) << c.current;
        EXPECT_EQ(previousHitPage(pages, c.current), c.previous) << c.current;
    }
    // Without hits there is no page to wrap to.
    EXPECT_EQ(nextHitPage({}, 2), std::nullopt);
}

TEST(TranscriptPaneRules, BlockSearchUsesTheSelectionOrTheWholeBlock) {
    const std::string block = "Zeile eins\nZeile zwei";
    EXPECT_EQ(blockSearchText("", block), block);
    // A selection of blanks counts as no selection, and the block then comes back with its line
    // feed intact.
    EXPECT_EQ(blockSearchText(" \t ", block), block);
    // The line feed inside becomes a space and stays, while the blanks at both ends go.
    EXPECT_EQ(blockSearchText(" eins\nZeile ", block), "eins Zeile");
}

TEST(InfoPanelFacts, FileFactsAndStatus) {
    testsupport::TempHome home;
    fs::create_directories(home.scratch());
    const fs::path empty = home.scratch() / "LIESMICH";
    // Creates a file of zero bytes, for which a dash is expected below instead of a size.
    std::ofstream(empty).flush();
    const fs::path photo = home.scratch() / "Urlaub.JPG";
    std::ofstream(photo) << std::string(2500, 'x');
    // Builds an item of three pages whose file exists on disk; only the file, the state and the
    // content time vary.
    auto item = [](const fs::path& file, PimItemProcessingStates state, WallTime content) {
        return PimItem(ula::Uuid::random(), file.string(), file.filename().string(), 1, 0, 3, WallTime{}, WallTime{},
                       content, PimItemTypes::file, SearchResultTypes::normal, state, file.parent_path(),
                       std::nullopt, std::nullopt);
    };

    const auto plain = infoPanelFacts(item(empty, PimItemProcessingStates::error, WallTime{}));
    EXPECT_EQ(plain.typeText, "Document");
    EXPECT_EQ(plain.sizeText, "\u2014");
    // A default WallTime as content time is expected to count as no date; the photo below uses one
    // hour later and does have one.
    EXPECT_EQ(plain.contentCreated, std::nullopt);
    EXPECT_EQ(plain.status.text, std::string("Error"));
    EXPECT_EQ(plain.status.color, StatusColor::red);
    EXPECT_FALSE(plain.showsImageMetadata);
    EXPECT_TRUE(plain.modified.has_value());

    const auto image = infoPanelFacts(item(photo, PimItemProcessingStates::complete, WallTime(std::chrono::hours(1))));
    EXPECT_EQ(image.typeText, "JPG");
    EXPECT_EQ(image.sizeText, "3 KB");
    EXPECT_TRUE(image.showsImageMetadata);
    EXPECT_TRUE(image.contentCreated.has_value());
    EXPECT_EQ(image.folderPath, home.scratch().string());
    EXPECT_EQ(image.pages, 3);
}

TEST(InfoPanelFacts, FrameRestoresWithinLimitsAndPlacesBesideTheWindow) {
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    const QRectF window(100, 100, 1000, 600);
    // Beside the window: its right edge 1100 plus a gap of 12 gives x 1112, and its middle 400
    // minus half the height 240 gives y 160.
    EXPECT_EQ(restoredInfoPanelFrame(settings, window, std::nullopt), QRectF(1112, 160, 340, 480));
    // With a screen but no window the frame is centred: (1440 - 340) / 2 = 550 and (900 - 480) / 2
    // = 210.
    EXPECT_EQ(restoredInfoPanelFrame(settings, std::nullopt, QRectF(0, 0, 1440, 900)), QRectF(550, 210, 340, 480));
    EXPECT_EQ(restoredInfoPanelFrame(settings, std::nullopt, std::nullopt), QRectF(200, 200, 340, 480));

    // Both sizes are out of range on purpose: the width comes back as 600 and the height as 300.
    // The frame stays centred on the window, 400 - 150 = 250.
    settings.set(SettingsKeys::infoPanelWidthKey, 1000);
    settings.set(SettingsKeys::infoPanelHeightKey, 100);
    settings.set(SettingsKeys::infoPanelXKey, 40);
    EXPECT_EQ(restoredInfoPanelFrame(settings, window, std::nullopt), QRectF(1112, 250, 600, 300))
        << "x alone is no position";
    // Now both coordinates are stored, so the window no longer decides the place. The width 0
    // gives the default 340, while the height 500 is kept.
    saveInfoPanelFrame(settings, QRectF(10, 20, 0, 500));
    EXPECT_EQ(restoredInfoPanelFrame(settings, window, std::nullopt), QRectF(10, 20, 340, 500));
}

TEST(InfoPanelFacts, FrameStaysOnTheScreenAndFirstFitsItsContent) {
    testsupport::TempHome home;
    platform::SettingsStore settings{platform::paths::settingsFile()};
    const QRectF screen(0, 0, 1920, 1050); // the area for windows
    struct Case {
        const char* name;
        QRectF window;
        double contentHeight;
        QRectF frame;
    };
    // No frame is stored while these run. In the first case x is 200 + 1200 + 12 = 1412 and y is
    // 500 - 240 = 260. Beside the full-screen window there is no room, so x becomes 1920 - 340 =
    // 1580. For the low window, 850 - 240 = 610 would end at 1090, below the screen, so y becomes
    // 1050 - 480 = 570. A content height of 560 gives y 500 - 280 = 220, and 1200 is cut to 800.
    const Case cases[] = {
        {"room beside the window", QRectF(200, 100, 1200, 800), 0, QRectF(1412, 260, 340, 480)},
        {"a window filling the screen: at its edge, over the window", QRectF(0, 0, 1920, 1050), 0,
         QRectF(1580, 285, 340, 480)},
        {"a window at the bottom: moved up", QRectF(100, 700, 1200, 300), 0, QRectF(1312, 570, 340, 480)},
        {"a taller content: as tall as it", QRectF(200, 100, 1200, 800), 560, QRectF(1412, 220, 340, 560)},
        {"content taller than the limit", QRectF(200, 100, 1200, 800), 1200, QRectF(1412, 100, 340, 800)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(restoredInfoPanelFrame(settings, c.window, screen, c.contentHeight), c.frame) << c.name;

    // A stored frame that no longer fits (another screen) comes back into view.
    saveInfoPanelFrame(settings, QRectF(2500, -40, 340, 480));
    // x 2500 is pulled back to 1920 - 340 = 1580 and y -40 to 0; the size already fits.
    EXPECT_EQ(restoredInfoPanelFrame(settings, cases[0].window, screen), QRectF(1580, 0, 340, 480));
    // Here the height shrinks from 480 to 400 as well, and x becomes 800 - 340 = 460.
    EXPECT_EQ(restoredInfoPanelFrame(settings, cases[0].window, QRectF(0, 0, 800, 400)), QRectF(460, 0, 340, 400))
        << "no larger than the screen";
}

} // namespace
