// Mail hits from a real mail index beside the folder hits of real indexed
// folders: the switches that keep the mail source out, the items mails
// become, totals at the limit, and one search over both merged and sorted.
#include "Trovix/search/MailHits.hpp"

#include "IndexedFolders.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/sources/StartupSources.hpp"

#include <gtest/gtest.h>

using namespace trovix;
using namespace trovix::search;
using namespace searchtest;

namespace {

// The order of the members matters: home comes first, so the settings store and the mail index are
// set up inside the temporary home and the index is destroyed before that home goes away.
class MailHitsTest : public ::testing::Test {
protected:
    testsupport::TempHome home;
    testsupport::ManualTime time;
    platform::SettingsStore& settings = platform::SettingsStore::standard();
    mail::MailFtsSqlite index;
    const std::string mailSource{appleMailSourceIdentifier};

    // Each test starts with the mail source switched on; a test about the switch sets it again for
    // itself.
    void SetUp() override { settings.set(mail::mailSourceEnabledKey, true); }

    // Stores one mail and checks that the index reports it as written. A failed ASSERT leaves just
    // this helper, not the test that called it, so the test goes on without that mail.
    void addMail(const std::string& id, std::optional<std::string> subject, const std::string& text,
                 std::optional<WallTime> sent, std::optional<WallTime> received) {
        const auto written = index.upsertBatch({{id, subject, "anna@example.de", "imap://a/INBOX", sent, received, text}});
        ASSERT_EQ(written, std::vector<bool>{true});
    }
};

TEST_F(MailHitsTest, TheMailSourceTakesPartOnlyWhenSwitchedOnSelectedAndAsked) {
    addMail("<a@x>", "Termin", "Termin am Montag", day(1), day(2));
    struct Case {
        const char* label;
        bool enabled;
        std::set<std::string> roots;
        std::string text;
        std::size_t hits;
    };
    // A single mail is stored, and each row without a hit differs from the first row in one
    // condition, so that condition alone must have kept the mail out. Blanks around the text are
    // ignored, but text of nothing but blanks finds nothing.
    const Case cases[] = {
        {"on and selected", true, {mailSource}, "termin", 1},
        {"surrounding blanks and line breaks", true, {mailSource}, " \n termin\t", 1},
        {"switched off", false, {mailSource}, "termin", 0},
        {"not selected", true, {"/home/anna/Ablage"}, "termin", 0},
        {"only blanks and line breaks", true, {mailSource}, " \n\t ", 0},
        {"no match", true, {mailSource}, "urlaub", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        settings.set(mail::mailSourceEnabledKey, c.enabled);
        EXPECT_EQ(searchMail(c.text, c.roots, 25, settings, &index).items.size(), c.hits);
    }
}

TEST_F(MailHitsTest, AMailBecomesAnItemOfTheMailSource) {
    addMail("<full@x>", "Angebot", "Angebot anbei", day(1), day(2));
    addMail("<bare@x>", std::nullopt, "Angebot ohne Betreff und Datum", std::nullopt, std::nullopt);
    addMail("<sent@x>", "", "Angebot nur mit Versanddatum", day(5), std::nullopt);
    const auto result = searchMail("angebot", {mailSource}, 25, settings, &index);
    ASSERT_EQ(result.items.size(), 3u);
    EXPECT_EQ(result.totalCount, 3);
    EXPECT_FALSE(result.totalIsLowerBound);
    std::map<std::string, PimItem> byId;
    // Looked up by message id, which is the item's urlString, so the checks do not depend on the
    // order of the hits.
    for (const auto& item : result.items) byId.emplace(item.urlString(), item);

    const auto& full = byId.at("<full@x>");
    // The id is made from the message id with "mail:" in front, which keeps it apart from the id
    // of a file whose path has the same text.
    EXPECT_EQ(full.id(), stableUuid("mail:<full@x>"));
    EXPECT_EQ(full.fileName(), "Angebot");
    EXPECT_EQ(full.type(), PimItemTypes::emailMessage);
    // The received date serves as the modification date and the sent date as both creation dates,
    // so sorting by date goes by arrival.
    EXPECT_EQ(full.fileModifiedDate(), day(2));
    EXPECT_EQ(full.fileCreatedDate(), day(1));
    EXPECT_EQ(full.fileContentCreatedDate(), day(1));
    EXPECT_EQ(full.rootFolderUrl(), std::filesystem::path("Apple Mail"));
    EXPECT_EQ(full.mailbox(), "imap://a/INBOX");
    EXPECT_EQ(full.combinedHash(), full.contentHash());
    // Nothing but the message id is set here, yet the hash is the same as that of the full mail:
    // subject, dates and text have no part in it.
    mail::MailSearchHit sameMail;
    sameMail.externalId = "<full@x>";
    EXPECT_EQ(full.combinedHash(), mailItem(sameMail).combinedHash()); // stable within the process
    EXPECT_EQ(full.totalPageCount(), 0);

    const auto& bare = byId.at("<bare@x>");
    EXPECT_EQ(bare.fileName(), "(no subject)");
    EXPECT_EQ(bare.fileModifiedDate(), mailDistantPast());
    EXPECT_EQ(bare.fileCreatedDate(), mailDistantPast());
    EXPECT_EQ(byId.at("<sent@x>").fileName(), "(no subject)");
    // With no received date the sent date steps in; with neither, as in the bare mail above, the
    // item gets mailDistantPast. An empty subject is shown like a missing one.
    EXPECT_EQ(byId.at("<sent@x>").fileModifiedDate(), day(5));
    EXPECT_NE(bare.id(), full.id());
}

TEST_F(MailHitsTest, AFullListAsksTheIndexForTheTotal) {
    for (int i = 0; i < 5; ++i) addMail("<m" + std::to_string(i) + "@x>", "Rechnung", "Rechnung Nummer", day(i), day(i));
    // Three items under a limit of 3 cannot tell whether more mails match, so the total of 5 has
    // to come from the index and is exact, not a lower bound.
    const auto full = searchMail("rechnung", {mailSource}, 3, settings, &index);
    EXPECT_EQ(full.items.size(), 3u);
    EXPECT_EQ(full.totalCount, 5);
    EXPECT_FALSE(full.totalIsLowerBound);
    // Five items under a limit of 10 leave room in the list, so their own number is already the
    // total.
    const auto roomy = searchMail("rechnung", {mailSource}, 10, settings, &index);
    EXPECT_EQ(roomy.totalCount, 5);
}

TEST_F(MailHitsTest, ACombinedSearchMergesAndSortsDocumentsAndMails) {
    IndexedFolders folders;
    const auto root = home.scratch() / "Ablage";
    folders.add(root);
    folders.addDocument(root / "vertrag.txt", {"Mietvertrag Wohnung"}, day(3));
    folders.addDocument(root / "alt.txt", {"Mietvertrag von damals"}, day(1));
    addMail("<new@x>", "Neuer Mietvertrag", "Der Mietvertrag liegt bei", day(4), day(5));
    addMail("<mid@x>", "Mietvertrag Entwurf", "Mietvertrag Entwurf anbei", day(2), day(2));
    // The newest of the mails; it would head the list if the search text did not keep it out.
    addMail("<other@x>", "Urlaub", "Nichts davon", day(6), day(6));

    auto parameters = query({root}, "mietvertrag");
    // Mails are selected through the same set as folders: the source's identifier stands beside
    // the folder's path.
    parameters.rootFolderUrlStrings.insert(mailSource);
    // The search function gets the settings but not the fixture's index, so the mails added above
    // must be reachable through the stored index as well.
    const auto result = runSearch(folders.coreManagerData(), parameters, 25, appleMailSearch(settings), {});
    ASSERT_TRUE(result);
    // The days are 5, 3, 2 and 1. The first mail counts by its arrival on day 5, not by its
    // sending on day 4.
    EXPECT_EQ(names(result->items),
              (std::vector<std::string>{"Neuer Mietvertrag", "vertrag.txt", "Mietvertrag Entwurf", "alt.txt"}));
    EXPECT_EQ(result->total, ResultTotal::complete());

    parameters.sortOrder = SortOrders::a2z;
    const auto byName = runSearch(folders.coreManagerData(), parameters, 25, appleMailSearch(settings), {});
    ASSERT_TRUE(byName);
    // Subjects and file names are sorted as one kind of name, without regard to case: by bytes,
    // the capital M and N would come before "alt.txt".
    EXPECT_EQ(names(byName->items),
              (std::vector<std::string>{"alt.txt", "Mietvertrag Entwurf", "Neuer Mietvertrag", "vertrag.txt"}));
}

} // namespace
