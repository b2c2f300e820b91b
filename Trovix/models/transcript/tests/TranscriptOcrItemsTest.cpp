// The user's transcript blocks: the stored list read back through a real
// settings file (separator tokens in block texts included), the damaged values
// it survives, and the road of a new block through the model on the manual clock.
#include "Trovix/models/transcript/TranscriptOcrItemsViewModel.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <gtest/gtest.h>

using namespace trovix;
using namespace trovix::models::transcript;

namespace {

// A block without its id. Ids are new after each load, so comparing whole items across a reload
// could not succeed.
struct Block {
    std::string text;
    std::int64_t index;
    bool operator==(const Block&) const = default;
};

std::vector<Block> blocks(const std::vector<TranscriptOcrItem>& items) {
    std::vector<Block> result;
    for (const auto& item : items) result.push_back({item.stringContent, item.index});
    return result;
}

// Stands in for the pane: it remembers whether the list is shown and counts the switches, so a
// needless second switch is noticed.
class ScriptedHost : public TranscriptBlocksHost {
public:
    bool isBlockListShown() const override { return shown; }
    void showBlockList() override {
        shown = true;
        ++switches;
    }
    bool shown = false;
    int switches = 0;
};

class TranscriptOcrItemsTest : public ::testing::Test {
protected:
    /// A second store on the same file, as after a restart.
    std::vector<TranscriptOcrItem> reloaded() {
        // Read through a separate store object, so the result comes from what was written to the
        // file and not from the values held by `settings`.
        platform::SettingsStore fresh{platform::paths::settingsFile()};
        return TranscriptOcrItemsItemsManager(fresh).loadItems();
    }

    testsupport::TempHome home;
    // `home` must come before this and `store` after it: the manager keeps a reference to the
    // settings it is given.
    platform::SettingsStore settings{platform::paths::settingsFile()};
    TranscriptOcrItemsItemsManager store{settings};
};

TEST_F(TranscriptOcrItemsTest, StoredFormIsBase64OfNumberedEntriesNewestFirst) {
    // The caller's order is the stored order; nothing sorts by number, so newest first holds only
    // because the list is passed that way.
    store.saveItems({{ula::Uuid::random(), "b", 2}, {ula::Uuid::random(), "a", 1}});
    const std::string expected = "2" + std::string(ula::listSeparator()) + "b" + std::string(ula::fieldSeparator()) +
                                 "1" + std::string(ula::listSeparator()) + "a" + std::string(ula::fieldSeparator());
    EXPECT_EQ(settings.stringValue(TranscriptOcrItemsItemsManager::itemsKey), ula::base64Utf8(expected));
    EXPECT_EQ(blocks(reloaded()), (std::vector<Block>{{"b", 2}, {"a", 1}}));

    store.saveItems({});
    EXPECT_EQ(settings.stringValue(TranscriptOcrItemsItemsManager::itemsKey), "");
    EXPECT_TRUE(reloaded().empty());
}

TEST_F(TranscriptOcrItemsTest, TextsComeBackWholeAndSeparatorsNeverSplitABlock) {
    const std::string field(ula::fieldSeparator());
    const std::string list(ula::listSeparator());
    // A token split by another token: removing the inner one must not leave the outer.
    const std::string nested = field.substr(0, 5) + list + field.substr(5);
    // Left in place, the tokens of the second text would end its entry after "vor" and start
    // another one with number 7 and text "nach".
    store.saveItems({{ula::Uuid::random(), "Zeile 1\nZeile 2\tTab — Ärger 日本語", 3},
                     {ula::Uuid::random(), "vor" + field + "7" + list + "nach", 2},
                     {ula::Uuid::random(), "x" + nested + "y", 1}});
    EXPECT_EQ(blocks(reloaded()),
              (std::vector<Block>{{"Zeile 1\nZeile 2\tTab — Ärger 日本語", 3}, {"vor7nach", 2}, {"xy", 1}}));
}

TEST_F(TranscriptOcrItemsTest, NumbersReadAsSignedDigitsOrZero) {
    const std::string list(ula::listSeparator());
    const std::string field(ula::fieldSeparator());
    std::string text;
    // The long number has twenty digits and exceeds the signed 64-bit range, so it reads as 0. The
    // empty number still leaves two parts, so its entry is kept with 0 and not skipped. "0042" is
    // read in base ten, so the leading zeros have no effect.
    for (const char* number : {"+7", "-3", "abc", "", "12345678901234567890", "+", "-", "+-4", "0042"})
        text += number + list + "t" + field;
    const auto items = TranscriptOcrItemsItemsManager::decodedItems(ula::base64Utf8(text));
    std::vector<std::int64_t> numbers;
    for (const auto& item : items) numbers.push_back(item.index);
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{7, -3, 0, 0, 0, 0, 0, 0, 42}));
}

TEST_F(TranscriptOcrItemsTest, DamagedValuesLoadAsEmptyOrSkipTheDamagedEntry) {
    const std::string list(ula::listSeparator());
    const std::string field(ula::fieldSeparator());
    const std::string good = ula::base64Utf8("1" + list + "a" + field);
    // Four ways to spoil the whole value: a line break inside valid base64, a number where a text
    // is expected, characters outside the base64 alphabet, and valid base64 whose bytes are not
    // UTF-8. Each must give an empty list, not a partial one.
    for (const nlohmann::json& value :
         {nlohmann::json(good.substr(0, 4) + "\n" + good.substr(4)), nlohmann::json(42), nlohmann::json("@@@@"),
          nlohmann::json(ula::base64Utf8(std::string("\xff\xfe", 2)))}) {
        settings.set(TranscriptOcrItemsItemsManager::itemsKey, value);
        EXPECT_TRUE(store.loadItems().empty()) << value.dump();
    }
    // "kaputt" has no list separator and splits into one part; the entry with "b" and "c" splits
    // into three. Both are skipped, and reading goes on, so "d" after them is still found.
    settings.set(TranscriptOcrItemsItemsManager::itemsKey,
                 ula::base64Utf8("1" + list + "a" + field + "kaputt" + field + "2" + list + "b" + list + "c" + field +
                                 "3" + list + "d" + field));
    EXPECT_EQ(blocks(store.loadItems()), (std::vector<Block>{{"a", 1}, {"d", 3}}));
}

TEST_F(TranscriptOcrItemsTest, ClearOnQuitStartsEmptyAndTheNextSaveReplacesTheList) {
    store.saveItems({{ula::Uuid::random(), "alt", 1}});
    // Set before the model is built, because the model loads the list in its constructor. "alt" is
    // still in the settings at this point.
    settings.set(SettingsKeys::resetTranscriptKey, true);
    testsupport::QtManualTime<> time;
    ScriptedHost host;
    TranscriptOcrItemsViewModel model(settings, host);
    EXPECT_TRUE(model.items().empty());
    model.blockArrived({ula::Uuid::random(), "neu", 2});
    // Reaches the insertion delay, so the block is added and saved; that save overwrites "alt".
    time.advance(0.1);
    // Turned off again, or reloaded() would return an empty list whatever is stored.
    settings.set(SettingsKeys::resetTranscriptKey, false);
    EXPECT_EQ(blocks(reloaded()), (std::vector<Block>{{"neu", 2}}));
}

TEST_F(TranscriptOcrItemsTest, ArrivingBlocksScrollAtOnceAndAreInsertedATenthLater) {
    testsupport::QtManualTime<> time;
    ScriptedHost host;
    TranscriptOcrItemsViewModel model(settings, host);
    model.blockArrived({ula::Uuid::random(), "erster", 1});
    time.advance(0.05);
    // The first block is due at 0.1 s and this one at 0.15 s, since each delay starts at its own
    // arrival.
    model.blockArrived({ula::Uuid::random(), "zweiter", 2});
    // Both scroll requests are already counted while the list is still empty.
    EXPECT_EQ(model.scrollToTop(), 2);
    EXPECT_TRUE(model.items().empty());

    time.advance(0.05);
    EXPECT_EQ(blocks(model.items()), (std::vector<Block>{{"erster", 1}}));
    EXPECT_EQ(host.switches, 1);
    time.advance(0.05);
    EXPECT_EQ(blocks(model.items()), (std::vector<Block>{{"zweiter", 2}, {"erster", 1}}));
    EXPECT_EQ(host.switches, 1) << "the pane shows the list already";
    // Each insertion saves, so the file matches the model without a further call.
    EXPECT_EQ(blocks(reloaded()), blocks(model.items()));
}

TEST_F(TranscriptOcrItemsTest, EditsSaveAtOnceRemovalsWaitForTheCaller) {
    ScriptedHost host;
    store.saveItems({{ula::Uuid::random(), "b", 2}, {ula::Uuid::random(), "a", 1}});
    TranscriptOcrItemsViewModel model(settings, host);
    // Taken from the model, as the ids passed to saveItems above are not stored and match nothing
    // here.
    const auto first = model.items().front().id;

    model.updateItem(first, "b geändert");
    EXPECT_EQ(blocks(reloaded()), (std::vector<Block>{{"b geändert", 2}, {"a", 1}}));

    // Overwrites the stored list behind the model's back, so that a save of any kind would show as
    // a changed value.
    settings.set(TranscriptOcrItemsItemsManager::itemsKey, "marker");
    model.updateItem(ula::Uuid::random(), "niemand");
    EXPECT_EQ(settings.stringValue(TranscriptOcrItemsItemsManager::itemsKey), "marker") << "unknown id: no write";

    // The marker must survive this as well: the block leaves the memory only.
    model.removeItem(first);
    EXPECT_EQ(settings.stringValue(TranscriptOcrItemsItemsManager::itemsKey), "marker");
    // Writes the list from memory, so the marker is replaced and the earlier removal finally
    // reaches the file.
    model.saveItems();
    EXPECT_EQ(blocks(reloaded()), (std::vector<Block>{{"a", 1}}));
}

} // namespace
