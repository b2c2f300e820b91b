/*
 * Checks, with a settings file of its own, which addresses get the campaign items and where in the
 * address these go.
 */
#include "OrvEndpoints/OrvEndpoints.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

TEST(OrvEndpointsTest, CampaignItemsGoOnlyOnTheWebStoresAddresses) {
    testsupport::TempHome home;
    platform::SettingsStore settings(platform::paths::settingsFile());
    struct Case {
        std::string url;
        std::optional<std::string> content;
        std::string expected;
    };
    // The second row has capitals, a port, a query and a fragment at once. The two evil.example
    // rows name the store's host only in the query or as user information, so they must come back
    // unchanged.
    const Case cases[] = {
        {"https://store.velmar.software/trovix", "1.2.0",
         "https://store.velmar.software/trovix?utm_source=trovix&utm_medium=app&utm_content=1.2.0"},
        {"https://STORE.velmar.software:443/trovix?lang=de#buy", "1 2",
         "https://STORE.velmar.software:443/trovix?lang=de&utm_source=trovix&utm_medium=app&utm_content=1%202#buy"},
        {"https://store.velmar.software/", std::nullopt,
         "https://store.velmar.software/?utm_source=trovix&utm_medium=app"},
        {"https://evil.example/?next=store.velmar.software", "1", "https://evil.example/?next=store.velmar.software"},
        {"https://store.velmar.software@evil.example/", "1", "https://store.velmar.software@evil.example/"},
        {"mailto:support@velmar.software", "1", "mailto:support@velmar.software"},
        {"not a url", "1", "not a url"},
    };
    for (const auto& c : cases) EXPECT_EQ(orv::campaignTaggedURL(c.url, c.content, settings), c.expected) << c.url;

    // The store's host follows the setting. The ports 8080 and 9 differ, yet the link is tagged,
    // because urlHost drops the port.
    settings.set(orv::OrvEndpoints::webStoreProductPageKey, "http://127.0.0.1:8080/shop");
    EXPECT_EQ(orv::campaignTaggedURL("http://127.0.0.1:9/x", std::nullopt, settings),
              "http://127.0.0.1:9/x?utm_source=trovix&utm_medium=app");
}
