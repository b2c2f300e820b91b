/*
 * Checks that a text rectangle gives back its fields, and that equality and hash cover its id and
 * raw text.
 */
#include "TrovixGlobal/OcrRect.hpp"

#include <gtest/gtest.h>
#include <unordered_set>

using namespace trovix;

namespace {

// The eight numbers are the x and y of corners 0 to 3 in turn. Calls with the same id and raw text
// give equal values.
OcrRect rect(ula::Uuid id, std::optional<std::string> raw = "Total") {
    return OcrRect(id, 42, 3, "total", 0.1, 0.2, 0.5, 0.2, 0.5, 0.3, 0.1, 0.3, std::move(raw));
}

} // namespace

TEST(OcrRect, FieldsAndCornersReadBackAsGiven) {
    auto id = ula::Uuid::random();
    auto r = rect(id);
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.combinedHash(), 42u);
    EXPECT_EQ(r.pageIndex(), 3);
    EXPECT_EQ(r.ocrContent(), "total");
    EXPECT_EQ(r.point0(), (OcrPoint{0.1, 0.2}));
    EXPECT_EQ(r.point1(), (OcrPoint{0.5, 0.2}));
    EXPECT_EQ(r.point2(), (OcrPoint{0.5, 0.3}));
    EXPECT_EQ(r.point3(), (OcrPoint{0.1, 0.3}));
    EXPECT_EQ(r.rawContent(), "Total");
}

TEST(OcrRect, EqualityIncludesIdAndTheRawTextsPresence) {
    auto id = ula::Uuid::random();
    EXPECT_EQ(rect(id), rect(id));
    EXPECT_EQ(std::hash<OcrRect>{}(rect(id)), std::hash<OcrRect>{}(rect(id)));
    EXPECT_NE(rect(id), rect(ula::Uuid::random()));
    EXPECT_NE(rect(id, std::nullopt), rect(id, ""));
    // A missing raw text and an empty one must hash apart, so presence itself enters the hash.
    EXPECT_NE(std::hash<OcrRect>{}(rect(id, std::nullopt)), std::hash<OcrRect>{}(rect(id, "")));

    auto renamed = rect(id);
    renamed.id = ula::Uuid::random();
    std::unordered_set<OcrRect> set{rect(id)};
    // Only the id differs, which is enough for a second entry.
    EXPECT_TRUE(set.insert(renamed).second);
}
