// Presets: applying them to an image's value (one table), their JSON form,
// and the store in a real settings file.
#include "Trovix/metadata/MetadataPresetStore.hpp"

#include "Platform/SettingsStore.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/metadata/ImageMetadata.hpp"

#include <gtest/gtest.h>

namespace trovix::metadata {
namespace {

using Words = std::vector<std::string>;

// A preset with a fresh id and every optional field absent, so each test sets just what it is
// about.
MetadataPreset preset(std::string name) {
    return MetadataPreset{.id = ula::Uuid::random(), .name = std::move(name)};
}

TEST(MetadataPresetApply, PresetValuesReplaceOrExtendTheDescription) {
    struct ApplyCase {
        const char* name;
        std::optional<IptcInfo> image;
        MetadataPreset preset;
        IptcInfo expected;
    };
    auto ann = preset("Ann");
    ann.creator = "Ann";
    ann.copyright = "";
    // Keywords are added rather than replaced, skipping those already there: y, z with x, y, x
    // gives y, z, x, since y is known and the second x repeats the first.
    auto xyx = preset("xyx");
    xyx.keywords = Words{"x", "y", "x"};
    // Keywords are compared with case, so "beach" and "Beach" both stay.
    auto beach = preset("Beach");
    beach.keywords = Words{"Beach"};
    auto place = preset("Ort");
    place.city = "Wien";
    place.country = "Österreich";
    // An empty list adds nothing and doesn't create a list either: the expected keywords are
    // absent, not empty.
    place.keywords = Words{};
    const std::vector<ApplyCase> cases{
        {"creator Ann with an empty copyright",
         IptcInfo{.title = "T", .caption = "C", .creator = "Bo", .copyright = "C"},
         ann,
         IptcInfo{.title = "T", .caption = "C", .creator = "Ann", .copyright = "C"}},
        {"keywords x, y, x onto y, z", IptcInfo{.keywords = Words{"y", "z"}}, xyx,
         IptcInfo{.keywords = Words{"y", "z", "x"}}},
        {"Beach onto beach", IptcInfo{.keywords = Words{"beach"}}, beach, IptcInfo{.keywords = Words{"beach", "Beach"}}},
        {"keywords onto an image without IPTC", std::nullopt, xyx, IptcInfo{.keywords = Words{"x", "y"}}},
        {"a place with an empty keyword list", IptcInfo{.title = "T", .city = "Graz"}, place,
         IptcInfo{.title = "T", .city = "Wien", .country = "Österreich"}},
        {"every field absent onto an image without IPTC", std::nullopt, preset("leer"), IptcInfo{}},
    };
    for (const auto& c : cases) {
        // Camera and rating are filled so that the checks below can show apply() leaving the other
        // groups alone.
        const ImageMetadata stored{.camera = CameraInfo{.make = "Canon"}, .iptc = c.image, .rating = 3};
        auto image = stored;
        image.apply(c.preset);
        EXPECT_EQ(image.iptc, c.expected) << c.name;
        EXPECT_EQ(image.camera, stored.camera) << c.name;
        EXPECT_EQ(image.rating, stored.rating) << c.name;
    }
    ImageMetadata bare;
    bare.apply(preset("leer"));
    EXPECT_NE(bare, ImageMetadata{}) << "an applied preset always leaves an IPTC group";
}

TEST(MetadataPresetJson, WritesPresentFieldsAndDecodesStrictly) {
    auto full = preset("Alles");
    full.creator = "Ann";
    full.keywords = Words{"a", "b"};
    const auto json = full.toJson();
    EXPECT_EQ(json["id"], full.id.toString());
    // The four are id, name, creator and keywords; absent fields are left out instead of written
    // as null.
    EXPECT_EQ(json.size(), 4u) << json.dump();
    EXPECT_EQ(MetadataPreset::fromJson(json), full);

    // Takes text that is valid JSON; what is tested is how fromJson judges the content, and it
    // answers a bad one with no preset.
    const auto decoded = [](const char* text) { return MetadataPreset::fromJson(nlohmann::json::parse(text)); };
    const char* id = R"("id": "90015098-3cd2-3fb0-9696-3f7d28e17f72")";
    // Null reads as an absent field and unknown keys are ignored. A wrong type, by contrast,
    // rejects the whole preset, even for one optional field or a single keyword.
    EXPECT_TRUE(decoded((std::string("{") + id + R"(, "name": "n", "city": null, "extra": 1})").c_str()));
    EXPECT_FALSE(decoded((std::string("{") + id + "}").c_str())) << "no name";
    EXPECT_FALSE(decoded(R"({"id": 5, "name": "n"})"));
    EXPECT_FALSE(decoded(R"({"id": "kein-uuid", "name": "n"})"));
    EXPECT_FALSE(decoded((std::string("{") + id + R"(, "name": "n", "city": 3})").c_str()));
    EXPECT_FALSE(decoded((std::string("{") + id + R"(, "name": "n", "keywords": ["a", 1]})").c_str()));
}

// The order of the members matters: settings takes its path from home, so home has to be built
// first and is destroyed last.
class MetadataPresetStoreTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    platform::SettingsStore settings{home.root() / "defaults.json"};
};

TEST_F(MetadataPresetStoreTest, AddReplacesByIdInPlaceAndEveryChangeIsStored) {
    MetadataPresetStore store(settings);
    int changes = 0;
    store.addListener([&] { ++changes; });
    auto first = preset("Erstes");
    const auto second = preset("Zweites");
    store.add(first);
    store.add(second);
    first.creator = "Ann";
    // Same id as the first entry, so that one is replaced where it stands. The list stays at two
    // entries in their old order, and the listener is still told.
    store.add(first);
    EXPECT_EQ(store.presets(), (std::vector<MetadataPreset>{first, second}));
    EXPECT_EQ(changes, 3);

    // A second settings object on the same file shows that the list has reached the disk and isn't
    // just in the first object's memory.
    platform::SettingsStore reread(settings.file());
    EXPECT_EQ(presetsFromJson(*reread.value(MetadataPresetStore::storageKey)), store.presets());
    EXPECT_EQ(MetadataPresetStore(reread).presets(), store.presets());

    store.remove(first.id);
    // The id is already gone, so this call must not notify the listener: three adds and one
    // removal make four.
    store.remove(first.id);
    EXPECT_EQ(store.presets(), std::vector<MetadataPreset>{second});
    EXPECT_EQ(changes, 4) << "removing what is not there changes nothing";
    EXPECT_EQ(MetadataPresetStore(settings).presets(), std::vector<MetadataPreset>{second});
}

TEST_F(MetadataPresetStoreTest, AStoredListWithABadElementLoadsAsEmptyAndStaysUntilTheNextSave) {
    const auto good = preset("gut");
    // The second element has an id but no name, which makes it undecodable. The good preset beside
    // it isn't loaded either: the list is taken whole or not at all.
    auto stored = nlohmann::json::array({good.toJson(), {{"id", ula::Uuid::random().toString()}}});
    settings.set(MetadataPresetStore::storageKey, stored);
    MetadataPresetStore store(settings);
    EXPECT_TRUE(store.presets().empty());
    // Loading doesn't write, so the stored list survives a failed load. The next add stores the
    // list in memory over it, and only the added preset remains.
    EXPECT_EQ(settings.value(MetadataPresetStore::storageKey), stored);
    store.add(good);
    EXPECT_EQ(presetsFromJson(*settings.value(MetadataPresetStore::storageKey)), std::vector<MetadataPreset>{good});
}

} // namespace
} // namespace trovix::metadata
