// The pure rules behind the rows: kinds, heights and selectability, the hash
// that decides reloads, symbols, badges, mailbox names, day headers, what the
// list shows for a state, the folder path and the copies dragged rows hand out.
#include "Trovix/ui/list/CellDates.hpp"
#include "Trovix/ui/list/ListView.hpp"
#include "Trovix/ui/list/ListViewHeaderMenu.hpp"
#include "Trovix/ui/list/ResultRows.hpp"
#include "Trovix/ui/list/ResultTableModel.hpp"

#include "TestSupport/TempHome.hpp"
#include "UlaTools/DateHelpers.hpp"
#include "UlaViews/SymbolIcons.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace trovix;
using namespace trovix::ui::list;
using State = PimItemProcessingStates;

// Builds an item whose id depends on the path alone, so two calls with the same path give equal
// ids even if state, dates or name differ. The row comparison below relies on this to change one
// property at a time.
PimItem makeItem(const std::string& path, PimItemTypes type = PimItemTypes::file, State state = State::complete,
                 WallTime modified = WallTime{}, std::int64_t pages = 1, std::string name = {}) {
    return PimItem(stableUuid(path), path, name.empty() ? fs::path(path).filename().string() : name, 7, 0, pages,
                   modified, modified, modified, type, SearchResultTypes::normal, state, "/root", std::nullopt,
                   std::nullopt);
}

TEST(ResultRowsTest, EachTypeHasItsCellHeightAndSelectability) {
    struct Case {
        PimItemTypes type;
        const char* identifier;
        // The mail height is two lines plus 6, here 2 * 24 + 6 = 54.
        int height; // at font size 13: h = 24
        bool selectable;
    };
    for (const auto& c : std::vector<Case>{{PimItemTypes::folder, "DirCell", 24, true},
                                           {PimItemTypes::folderBackNavigationItem, "DirCell", 24, true},
                                           {PimItemTypes::sidebarScannerItem, "ScanCell", 72, true},
                                           {PimItemTypes::scannerDateHeader, "HeaderCell", 32, false},
                                           {PimItemTypes::emailMessage, "MailCell", 54, true},
                                           {PimItemTypes::file, "FileCell", 24, true},
                                           {PimItemTypes::search, "FileCell", 24, true}}) {
        // Names the cell in a failure message, since the checks in the loop share the same source
        // lines.
        SCOPED_TRACE(c.identifier);
        // Compares the characters; comparing the two pointers would say nothing about the text.
        EXPECT_STREQ(reuseIdentifier(rowKind(c.type)), c.identifier);
        EXPECT_EQ(rowHeight(rowKind(c.type), 13), c.height);
        EXPECT_EQ(isSelectableRow(c.type), c.selectable);
    }
    // A second font size shows that heights grow with the font: the line height is 31 at size 20
    // against 24 at size 13, which makes the mail row 68 high.
    EXPECT_EQ(rowHeight(ListRowKind::mail, 20), 2 * 31 + 6);
}

// Covers both directions: a change that must count as the same rows, and then changes that must
// not.
TEST(ResultRowsTest, OnlyIdsStatesAndNamesMakeRowsDiffer) {
    const std::vector<PimItem> base{makeItem("/root/a.pdf"), makeItem("/root/b.pdf")};
    const WallTime later = WallTime{} + std::chrono::hours(48);
    EXPECT_TRUE(sameRows({makeItem("/root/a.pdf", PimItemTypes::file, State::complete, later, 9), base[1]}, base))
        << "dates and page counts don't count";
    // In order: a missing row, the same rows swapped, another state, another name under the same
    // id, and another id. The swapped case means position counts, so a comparison as sets would
    // fail here.
    for (const auto& changed : std::vector<std::vector<PimItem>>{
             {base[0]},
             {base[1], base[0]},
             {makeItem("/root/a.pdf", PimItemTypes::file, State::error), base[1]},
             {makeItem("/root/a.pdf", PimItemTypes::file, State::complete, {}, 1, "renamed.pdf"), base[1]},
             {makeItem("/root/c.pdf"), base[1]}})
        EXPECT_FALSE(sameRows(changed, base));
}

TEST(ResultRowsTest, SymbolsAndBadgesFollowExtensionAndState) {
    // Upper-case extensions must match like lower-case ones. A name without an extension gets the
    // plain "doc", and so does a presentation.
    for (const auto& [name, symbol] : std::vector<std::pair<std::string, std::string>>{
             {"Rechnung.PDF", "doc.richtext"}, {"foto.HEIC", "photo"},   {"notiz.txt", "doc.plaintext"},
             {"liste.xlsx", "tablecells"},     {"film.mp4", "play.rectangle"}, {"brief.docx", "doc.text"},
             {"folien.pptx", "doc"},           {"ohne", "doc"}})
    {
        EXPECT_EQ(fileTypeSymbolName(name), symbol) << name;
        // A symbol name is just a string, so a misspelt one would go unnoticed without looking it
        // up in the icon set.
        EXPECT_TRUE(ula::views::hasSymbol(symbol)) << symbol;
    }

    // No value means that no badge is drawn, which holds for finished as well as unsupported
    // files. An error and a file still waiting share one badge.
    for (const auto& [state, badge] : std::vector<std::pair<State, std::optional<std::string>>>{
             {State::complete, std::nullopt},
             {State::notSupported, std::nullopt},
             {State::cloudProcessing, "cloud"},
             {State::uploaded, "cloud"},
             {State::pdfLocked, "lock"},
             {State::cloudFailed, "exclamationmark.icloud"},
             {State::cloudRejected, "exclamationmark.icloud"},
             {State::error, "m.square"},
             {State::readyForProcessing, "m.square"}})
    {
        EXPECT_EQ(processingBadgeSymbol(state), badge) << rawValue(state);
        // Two of the states have no badge, and an empty optional must not be dereferenced.
        if (badge) {
            EXPECT_TRUE(ula::views::hasSymbol(*badge)) << *badge;
        }
    }

    EXPECT_TRUE(isEditableImage("IMG_1.HEIC"));
    EXPECT_FALSE(isEditableImage("notiz.txt"));
}

TEST(ResultRowsTest, MailboxNamesAreThePathsPiecesDecoded) {
    // In the first case scheme and server drop out, "Sub%20Folder" becomes "Sub Folder", and the
    // pieces are joined with " / ". An address without a folder, blank text and a missing value
    // give no name. A broken escape such as "%ZZ" stays as it is instead of discarding the name.
    for (const auto& [mailbox, name] : std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>{
             {"imap://anna@mail.example.com/INBOX/Sub%20Folder", "INBOX / Sub Folder"},
             {"imap://anna@mail.example.com", std::nullopt},
             {"imap://anna@mail.example.com/", std::nullopt},
             {"  Archiv/2024  ", "Archiv / 2024"},
             {"Bad%ZZpiece", "Bad%ZZpiece"},
             {"   ", std::nullopt},
             {std::nullopt, std::nullopt}})
        EXPECT_EQ(mailboxDisplayName(mailbox), name) << mailbox.value_or("(none)");
}

TEST(ResultRowsTest, DayHeadersNameTodayAndYesterdayInTheirLanguage) {
    const auto now = std::chrono::system_clock::now();
    const auto yesterday = now - std::chrono::hours(24);
    // Ten days back is neither today nor yesterday, so the title must be the bare date without a
    // leading word.
    const auto older = now - std::chrono::hours(24 * 10);
    EXPECT_EQ(headerTitle(now, ScanDateFormatStyle::short_, "en"), "Today, " + dayText(now, ScanDateFormatStyle::short_));
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the title begins with this word.
    EXPECT_EQ(headerTitle(now, ScanDateFormatStyle::long_, "de").rfind("Heute, ", 0), 0u);
    // An empty language code gives the English words.
    EXPECT_EQ(headerTitle(yesterday, ScanDateFormatStyle::long_, "").rfind("Yesterday, ", 0), 0u);
    EXPECT_EQ(headerTitle(yesterday, ScanDateFormatStyle::long_, "de").rfind("Gestern, ", 0), 0u);
    EXPECT_EQ(headerTitle(older, ScanDateFormatStyle::medium, "en"), dayText(older, ScanDateFormatStyle::medium));
    // An unknown raw value gives no style, so the caller has to choose a fallback.
    EXPECT_EQ(scanDateFormatStyleFromRawValue(7), std::nullopt);
    EXPECT_EQ(scanDateFormatStyleFromRawValue(3), ScanDateFormatStyle::short_);
}

TEST(ResultRowsTest, TheListFaceFollowsQueryLengthAndRows) {
    // The number of hits and the number of rows are separate because rows can be present without a
    // search, as in the last case, and are then still shown as a table.
    struct Case {
        bool searching;
        std::string text;
        std::size_t hits, rows;
        ListFace face;
    };
    // The minimum length passed below is 3. The space in "a b" isn't counted, which leaves 2
    // characters, too short a query, and so the empty area; "abc" reaches 3 and gets the
    // placeholder. With hits present, even the short query shows the table.
    for (const auto& c : std::vector<Case>{{true, "a b", 0, 0, ListFace::emptyArea},
                                           {true, "a b", 4, 4, ListFace::table},
                                           {true, "a\tb", 0, 0, ListFace::placeholder}, // a tab counts
                                           {true, "abc", 0, 0, ListFace::placeholder},
                                           {false, "a", 0, 0, ListFace::placeholder},
                                           {false, "", 0, 2, ListFace::table}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(listFace(c.searching, c.text, 3, c.hits, c.rows), c.face);
    }
}

TEST(ResultRowsTest, ThePathRunsFromTheFolderUpToItsRoot) {
    // Both ends belong to the result, the folder first and the root last; a folder that is itself
    // the root therefore gives one entry.
    EXPECT_EQ(folderPathComponents("/r/a/b", "/r"), (std::vector<fs::path>{"/r/a/b", "/r/a", "/r"}));
    EXPECT_EQ(folderPathComponents("/r", "/r"), (std::vector<fs::path>{"/r"}));
    EXPECT_TRUE(folderPathComponents("/elsewhere/x", "/r").empty()) << "never arrives at the root";
}

TEST(ResultRowsTest, DraggedRowsHandOutFreshCopiesOfTheirFiles) {
    testsupport::TempHome home;
    const fs::path file = home.scratch() / "Belege" / "a.pdf";
    fs::create_directories(file.parent_path());
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // the first copy is made.
    std::ofstream(file) << "pdf";
    // The test doesn't create this folder, so dragCopy has to cope with a destination that doesn't
    // exist yet.
    const fs::path temporary = home.scratch() / "tmp";

    const auto first = dragCopy(makeItem(file.string()), temporary);
    // The same file again: the name is already taken, so the number goes before the extension,
    // giving "a 1.pdf", and the first copy isn't overwritten.
    const auto second = dragCopy(makeItem(file.string()), temporary);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, temporary / "a.pdf");
    EXPECT_EQ(*second, temporary / "a 1.pdf");
    EXPECT_TRUE(fs::exists(file)) << "the indexed file stays";

    // Refused because the item is a folder; the next check is refused because its file doesn't
    // exist.
    EXPECT_FALSE(dragCopy(makeItem(file.parent_path().string(), PimItemTypes::folder), temporary));
    EXPECT_FALSE(dragCopy(makeItem((home.scratch() / "gone.pdf").string()), temporary));
    // The item's type says file here, but its path is a folder, so the type alone doesn't decide.
    // Copying a folder into itself would keep meeting its own copy.
    EXPECT_FALSE(dragCopy(makeItem(file.parent_path().string()), file.parent_path() / "inner"))
        << "a destination inside the source";
}

} // namespace
