/*
 * Checks the values that identify an indexed document and the record that carries them. A path and
 * a date become a combined hash and from it a balancer id, a text becomes a stable uuid, and
 * PimItem holds such values beside dates, texts and states. Several expectations are literal
 * numbers, because stored values must come out the same in later builds. The PimItem tests compare
 * addresses as well as values: the accessors return references, so equal addresses prove that two
 * records share one stored text. The last tests cover the raw numbers of the processing states and
 * which states are final.
 */
#include "TrovixGlobal/PimItem.hpp"

#include "UlaTools/FileHelpers.hpp"
#include "TestSupport/TempHome.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;
using namespace trovix;
using namespace std::chrono_literals;

namespace {

// Seconds and milliseconds convert to nanoseconds implicitly and without loss, so the tests can
// write 10s or 10900ms. The largest count passed in, 0x1'0000'0005 seconds, is about 4.29e18 ns
// and still fits a signed 64-bit count.
WallTime at(std::chrono::nanoseconds sinceEpoch) { return WallTime(sinceEpoch); }

// The id comes from the path alone, so two items with one path have one id whatever their other
// values are. Hash 1, content hash 2, page count -1 and root folder "/root" are fixed; a test that
// needs others calls the constructor itself.
PimItem makeItem(std::string path, std::string name, PimItemProcessingStates state = PimItemProcessingStates::complete,
                 WallTime modified = at(100s), WallTime created = at(50s), std::optional<WallTime> indexed = {}) {
    // Taken in a statement of its own: the next one moves the path away, and the order in which
    // constructor arguments are evaluated is not fixed.
    auto id = stableUuid(path);
    return PimItem(id, std::move(path), std::move(name), 1, 2, -1, modified, created, at(0s), PimItemTypes::file,
                   SearchResultTypes::normal, state, "/root", std::nullopt, indexed);
}

} // namespace

TEST(CombinedHash, WorkedExamplesArePinned) {
    // The seconds are added to the hash of the text: 10 s gives 792692735 and 0 s gives 792692725,
    // ten less.
    EXPECT_EQ(combinedHashOfUrlText("file:///a.pdf", at(10s)), 792692735u);
    EXPECT_EQ(combinedHashOfUrlText("file:///a.pdf", at(0s)), 792692725u);
    EXPECT_EQ(combinedHashOfUrlText("", at(0s)), 177573u);

    EXPECT_EQ(combinedHash("/a.pdf", at(10s)), 792692735u);
    // The ten seconds between the two dates move the balancer id from 5 to 15, so a document's id
    // depends on its date as well as on its path.
    EXPECT_EQ(balancerId("/a.pdf", at(10s)), 15u);
    EXPECT_EQ(balancerId("/a.pdf", at(0s)), 5u);
    EXPECT_EQ(balancerIdForHash(792692735u), 15u);

    // The 3 that opens the third group and the 9 that opens the fourth carry the version and
    // variant bits, which the StableUuid test checks on the raw bytes.
    EXPECT_EQ(stableUuid("abc").toString(), "90015098-3CD2-3FB0-9696-3F7D28E17F72");
}

TEST(CombinedHash, PercentEncodingOfPathsIsPinned) {
    // These values are stored in every shard database: a change of the
    // encoded character set would orphan every existing index.
    const WallTime t = at(1'700'000'000s);
    // Space, #, parentheses, & and % stand together in one name, so a change in how any one of
    // them is encoded alters the hash.
    EXPECT_EQ(combinedHash("/home/anna/Rechnung #1 (Kopie) & 50%.pdf", t), 2432487946u);
    EXPECT_EQ(combinedHash("/home/anna/Caf\u00e9.pdf", t), 1665345405u);
    EXPECT_EQ(balancerId("/home/anna/Caf\u00e9.pdf", t), 5u);
}

// The same name can be spelled with one code point for the accented letter or with a letter and a
// combining accent. Both must lead to one hash and one balancer id, or a document would be looked
// for under the wrong one.
TEST(CombinedHash, DecomposedPathHasTheIdentityOfItsComposedForm) {
    const WallTime t = at(1'700'000'000s);
    EXPECT_EQ(combinedHash("/home/anna/Cafe\u0301.pdf", t), combinedHash("/home/anna/Caf\u00e9.pdf", t));
    EXPECT_EQ(balancerId("/home/anna/Cafe\u0301.pdf", t), balancerId("/home/anna/Caf\u00e9.pdf", t));
}

TEST(CombinedHash, NamesThatAreNotUtf8AreEncodedFromTheirBytes) {
    const WallTime t = at(5s);
    // The lone byte E9 is not valid UTF-8. It must appear as %E9 in the URL text instead of being
    // dropped or replaced.
    EXPECT_EQ(combinedHash("/x/caf\xe9.pdf", t), combinedHashOfUrlText("file:///x/caf%E9.pdf", t));
    // Names that differ only in an invalid byte must stay apart, which a common replacement
    // character would prevent.
    EXPECT_NE(combinedHash("/x/caf\xe9.pdf", t), combinedHash("/x/caf\xe8.pdf", t));
    // The valid letter is the two bytes C3 A9 in UTF-8, so it must not be taken for the single
    // byte E9.
    EXPECT_NE(combinedHash("/x/caf\xe9.pdf", t), combinedHash("/x/caf\u00e9.pdf", t));
}

TEST(CombinedHash, TimePartIsWholeSecondsClampedIntoItsRange) {
    // Fractions are cut off, not rounded: 10.9 s counts as 10, not 11.
    EXPECT_EQ(combinedHash("/a.pdf", at(10900ms)), combinedHash("/a.pdf", at(10s)));
    EXPECT_EQ(combinedHashTimePart(at(-500ms)), 0u);
    EXPECT_EQ(combinedHashTimePart(at(-5s)), 0u);
    EXPECT_EQ(combinedHashTimePart(at(std::chrono::seconds(0xFFFF'FFFFLL))), 0xFFFF'FFFFu);
    // Cut to 32 bits, 0x1'0000'0005 would wrap round to 5 and look like a date in 1970. Clamping
    // gives the largest value instead.
    EXPECT_EQ(combinedHashTimePart(at(std::chrono::seconds(0x1'0000'0005LL))), 0xFFFF'FFFFu);
    EXPECT_EQ(combinedHashTimePart(WallTime::max()), 0xFFFF'FFFFu);
    EXPECT_EQ(combinedHashTimePart(WallTime::min()), 0u);
}

TEST(CombinedHash, WithoutADateTheFilesModificationDateIsUsed) {
    testsupport::TempHome home;
    const auto file = home.scratch() / "doc.pdf";
    std::ofstream(file) << "x";
    // A fixed date is set because the file was written just now and its own date would differ on
    // each run.
    ula::setFileModificationDate(file, at(1'234'567'890s));
    EXPECT_EQ(combinedHash(file, std::nullopt), combinedHash(file, at(1'234'567'890s)));

    testing::internal::CaptureStdout();
    // A file that is gone has no date to read, so its hash is that of the epoch: the time part is
    // 0 and the call still returns a value.
    EXPECT_EQ(combinedHash(home.scratch() / "gone.pdf", std::nullopt), combinedHash(home.scratch() / "gone.pdf", at(0s)));
    // Ends the capture and drops the text, which is not part of what is checked.
    testing::internal::GetCapturedStdout();
}

TEST(StableUuid, IsDeterministicAndMarksVersionAndVariant) {
    EXPECT_EQ(stableUuid("/home/anna/a.pdf"), stableUuid("/home/anna/a.pdf"));
    // The prefix keeps a mail and a file apart even if the rest of their texts is the same.
    EXPECT_NE(stableUuid("/home/anna/a.pdf"), stableUuid("mail:/home/anna/a.pdf"));
    // No normalisation inside: callers compose first where they need to.
    EXPECT_NE(stableUuid("Caf\u00e9"), stableUuid("Cafe\u0301"));
    // The upper half of byte 6 must be 3 and the top two bits of byte 8 must be binary 10. The
    // empty text is a valid input.
    auto bytes = stableUuid("").bytes();
    EXPECT_EQ(bytes[6] & 0xF0, 0x30);
    EXPECT_EQ(bytes[8] & 0xC0, 0x80);
    // Each digest starts afresh, whatever the thread digested before.
    const std::string pinned = "90015098-3CD2-3FB0-9696-3F7D28E17F72";
    // The earlier input is empty, one byte or 1000 bytes long, so leftovers of different sizes
    // would show if a digest kept anything from the one before.
    for (const std::string& before : std::vector<std::string>{"", "a", std::string(1000, 'x')}) {
        std::string onThread;
        // On a new thread the earlier text is the first one digested there. The join has to come
        // before onThread is read, since the thread writes it.
        std::thread([&] {
            (void)stableUuid(before);
            onThread = stableUuid("abc").toString();
        }).join();
        EXPECT_EQ(onThread, pinned) << "after " << before.size() << " bytes";
        (void)stableUuid(before);
        // The same check on the test's own thread, which has already digested the texts of the
        // earlier rounds.
        EXPECT_EQ(stableUuid("abc").toString(), pinned) << "after " << before.size() << " bytes";
    }
}

TEST(PimItem, InitialiserComposesNonAsciiNamesOnly) {
    auto decomposed = makeItem("/x/Cafe\u0301.pdf", "Cafe\u0301.pdf");
    EXPECT_EQ(decomposed.fileName(), "Caf\u00e9.pdf");
    // Only the display name is composed. The path keeps its bytes, because a file system that
    // compares names byte by byte would not find the file under the other spelling.
    EXPECT_EQ(decomposed.urlString(), "/x/Cafe\u0301.pdf");
    EXPECT_EQ(makeItem("/x/plain.pdf", "plain.pdf").fileName(), "plain.pdf");
    // A name that is not valid UTF-8 cannot be composed and must come through byte for byte.
    EXPECT_EQ(makeItem("/x/bad", "caf\xe9").fileName(), "caf\xe9");
    EXPECT_EQ(decomposed.url(), fs::path("/x/Cafe\u0301.pdf"));
}

TEST(PimItem, EqualityAndHashLookOnlyAtIdAndUrl) {
    auto a = makeItem("/x/a.pdf", "a.pdf", PimItemProcessingStates::readyForProcessing);
    // Name, state and date differ from the first item, but the path and therefore the id are the
    // same.
    auto b = makeItem("/x/a.pdf", "other name", PimItemProcessingStates::complete, at(7s));
    auto c = makeItem("/x/c.pdf", "a.pdf", PimItemProcessingStates::readyForProcessing);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<PimItem>{}(a), std::hash<PimItem>{}(b));
    EXPECT_NE(a, c);

    std::unordered_set<PimItem> set{a};
    // The set refuses b as a duplicate and keeps a, with its old name and state. Code that wants
    // the newer record in a set has to erase the old one first.
    EXPECT_FALSE(set.insert(b).second);
    EXPECT_TRUE(set.insert(c).second);
}

TEST(PimItem, CopiesShareTheirTextsAndAMovedFromRecordStaysWhole) {
    const auto original = makeItem("/x/a.pdf", "a.pdf");
    const auto copy = original;
    EXPECT_EQ(&copy.urlString(), &original.urlString()) << "a folder's maps hold every document several times";
    auto moved = original;
    // A moved-from std::string has an unspecified value, so a plain member-wise move of texts
    // would not guarantee what is expected next.
    const auto target = std::move(moved);
    EXPECT_EQ(moved.urlString(), "/x/a.pdf") << "a moved-from record stays whole";
    EXPECT_EQ(target.fileName(), "a.pdf");
    EXPECT_EQ(target.rootFolderUrl(), fs::path("/root"));
}

// A swap exchanges every value and the shared texts themselves, so a list
// reordered by swaps holds the same records, sharing as before.
TEST(PimItem, SwappedRecordsExchangeEveryValueAndTheirTexts) {
    const PimItem first = makeItem("/x/a.pdf", "a.pdf", PimItemProcessingStates::complete, at(100s), at(50s), at(70s));
    // Differs from the first record in every field compared below, so a swap that forgot one field
    // would fail.
    const PimItem second(stableUuid("mail:1"), "1", "Betreff", 3, 4, 5, at(200s), at(60s), at(9s),
                         PimItemTypes::emailMessage, SearchResultTypes::fuzzy, PimItemProcessingStates::error, "/mail",
                         "INBOX", std::nullopt);
    // The tuple holds copies, so it compares values only. Whether the texts themselves changed
    // hands is checked through their addresses.
    const auto fields = [](const PimItem& item) {
        return std::tuple(item.id(), item.urlString(), item.fileName(), item.combinedHash(), item.contentHash(),
                          item.totalPageCount(), item.fileModifiedDate(), item.fileCreatedDate(),
                          item.fileContentCreatedDate(), item.type(), item.searchResultType(), item.processingState(),
                          item.rootFolderUrl(), item.mailbox(), item.indexedDate());
    };
    PimItem a = first, b = second;
    // Unqualified, so that argument-dependent lookup can find a swap that belongs to PimItem.
    swap(a, b);
    EXPECT_EQ(fields(a), fields(second));
    EXPECT_EQ(fields(b), fields(first));
    EXPECT_EQ(&a.urlString(), &second.urlString()) << "the texts change hands, not copies of them";
    EXPECT_EQ(&b.urlString(), &first.urlString());
}

// A new version built from the old record shares the old texts only where
// every text is the same; any other text gives the new version its own, with
// the values it was given.
TEST(PimItem, ANewVersionSharesTheTextsOfTheOldOneOnlyWhereAllAreEqual) {
    // The constructor composes the name, so old.fileName() is already the composed spelling while
    // the path stays decomposed.
    const auto old = makeItem("/x/Cafe\u0301.pdf", "Cafe\u0301.pdf", PimItemProcessingStates::readyForProcessing);
    struct Case {
        const char* what;
        std::string path;
        std::string name;
        fs::path root;
        std::optional<std::string> mailbox;
        bool shared;
    };
    // Each row after the first changes one text. The second row passes the decomposed name, which
    // ends up equal to the old one after composing, yet is not shared: the text as given is what
    // counts.
    const std::vector<Case> cases = {
        {"same texts", old.urlString(), old.fileName(), "/root", std::nullopt, true},
        {"the name as given before composing", old.urlString(), "Cafe\u0301.pdf", "/root", std::nullopt, false},
        {"another name", old.urlString(), "b.pdf", "/root", std::nullopt, false},
        {"another path", "/x/b.pdf", old.fileName(), "/root", std::nullopt, false},
        {"another root folder", old.urlString(), old.fileName(), "/other", std::nullopt, false},
        {"a mailbox", old.urlString(), old.fileName(), "/root", "INBOX", false},
    };
    for (const auto& c : cases) {
        // Id and numbers are the same in each round and most numbers differ from the old record,
        // so they cannot be what decides about sharing.
        const PimItem next(old, old.id(), c.path, c.name, 7, 8, 3, at(200s), at(60s), at(1s), PimItemTypes::file,
                           SearchResultTypes::fuzzy, PimItemProcessingStates::complete, c.root, c.mailbox, at(300s));
        EXPECT_EQ(&next.urlString() == &old.urlString(), c.shared) << c.what;
        EXPECT_EQ(next.urlString(), c.path) << c.what;
        EXPECT_EQ(next.fileName(), c.name == "Cafe\u0301.pdf" ? "Caf\u00e9.pdf" : c.name) << c.what;
        EXPECT_EQ(next.rootFolderUrl(), c.root) << c.what;
        EXPECT_EQ(next.mailbox(), c.mailbox) << c.what;
        EXPECT_EQ(next.combinedHash(), 7u);
        EXPECT_EQ(next.contentHash(), 8u);
        EXPECT_EQ(next.totalPageCount(), 3);
        EXPECT_EQ(next.fileModifiedDate(), at(200s));
        EXPECT_EQ(next.fileCreatedDate(), at(60s));
        EXPECT_EQ(next.fileContentCreatedDate(), at(1s));
        EXPECT_EQ(next.searchResultType(), SearchResultTypes::fuzzy);
        EXPECT_EQ(next.processingState(), PimItemProcessingStates::complete);
        EXPECT_EQ(next.indexedDate(), at(300s));
    }
}

TEST(PimItem, RecordsOfOneRootFolderShareOneCopyOfItsPath) {
    const auto a = makeItem("/x/a.pdf", "a.pdf");
    const auto b = makeItem("/x/b.pdf", "b.pdf");
    EXPECT_EQ(&a.rootFolderUrl(), &b.rootFolderUrl()) << "100,000 records of a folder name it";
    // The first item stays alive until the join, so the thread can compare against its address. A
    // joinable std::thread must be joined before it is destroyed, or the program terminates.
    std::thread other([&] {
        const auto c = makeItem("/x/c.pdf", "c.pdf");
        EXPECT_EQ(&c.rootFolderUrl(), &a.rootFolderUrl()) << "records built on another thread share it too";
    });
    other.join();
    // Built directly because makeItem() always uses "/root". A second root folder must get its own
    // path and leave the first one's unchanged.
    const PimItem elsewhere(stableUuid("/y/d.pdf"), "/y/d.pdf", "d.pdf", 1, 2, -1, at(1s), at(1s), at(0s),
                            PimItemTypes::file, SearchResultTypes::normal, PimItemProcessingStates::complete, "/y",
                            std::nullopt, std::nullopt);
    EXPECT_EQ(elsewhere.rootFolderUrl(), fs::path("/y"));
    EXPECT_EQ(a.rootFolderUrl(), fs::path("/root"));
}

TEST(PimItem, AddedDateIsIndexedDateElseTheLaterFileDate) {
    EXPECT_EQ(makeItem("/a", "a", PimItemProcessingStates::complete, at(100s), at(50s)).addedDate(), at(100s));
    EXPECT_EQ(makeItem("/a", "a", PimItemProcessingStates::complete, at(100s), at(200s)).addedDate(), at(200s));
    // The indexed date wins even when it is the earliest: 7 s is taken although the file dates are
    // 100 s and 200 s.
    EXPECT_EQ(makeItem("/a", "a", PimItemProcessingStates::complete, at(100s), at(200s), at(7s)).addedDate(), at(7s));
}

TEST(PimItemProcessingStates, RawValuesRoundTripAndInvalidOnesGiveNothing) {
    // The numbers have gaps at 2 and 12, so a plain range check from 1 to 15 would accept values
    // that stand for no state.
    for (std::int64_t raw : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15}) {
        auto state = pimItemProcessingStatesFromRawValue(raw);
        // Must stop the test on failure, because the next line dereferences the optional.
        ASSERT_TRUE(state) << raw;
        EXPECT_EQ(rawValue(*state), raw);
    }
    for (std::int64_t raw : {2, 12, 0, 16, -1}) EXPECT_FALSE(pimItemProcessingStatesFromRawValue(raw)) << raw;
}

TEST(PimItemProcessingStates, TerminalStates) {
    using S = PimItemProcessingStates;
    // The two lists together name thirteen states, as many as there are valid raw values above. A
    // new state belongs in one of them.
    for (S s : {S::complete, S::notSupported, S::pdfLocked, S::error, S::cloudFailed, S::cloudRejected})
        EXPECT_TRUE(isTerminal(s)) << rawValue(s);
    for (S s : {S::notProcessed, S::textFileProcessing, S::cloudProcessing, S::imageReady, S::uploaded,
                S::readyForProcessing, S::downloaded})
        EXPECT_FALSE(isTerminal(s)) << rawValue(s);
}
