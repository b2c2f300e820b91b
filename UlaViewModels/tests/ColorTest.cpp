#include "UlaViewModels/Color.hpp"

#include <gtest/gtest.h>

namespace {

using ula::viewmodels::Color;

TEST(ColorTest, ReadsColourTexts) {
    struct Case {
        const char* text;
        Color expected;
    };
    const Case cases[] = {
        {"#1E90FF", Color::rgb(30, 144, 255)},
        {"1e90ff", Color::rgb(30, 144, 255)},
        {"1E90FF80", Color::rgb(30, 144, 255, 128)},
        {"  #00FF00 \n", Color::rgb(0, 255, 0)},
        {"#FFF", Color::rgb(0, 0, 0)},        // three digits are no colour text: opaque black
        {"", Color::rgb(0, 0, 0)},
        {"##1E90FF", Color::rgb(0, 0, 0)},    // seven characters after one "#"
        {"#1E90FF801", Color::rgb(0, 0, 0)},  // nine
        {"ZZZZZZZZ", Color::rgb(0, 0, 0, 0)}, // eight characters, no digits: all zero
        {"12GZZZZZ", Color::rgb(0, 0, 0, 18)}, // the leading digits 0x12 are the low byte
        {"0X1234AB", Color::rgb(0, 0x12, 0x34, 0xAB)},
        {"#ÄÄÄÄÄÄ", Color::rgb(0, 0, 0, 0)}, // six characters (not bytes): "FF" appended, no digits
    };
    for (const auto& c : cases) EXPECT_EQ(Color::fromHex(c.text), c.expected) << "'" << c.text << "'";
}

TEST(ColorTest, WritesUpperCaseRgbaAndTruncates) {
    struct Case {
        Color color;
        const char* text;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, "#FF0000FF"},
        {{0.5, 0.5, 0.5, 0.5}, "#7F7F7F7F"}, // 127.5 truncates to 127
        {{1.5, -0.2, 0, 1}, "#FF0000FF"},    // components outside 0...1 are clamped
        {Color::rgb(30, 144, 255, 128), "#1E90FF80"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.color.hexString(), c.text);
}

TEST(ColorTest, EveryByteSurvivesARoundTrip) {
    // Colours read from a text are written back as the same text, so the style's
    // write-back never shifts a stored colour by one.
    for (int v = 0; v < 256; ++v) {
        const Color c = Color::rgb(v, 255 - v, v, 255 - v);
        ASSERT_EQ(Color::fromHex(c.hexString()), c) << v;
        ASSERT_EQ(Color::fromHex(c.hexString()).hexString(), c.hexString()) << v;
    }
}

} // namespace
