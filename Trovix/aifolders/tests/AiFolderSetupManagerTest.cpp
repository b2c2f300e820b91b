// ai_config.json and folder_config.json: round trips through real files in a
// temporary data folder, the stored layout (nested JSON texts inside strings),
// keys the program doesn't know kept, damaged parts loaded as empty, and a
// save that fails or dies half-way leaving the old file whole.
#include "Trovix/aifolders/AiFolderSetupManager.hpp"
#include "Trovix/aifolders/RootFolderConfigManager.hpp"

#include "Platform/AtomicFile.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace ai = trovix::aifolders;

namespace {

// Gives each test its own home with an empty data folder. SetUp makes directories only, so no
// config exists until a test or a manager writes one. storedConfig reads the raw file and parses
// it without the manager, so the layout is checked independently of the manager's own loader.
class AiConfigFilesTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dataDirectory); }
    void writeConfig(const nlohmann::json& json) const {
        platform::writeFileAtomically(dataDirectory / "ai_config.json", json.dump());
    }
    // The parse throws on text that isn't JSON, so a damaged file ends the test here instead of
    // passing as an empty value.
    nlohmann::json storedConfig() const {
        return nlohmann::json::parse(testsupport::fileBytes(dataDirectory / "ai_config.json"));
    }
    testsupport::TempHome home;
    // Must stay declared after home: members are initialised in declaration order, and this path
    // is built from home.scratch().
    const fs::path dataDirectory = home.scratch() / "data" / "_home_anna_Belege";
};

// Each call draws new random ids, so two calls never give equal setups. A test has to keep the
// object it saved in order to compare against it.
ai::AiFolderSetup sampleSetup() {
    ai::AiFolderSetup setup;
    setup.item.urlString = "/home/anna/Belege";
    setup.item.unknowFilesUrlString = "/home/anna/Belege/Unklar";
    // One sub-folder without an unknown-files folder and one with it, so that both the absent and
    // the present optional make the round trip.
    setup.subItems = {{ula::Uuid::random(), "/home/anna/Belege/2024", std::nullopt},
                      {ula::Uuid::random(), "/home/anna/Bänke", "/home/anna/Bänke/?"}};
    // The quotes, umlauts and both kinds of line break in these texts survive only if they are
    // escaped and read back exactly.
    setup.companyName = "Muster \"Büro\" GmbH";
    setup.companyAddress = "Hauptstraße 1\n12345 Musterstadt\r\nDeutschland";
    setup.companyDetails = "USt-IdNr. DE123456789";
    setup.invoiceIdentifiers = {{ula::Uuid::random(), "DE 123 456"}, {ula::Uuid::random(), "Muster GmbH"}};
    return setup;
}

// The list of identifiers is compared field by field, so a failure names the id or the content
// that differs; the item and the sub-items are compared as wholes.
void expectSameSetup(const ai::AiFolderSetup& loaded, const ai::AiFolderSetup& saved) {
    EXPECT_EQ(loaded.item, saved.item);
    EXPECT_EQ(loaded.subItems, saved.subItems);
    EXPECT_EQ(loaded.companyName, saved.companyName);
    EXPECT_EQ(loaded.companyAddress, saved.companyAddress);
    EXPECT_EQ(loaded.companyDetails, saved.companyDetails);
    // Has to be an ASSERT: the loop indexes the loaded list by the saved list's size, and a
    // shorter loaded list would be read past its end. It leaves only this helper, so the calling
    // test goes on.
    ASSERT_EQ(loaded.invoiceIdentifiers.size(), saved.invoiceIdentifiers.size());
    for (std::size_t i = 0; i < saved.invoiceIdentifiers.size(); ++i) {
        EXPECT_EQ(loaded.invoiceIdentifiers[i].id, saved.invoiceIdentifiers[i].id);
        EXPECT_EQ(loaded.invoiceIdentifiers[i].content, saved.invoiceIdentifiers[i].content);
    }
}

} // namespace

TEST_F(AiConfigFilesTest, ASavedSetupLoadsBackWholeInTheStoredLayout) {
    const ai::AiFolderSetupManager manager(dataDirectory);
    // One foreign key and one stale value of a known key: the save has to keep the first and
    // replace the second.
    writeConfig({{"someoneElsesKey", {1, 2}}, {"companyNameKey", "old"}});
    const auto setup = sampleSetup();
    manager.save(setup);

    // A second manager does the loading, so the values have to come from the file and not from
    // anything the saving object might hold.
    expectSameSetup(ai::AiFolderSetupManager(dataDirectory).load(), setup);
    const auto stored = storedConfig();
    // The setup's six parts plus the foreign key make seven; the old companyNameKey is
    // overwritten, not added to.
    EXPECT_EQ(stored.size(), 7u);
    EXPECT_EQ(stored["someoneElsesKey"], nlohmann::json({1, 2})); // unknown keys survive
    EXPECT_EQ(stored["companyAddressKey"], setup.companyAddress);
    // The structured parts are compact JSON texts inside strings, "/" escaped.
    const std::string item = stored["urlKey"].get<std::string>();
    // Indented JSON would hold line breaks, so their absence shows the compact form.
    EXPECT_EQ(item.find('\n'), std::string::npos);
    // Searched in the unparsed text, because parsing turns "\/" back into "/" and would hide
    // whether the slashes were escaped.
    EXPECT_NE(item.find(R"("urlString":"\/home\/anna\/Belege")"), std::string::npos) << item;
    EXPECT_EQ(nlohmann::json::parse(item)["id"], setup.item.id.toString());
    EXPECT_TRUE(nlohmann::json::parse(stored["subUrlsKey"].get<std::string>()).is_array());
    // The first sub-folder has no unknown-files folder, and its key is then left out altogether,
    // not written as null.
    EXPECT_FALSE(nlohmann::json::parse(stored["subUrlsKey"].get<std::string>())[0].contains("unknowFilesUrlString"));
    EXPECT_EQ(nlohmann::json::parse(stored["outgoinginvoiceIdentifiersKey"].get<std::string>())[1]["content"],
              "Muster GmbH");
}

TEST_F(AiConfigFilesTest, MissingAndDamagedPartsLoadAsEmptyWhileTheOthersLoad) {
    const ai::AiFolderSetupManager manager(dataDirectory);
    // Written in upper case because the loaded id is compared with this text through toString().
    const std::string id = "0F3C2B1A-1111-4222-8333-444455556666";
    struct Case {
        std::string name;
        std::optional<std::string> fileText; // nothing: no file
        std::string companyName;
        std::optional<std::string> itemPath; // nothing: a fresh empty item
        std::optional<std::string> unknownFiles;
        std::size_t subItems = 0;
    };
    // The absent key here and the null in the next object are two spellings of the same state;
    // both must load as no unknown-files folder.
    const nlohmann::json withoutUnknown = {{"id", id}, {"urlString", "/a"}};
    const nlohmann::json withNull = {{"id", id}, {"urlString", "/a"}, {"unknowFilesUrlString", nullptr}};
    // Damage is confined to the part it sits in. In the bad-id case an object under urlKey, the id
    // "nope" and the number 7 as company name each load as empty; in the last case the item text
    // "{" is lost while the one sub-folder beside it still loads.
    const Case cases[] = {
        {"no file", std::nullopt, "", std::nullopt, std::nullopt},
        {"not JSON", "{\"companyNameKey\": ", "", std::nullopt, std::nullopt},
        {"not an object", "[\"companyNameKey\"]", "", std::nullopt, std::nullopt},
        {"only the company name", nlohmann::json{{"companyNameKey", "ACME"}}.dump(), "ACME", std::nullopt,
         std::nullopt},
        {"item without unknown-files folder", nlohmann::json{{"urlKey", withoutUnknown.dump()}}.dump(), "", "/a",
         std::nullopt},
        {"unknown-files folder null", nlohmann::json{{"urlKey", withNull.dump()}}.dump(), "", "/a", std::nullopt},
        {"item as an object, not a text, and a bad id",
         nlohmann::json{
             {"urlKey", withoutUnknown}, {"subUrlsKey", R"([{"id":"nope","urlString":"/b"}])"}, {"companyNameKey", 7}}
             .dump(),
         "", std::nullopt, std::nullopt},
        {"damaged item, good sub-folders",
         nlohmann::json{{"urlKey", "{"}, {"subUrlsKey", "[" + withoutUnknown.dump() + "]"}}.dump(), "", std::nullopt,
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file path, so the previous case's file goes first; removing a file
        // that isn't there is no error.
        fs::remove(manager.configFileUrl);
        if (c.fileText) platform::writeFileAtomically(manager.configFileUrl, *c.fileText);
        // Loaded twice so that the ids of two fresh empty items can be compared further down.
        const auto first = manager.load();
        const auto second = manager.load();
        EXPECT_EQ(fs::exists(manager.configFileUrl), c.fileText.has_value()); // loading writes nothing
        EXPECT_EQ(first.companyName, c.companyName);
        EXPECT_EQ(first.subItems.size(), c.subItems);
        EXPECT_TRUE(first.invoiceIdentifiers.empty());
        EXPECT_TRUE(first.companyAddress.empty());
        // A readable item has to bring its id from the file; otherwise the item must be a blank
        // one, even if other parts of the same file did load.
        if (c.itemPath) {
            EXPECT_EQ(first.item.urlString, *c.itemPath);
            EXPECT_EQ(first.item.id.toString(), id);
            EXPECT_EQ(first.item.unknowFilesUrlString, c.unknownFiles);
        } else {
            EXPECT_TRUE(first.item.urlString.empty());
            EXPECT_FALSE(first.item.unknowFilesUrlString);
            EXPECT_NE(first.item.id, second.item.id); // a new random id on every load
        }
    }
}

TEST_F(AiConfigFilesTest, AFailedOrInterruptedSaveLeavesTheOldSetupWhole) {
    const ai::AiFolderSetupManager manager(dataDirectory);
    const auto old = sampleSetup();
    manager.save(old);
    // Kept as raw bytes, so that after the failed save even a rewrite with equal content but
    // another layout would be noticed.
    const std::string oldBytes = testsupport::fileBytes(manager.configFileUrl);

    // A save that dies between its temporary file and the rename leaves that
    // temporary file behind; the setup on disk is the old one, and the next
    // save goes through.
    platform::writeFileAtomically(dataDirectory / ".ai_config.json.tmp-dead", "{\"urlKey\": \"half");
    expectSameSetup(manager.load(), old);

    // Differs from the old setup in its random ids as well as in the name, so even a partly
    // written save would show.
    auto changed = sampleSetup();
    changed.companyName = "Neu";
    // Root ignores the permission bits of a directory, and the save would then succeed, so this
    // part runs without privileges. The mode is set back once more after the block, so that the
    // directory is writable again even if the block ended before its own chmod.
    testsupport::runUnprivileged([&] {
        ::chmod(dataDirectory.c_str(), 0500); // no temporary file can be made
        // The save has no result to look at here; whether it failed without harm is judged by the
        // bytes on disk.
        manager.save(changed);
        ::chmod(dataDirectory.c_str(), 0700);
        EXPECT_EQ(testsupport::fileBytes(manager.configFileUrl), oldBytes);
    });
    ::chmod(dataDirectory.c_str(), 0700);
    expectSameSetup(manager.load(), old);
    // The same setup goes through once the directory is writable, which ties the earlier failure
    // to the permissions and not to the data.
    manager.save(changed);
    EXPECT_EQ(manager.load().companyName, "Neu");
}

TEST_F(AiConfigFilesTest, SetValueRewritesOneKeyAndKeepsTheRest) {
    const ai::AiFolderSetupManager manager(dataDirectory);
    manager.setValue("ACME", manager.companyNameKey); // creates the file with only its own key
    EXPECT_EQ(storedConfig(), nlohmann::json({{"companyNameKey", "ACME"}}));
    // A key that is no part of the setup, added to a file that already exists: the next call must
    // replace companyNameKey and leave this array alone.
    manager.setValue(nlohmann::json::array({1}), "extra");
    manager.setValue("Beta", manager.companyNameKey);
    EXPECT_EQ(storedConfig(), nlohmann::json({{"companyNameKey", "Beta"}, {"extra", {1}}}));
}

// Two readings of one file are held against each other: value() gives the stored JSON as it is,
// while isAiFolder() accepts nothing but the boolean true.
TEST_F(AiConfigFilesTest, OnlyTheJsonBooleanTrueMakesAnAiFolder) {
    const ai::RootFolderConfigManager config(dataDirectory);
    EXPECT_FALSE(config.isAiFolder()); // no file
    EXPECT_FALSE(config.value("aifolder"));
    EXPECT_TRUE(config.readConfig().empty());

    struct Case {
        nlohmann::json stored;
        bool aiFolder;
    };
    // The text "true" and the number 1 are here because a looser conversion would take them for
    // true.
    const Case cases[] = {{true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false}};
    for (const auto& c : cases) {
        platform::writeFileAtomically(config.configFileUrl, nlohmann::json{{"aifolder", c.stored}}.dump());
        EXPECT_EQ(config.isAiFolder(), c.aiFolder) << c.stored.dump();
        // Holds for the refused values too: the text "true" comes back as that text and a stored
        // null as null, not turned into a boolean.
        EXPECT_EQ(config.value(config.keyAiFolder), c.stored);
    }

    // Begins with the text "true", so setValue has to change the type of the value as well, while
    // the neighbouring text and number keep theirs.
    platform::writeFileAtomically(config.configFileUrl, R"({"aifolder": "true", "aiSourceFolder": "/x", "n": 2})");
    config.setValue(false, config.keyAiFolder);
    EXPECT_EQ(nlohmann::json::parse(testsupport::fileBytes(config.configFileUrl)),
              nlohmann::json({{"aifolder", false}, {"aiSourceFolder", "/x"}, {"n", 2}}));
    // Valid JSON, but not an object: it has no keys to look up, so it must answer like a missing
    // file.
    platform::writeFileAtomically(config.configFileUrl, "[true]");
    EXPECT_FALSE(config.isAiFolder());
    EXPECT_FALSE(config.value("aifolder"));
}
