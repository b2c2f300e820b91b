/*
 * Checks that the debounced image and text models publish once their input has been still for the
 * delay, 0.5 s here, and stay silent when the settled value equals the one they already hold. A
 * tick moves the manual clock by 10 ms, so the delay is 50 ticks and the expected times can be
 * given as tick numbers.
 */
#include "Trovix/ui/chrome/DebounceImage.hpp"
#include "Trovix/ui/chrome/DebounceString.hpp"

#include "TestSupport/QtManualTime.hpp"

#include <QApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

namespace {

using trovix::ui::DebounceImage;
using trovix::ui::DebounceString;

class DebounceModelsTest : public ::testing::Test {
protected:
    void tick() {
        // Counted before the clock moves, so a change delivered during this step is recorded under
        // the tick that the step reaches.
        ++now;
        time.advance(0.01);
    }
    testsupport::QtManualTime<QApplication> time;
    int now = 0;
};

QImage solid(QColor color) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

TEST_F(DebounceModelsTest, ImageSettlesOnTheLastOfABurst) {
    const QImage red = solid(Qt::red), blue = solid(Qt::blue);
    // A copied QImage shares its data and therefore its cacheKey, by which the table recognises
    // images.
    const QImage redAgain = red; // the same image data
    struct Case {
        const char* name;
        std::map<int, QImage> inputs; // tick → image
        std::vector<std::pair<int, qint64>> changes; // tick → cacheKey of the settled image
    };
    // Each new image restarts the delay: inputs at 10, 20 and 40 settle once at 40 + 50 = 90. A
    // null image has the cacheKey 0, so clearing at 100 is recorded as 0 at 150.
    const Case cases[] = {
        {"nothing set: the absent image settles as absent, which is no change", {}, {}},
        {"a burst settles once on its last image", {{10, red}, {20, blue}, {40, red}}, {{90, red.cacheKey()}}},
        {"the image already set changes nothing", {{10, red}, {80, redAgain}}, {{60, red.cacheKey()}}},
        {"back to no image", {{10, red}, {100, QImage()}}, {{60, red.cacheKey()}, {150, 0}}},
    };
    for (const auto& c : cases) {
        now = 0;
        DebounceImage model(0.5);
        std::vector<std::pair<int, qint64>> changes;
        QObject::connect(&model, &DebounceImage::debouncedImageChanged,
                         [&] { changes.emplace_back(now, model.debouncedImage().cacheKey()); });
        EXPECT_TRUE(model.debouncedImage().isNull());
        while (now < 300) {
            // The input goes in before the tick, so one set at 10 has its full 50 ticks and
            // settles at 60.
            if (auto it = c.inputs.find(now); it != c.inputs.end()) model.setInputImage(it->second);
            tick();
        }
        EXPECT_EQ(changes, c.changes) << c.name;
    }
}

TEST_F(DebounceModelsTest, StringPublishesHalfASecondAfterTheLastEdit) {
    DebounceString model(0.5);
    QSignalSpy published(&model, &DebounceString::debouncedTextChanged);
    for (const char* text : {"r", "re", "rec"}) {
        model.setInputText(text);
        for (int i = 0; i < 20; ++i) tick(); // 0.2 s between edits
    }
    EXPECT_EQ(published.count(), 0);
    // 20 ticks have passed since "rec" was set, so 30 more complete the 50 of the delay.
    for (int i = 0; i < 30; ++i) tick();
    ASSERT_EQ(published.count(), 1);
    EXPECT_EQ(model.debouncedText(), "rec");
    model.setInputText("rec"); // the same text again
    for (int i = 0; i < 100; ++i) tick();
    EXPECT_EQ(published.count(), 1);
}

TEST_F(DebounceModelsTest, AModelGoneBeforeItsDelayDeliversNothing) {
    int deliveries = 0;
    {
        DebounceImage model(0.5);
        QObject::connect(&model, &DebounceImage::debouncedImageChanged, [&] { ++deliveries; });
        model.setInputImage(solid(Qt::green));
        // Stops at 0.2 s, so the model is destroyed with its delivery still pending; the 100 ticks
        // after the block would have reached it.
        for (int i = 0; i < 20; ++i) tick();
    }
    for (int i = 0; i < 100; ++i) tick();
    EXPECT_EQ(deliveries, 0);
}

} // namespace
