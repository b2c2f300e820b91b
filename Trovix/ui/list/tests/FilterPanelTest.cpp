// The search header and the filter panel offscreen over real indexed
// documents (a text PDF, a PNG picture and text files in two searchable
// folders): the header's faces and count line, the sort popup, the filter
// button and its tool window, and every kind of filter section narrowing
// the real result list, driven with the mouse and the keyboard. Pictures of
// the header, the popup and the panel are saved under TROVIX_SCREENSHOT_DIR
// when it is set.
#include "ListPaneFixture.hpp"

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/models/search/SearchFilterViewModel.hpp"
#include "Trovix/ui/list/ListSearchHeaderView.hpp"
#include "Trovix/ui/list/NeedMoreCharactersView.hpp"
#include "Trovix/ui/list/filter/FilterPanelController.hpp"
#include "Trovix/ui/list/filter/PimFilterButton.hpp"
#include "Trovix/ui/list/filter/RangeSliderView.hpp"
#include "Trovix/ui/list/filter/SearchFilterPanelView.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace listtest {
namespace {

using ui::list::DualThumbSlider;
using ui::list::FilterPanelController;
using ui::list::ListSearchHeaderView;
using ui::list::RangeFilterSection;
using ui::list::SearchFilterPanelView;

// Both the header and the panel's controller work on the one filter that is attached to the search
// model, so a click in either is seen in `search->items()`, in the header's count line and in the
// panel's title. A typical test runs `searchAll`, opens the panel with `openPanel`, fetches a part
// of it with `section` and compares `shown()` with the file names it expects.
class FilterPanelTest : public ListPaneFixture {
protected:
    // The archive is a second searchable folder beside the base fixture's `root`. The pane and its
    // header come last, after the documents have been reported to the models.
    FilterPanelTest() {
        folders.add(archive);
        search->setFilter(filter.get());
        // Four hits of "rechnung": sizes, dates, pages and folders all differ.
        addReal(root / "strom.pdf", {"Rechnung Strom", "Seite zwei", "Seite drei"}, searchtest::day(10),
                [](const fs::path& file) {
                    testsupport::writeTextPdf(file, {"Rechnung Strom", "Seite zwei", "Seite drei"});
                });
        addReal(root / "beleg.png", {"Rechnung Beleg"}, searchtest::day(20),
                [](const fs::path& file) { testsupport::writeTextPng(file, "Rechnung Beleg", 600, 300); });
        folders.addDocument(root / "notiz.txt", {"Rechnung Rechnung notiz"}, searchtest::day(30));
        folders.addDocument(archive / "alt.txt", {"Rechnung alt"}, searchtest::day(2));
        deliverReports();

        makePane();
        pane->resize(520, 420);
        // The callback counts its calls in place of opening a preferences window, which lets a
        // test check both that it ran and that it ran once.
        header = new ListSearchHeaderView(
            {*gs, models, settings, [this] { ++preferencesShown; }}, controller);
        pane->setSearchHeader(header);
    }

    // The order matters. The pane goes first because the header inside it refers to the controller
    // and the models of this class. The filter's threads must end before the filter is destroyed,
    // and the search model must let go of its pointer to it: `search` belongs to the base class
    // and outlives this class's members. The base destructor resets `pane` again, which does
    // nothing on an empty pointer.
    ~FilterPanelTest() override {
        pane.reset();
        filter->waitForMetadataThreads();
        search->setFilter(nullptr);
    }

    // Registers the document with the page texts it should be found by, then lets `write` put a
    // real PDF or picture at the same path. The size filter needs such real file sizes.
    void addReal(const fs::path& file, const std::vector<std::string>& pages, WallTime modified,
                 const std::function<void(const fs::path&)>& write) {
        folders.addDocument(file, pages, modified);
        write(file);
        // Writing gives the file the current time as its modification date, so the wanted date has
        // to be set after `write`.
        ula::setFileModificationDate(file, modified);
    }

    /// Searches over both folders by relevance (which counts the matches) and
    /// waits until the filter offers the new values.
    void searchAll(const std::string& text) {
        // Relevance is needed by the match count section: in this order the hits carry their
        // number of matches.
        gs->setSearchParameters(searchtest::query({root, archive}, text, SortOrders::relevance));
        gs->runSearch();
        settle();
        // The filter's threads are awaited after the hits have been applied, and the second
        // `settle` gives what they queued for the main thread its turn. Without both, a test could
        // open the panel on the values of an earlier search.
        filter->waitForMetadataThreads();
        settle();
        // The busy flag drops on the manual clock, so time has to move before the pane shows the
        // hits.
        time.advance(1);
    }

    // Sorted by byte value, so expected lists are written in alphabetical order and say nothing
    // about the sort order of the list itself.
    std::vector<std::string> shown() {
        auto names = searchtest::names(search->items());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The button toggles the panel, so this must be called while the panel is hidden; a click on a
    // visible panel would close it and fail the expectation.
    SearchFilterPanelView& openPanel() {
        QTest::mouseClick(&header->filterButton(), Qt::LeftButton);
        EXPECT_TRUE(controller.isPanelVisible());
        return *controller.panelView();
    }

    // `name` is the Qt object name and `T` the widget class, and both must match. The search
    // starts at the controller's panel, so open the panel first.
    template <typename T> T& section(const char* name) {
        auto* found = controller.panel()->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }

    // The main queue runs before the grab so that pending updates are in the picture. It runs
    // without the environment variable too, so a test behaves the same either way.
    void save(QWidget& widget, const std::string& name) {
        testsupport::pumpMainQueue();
        if (const char* dir = std::getenv("TROVIX_SCREENSHOT_DIR"))
            widget.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
    }

    fs::path archive = home.scratch() / "Archiv";
    // Declared before `models` and `controller`, which refer to it: members are built in this
    // order and destroyed in reverse. `search`, also referred to by `models`, exists already
    // because the base constructor made it.
    std::unique_ptr<models::search::SearchFilterViewModel> filter = std::make_unique<models::search::SearchFilterViewModel>();
    ui::list::FilterModels models{*filter, *search, style, 13};
    FilterPanelController controller{models, settings};
    // Created in the constructor and handed to the pane; this fixture doesn't delete it, and it
    // must not be used after `pane.reset()`.
    ListSearchHeaderView* header = nullptr;
    int preferencesShown = 0;
};

TEST_F(FilterPanelTest, HeaderFacesFollowTheQueryAndTheShortQueryHintOpensTheSearchPreferences) {
    // Starts on another tab, so that the later check for the search tab proves that the click
    // changed it.
    gs->setSelectedSettingsViewTab(models::sheets::SettingsViewTabs::appearance);
    // No search is run for these queries: the face follows from the text alone. Three spaces are
    // as long as the minimum but still ask for more characters, so blanks don't count, while
    // "rech" shows the results face before there are any hits.
    const struct {
        std::string query;
        QString mode;
    } cases[] = {{"", "empty"}, {"r", "needMoreCharacters"}, {"   ", "needMoreCharacters"}, {"rech", "results"}};
    for (const auto& c : cases) {
        gs->setSearchParameters(searchtest::query({root, archive}, c.query));
        EXPECT_EQ(header->currentMode(), c.mode) << c.query;
    }
    gs->setSearchParameters(searchtest::query({root, archive}, "r"));
    EXPECT_EQ(header->needMoreCharacters().message(), "Enter 2 more characters to start the search.");
    // The hint counts what is missing from the setting: "r" lacked 2 of 3 characters, and with the
    // minimum raised to 5, "re" lacks 5 - 2 = 3.
    settings.set(SettingsKeys::startSearchCharacterCountKey, 5);
    gs->setSearchParameters(searchtest::query({root, archive}, "re"));
    EXPECT_EQ(header->needMoreCharacters().message(), "Enter 3 more characters to start the search.");

    // One click on the info widget does two things, choosing the search tab and asking for the
    // preferences window.
    QTest::mouseClick(header->needMoreCharacters().findChild<QWidget*>("needMoreCharactersInfo"), Qt::LeftButton);
    EXPECT_EQ(gs->selectedSettingsViewTab(), models::sheets::SettingsViewTabs::search);
    EXPECT_EQ(preferencesShown, 1);
    save(*header, "header-short-query");
}

TEST_F(FilterPanelTest, InTheNarrowestListTheHeaderShowsItsWholeTexts) {
    // The fixture's width of 520 would hide a cut-off text, so the pane is made narrow before any
    // text is measured.
    pane->resize(200, 420);
    pane->show();
    // Each text of the header, complete within its label at the list's least width.
    const auto whollyShown = [](const QLabel* label) {
        // Measures the wrapped text at the label's present width, so a text that needs more lines
        // shows up as a greater height. Only the size is used, placed at the label's top left
        // corner, which keeps the label's alignment out of the comparison.
        const QRect needed = label->fontMetrics().boundingRect(label->contentsRect(), Qt::TextWordWrap, label->text());
        return label->isVisible() && label->contentsRect().contains(QRect(label->contentsRect().topLeft(), needed.size()));
    };
    // No search runs for the short query, so the state that shows the search header is set by
    // hand.
    gs->setUserinterfaceState(models::search::UserinterfaceStates::search);
    gs->setSearchParameters(searchtest::query({root, archive}, "r"));
    testsupport::pumpMainQueue();
    const auto* hint = header->needMoreCharacters().findChild<QLabel*>("needMoreCharactersText");
    ASSERT_TRUE(hint);
    EXPECT_TRUE(whollyShown(hint)) << hint->text().toStdString() << " in " << hint->width() << " × " << hint->height();

    searchAll("rechnung");
    // Applies the same hits again with a total of "at least 4400", which makes the count line
    // longer than four results would.
    search->applyResults(search->allItems(), search::ResultTotal::atLeast(4400), std::nullopt);
    testsupport::pumpMainQueue();
    const auto* count = header->findChild<QLabel*>("resultCount");
    ASSERT_TRUE(count);
    EXPECT_TRUE(whollyShown(count)) << count->text().toStdString();
    save(*header, "header-narrow");
}

TEST_F(FilterPanelTest, TheShortQueryHintSaysWhyAQueryFindsNothing) {
    // "ab" has two characters, one short of the minimum for an excluded term. The message repeats
    // the term as typed, with its minus sign.
    searchAll("auftrag -ab");
    EXPECT_EQ(header->currentMode(), "queryMessage");
    EXPECT_EQ(header->needMoreCharacters().message(), "Excluded terms need at least 3 characters: -ab");
    save(*header, "header-query-message");

    // Nine characters are enough to start a search, so this message comes from what the query is
    // made of and not from its length.
    searchAll("-rechnung"); // every document holds the word
    EXPECT_EQ(header->currentMode(), "queryMessage");
    EXPECT_EQ(header->needMoreCharacters().message(), "The query only excludes terms; add a term to search for.");

    // A valid query afterwards must bring the results face back, with no message left over.
    searchAll("rechnung");
    EXPECT_EQ(header->currentMode(), "results");
    EXPECT_EQ(header->countLine(), "Found 4 results");
}

TEST_F(FilterPanelTest, SectionsNarrowTheRealResultList) {
    searchAll("rechnung");
    const std::vector<std::string> all = {"alt.txt", "beleg.png", "notiz.txt", "strom.pdf"};
    // An assertion, because every narrowed list and every reset below is measured against these
    // four names.
    ASSERT_EQ(shown(), all);
    EXPECT_EQ(header->countLine(), "Found 4 results");
    EXPECT_EQ(header->badgeText(), "");
    EXPECT_EQ(header->filterButton().toolTip(), "Filter");

    auto& panel = openPanel();
    EXPECT_TRUE(controller.panel()->windowFlags().testFlag(Qt::Tool));
    // The seven match the sections this test looks up: size, date, pages, folder, match count,
    // tags and file type. The tags section is hidden here and still counted.
    EXPECT_EQ(panel.titleText(), "0 of 7 filters active");
    EXPECT_FALSE(panel.resetButton().isEnabled());
    // `isHidden` asks whether the section itself was put away, which is the choice under test;
    // `isVisible` would also depend on the widgets around it.
    for (const char* name : {"FileSizeFilterSection", "DateRangeFilterSection", "PageCountFilterSection",
                             "FolderFilterSection", "MatchCountFilterSection"})
        EXPECT_FALSE(section<QWidget>(name).isHidden()) << name;
    EXPECT_TRUE(section<QWidget>("FinderTagsFilterSection").isHidden()) << "no file carries a tag";
    auto& types = section<ui::list::FileTypeFilterSection>("FileTypeFilterSection");
    std::vector<QString> chipNames;
    for (auto* chip : types.chips()) chipNames.push_back(chip->objectName());
    // This order fixes the indexes used below: 0 is PDF, 1 is images and 2 is text.
    EXPECT_EQ(chipNames, (std::vector<QString>{"pdf", "images", "text"}));
    save(*controller.panel(), "filter-panel");

    // File type: two chips are one criterion.
    QTest::mouseClick(types.chips()[0], Qt::LeftButton);
    EXPECT_EQ(shown(), (std::vector<std::string>{"strom.pdf"}));
    // A second chip widens the list from one file to two, since a file may match either chip. The
    // title and the badge still count one filter.
    QTest::mouseClick(types.chips()[1], Qt::LeftButton);
    EXPECT_EQ(shown(), (std::vector<std::string>{"beleg.png", "strom.pdf"}));
    EXPECT_EQ(panel.titleText(), "1 of 7 filters active");
    EXPECT_TRUE(panel.resetButton().isEnabled());
    EXPECT_EQ(header->countLine(), "2 of 4 results");
    EXPECT_EQ(header->badgeText(), "1");
    EXPECT_EQ(header->filterButton().toolTip(), "Filter (1 active)");
    // The reset must clear the widgets as well as the filter, or the chips would show a choice
    // that no longer applies.
    QTest::mouseClick(&panel.resetButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), all);
    EXPECT_FALSE(types.chips()[0]->isChecked());

    // File size by keyboard: the lower thumb halfway writes a minimum of half the range.
    auto& size = section<RangeFilterSection>("FileSizeFilterSection");
    // Taken before the slider moves, so the expected minimum is worked out from the range of all
    // four hits.
    const auto sizeRange = filter->metadata().fileSizeRange;
    auto& sizeSlider = size.slider().slider();
    sizeSlider.setFocus(Qt::TabFocusReason);
    // Each Page Up moves the active thumb by a tenth of the track, so five presses take it from 0
    // to 0.5.
    for (int step = 0; step < 5; ++step) QTest::keyClick(&sizeSlider, Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(size.slider().lowerValue(), 0.5);
    QTest::keyClick(&sizeSlider, Qt::Key_Tab);
    EXPECT_EQ(sizeSlider.activeThumb(), ui::list::Thumb::upper) << "Tab goes to the other thumb first";
    // Qt reports Shift+Tab as the Backtab key with the Shift modifier. It leads back to the lower
    // thumb within the same slider.
    QTest::keyClick(&sizeSlider, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(sizeSlider.activeThumb(), ui::list::Thumb::lower);
    // The middle is counted from the lower bound, and integer division drops the half: a range of
    // 20 to 101 gives 20 + 81 / 2 = 60.
    const std::int64_t minimum = sizeRange.lowerBound + (sizeRange.upperBound - sizeRange.lowerBound) / 2;
    EXPECT_EQ(filter->filterState().fileSizeMin, minimum);
    // A thumb at the end of its track means no bound at all, not a bound equal to the largest
    // file.
    EXPECT_EQ(filter->filterState().fileSizeMax, std::nullopt);
    // The sizes of the PDF and the picture depend on the code that writes them, so the expected
    // names are worked out from the files on disk. Walking `all` in order keeps them sorted as
    // `shown()` returns them, and a file of exactly the minimum size is kept.
    std::vector<std::string> large;
    for (const auto& name : all) {
        const fs::path file = name == "alt.txt" ? archive / name : root / name;
        if (static_cast<std::int64_t>(fs::file_size(file)) >= minimum) large.push_back(name);
    }
    EXPECT_EQ(shown(), large);
    // Guards the comparison above, which two empty lists would also pass.
    EXPECT_FALSE(large.empty());
    QTest::mouseClick(&panel.resetButton(), Qt::LeftButton);
    EXPECT_EQ(size.slider().lowerValue(), 0) << "a cleared bound sends its thumb to the end";

    // Date by mouse: the upper thumb dragged to the middle of day 2 ... day 30 (day 16) keeps days 2 and 10.
    auto& date = section<RangeFilterSection>("DateRangeFilterSection");
    auto& dateSlider = date.slider().slider();
    const QSize area = dateSlider.size();
    // Turns a position from 0 to 1 into a point on the slider with the slider's own formula, so
    // that the press really lands on the thumb.
    const auto centre = [&](double f) {
        return QPoint(static_cast<int>(ui::list::DualThumbSliderState::thumbCenterX(f, area.width())), area.height() / 2);
    };
    // Press, move and release are sent one by one so that the filter can be checked in mid-drag.
    QTest::mousePress(&dateSlider, Qt::LeftButton, {}, centre(1));
    QTest::mouseMove(&dateSlider, centre(0.5));
    EXPECT_EQ(filter->filterState().dateRangeMax, std::nullopt) << "nothing is written while the thumb moves";
    QTest::mouseRelease(&dateSlider, Qt::LeftButton, {}, centre(0.5));
    ASSERT_TRUE(filter->filterState().dateRangeMax.has_value());
    EXPECT_EQ(shown(), (std::vector<std::string>{"alt.txt", "strom.pdf"}));
    QTest::mouseClick(&panel.resetButton(), Qt::LeftButton);
    EXPECT_EQ(date.slider().upperValue(), 1);

    // Pages: the text PDF has three pages, everything else one.
    auto& pages = section<RangeFilterSection>("PageCountFilterSection");
    auto& pageSlider = pages.slider().slider();
    pageSlider.setFocus(Qt::TabFocusReason);
    // Focus by Tab starts on the lower thumb, so End pushes that one up to the upper thumb. With
    // pages from 1 to 3 the minimum becomes 3, which a file of exactly three pages still meets.
    QTest::keyClick(&pageSlider, Qt::Key_End);
    EXPECT_EQ(filter->filterState().pageCountMin, 3);
    EXPECT_EQ(shown(), (std::vector<std::string>{"strom.pdf"}));
    EXPECT_EQ(pages.slider().caption(), QStringLiteral("3 \u2013 3"));
    QTest::mouseClick(&panel.resetButton(), Qt::LeftButton);

    // Folder: the archive's one hit; its row comes second (fewer results).
    auto& folder = section<ui::list::FolderFilterSection>("FolderFilterSection");
    // `root` holds three hits and the archive one, which puts the archive at index 1. A row's
    // object name is the full path of its folder.
    ASSERT_EQ(folder.rows().size(), 2u);
    EXPECT_EQ(folder.rows()[1]->objectName().toStdString(), archive.string());
    QTest::mouseClick(folder.rows()[1], Qt::LeftButton);
    EXPECT_EQ(shown(), (std::vector<std::string>{"alt.txt"}));

    // Match count on top: notiz.txt has two matches, the archive's hit one.
    auto& matches = section<ui::list::MatchCountFilterSection>("MatchCountFilterSection");
    // The folder filter is left on here: `alt.txt` is a text file in the archive and passes both
    // filters until the match count is added.
    QTest::mouseClick(types.chips()[2], Qt::LeftButton);
    matches.slider().setFocus();
    // The end of this slider is two matches, taken from `notiz.txt` although the folder filter
    // leaves that file out. Only so can the slider exclude `alt.txt`.
    QTest::keyClick(&matches.slider(), Qt::Key_End);
    EXPECT_EQ(filter->filterState().activeFilterCount(), 3);
    EXPECT_EQ(shown(), std::vector<std::string>{}) << "alt.txt has one match only";
    EXPECT_EQ(header->badgeText(), "3");
    save(*header, "search-header-filtered");
    save(*controller.panel(), "filter-panel-filtered");

    // The button's context menu resets without touching the panel.
    header->filterButton().menu().actions().front()->trigger();
    EXPECT_EQ(shown(), all);
    EXPECT_TRUE(controller.isPanelVisible());
    EXPECT_EQ(matches.slider().value(), 0);
}

TEST_F(FilterPanelTest, ThePanelOpensBelowItsButtonRemembersItsFrameAndACancelledSearchHidesIt) {
    searchAll("rechnung");
    // The place of the button on the screen is read below, and it is dependable once the window is
    // really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    openPanel();
    // Centred under the button, its title bar too: the window's outer top
    // edge 4 points below the button's bottom.
    const auto& button = header->filterButton();
    const QRect anchor(button.mapToGlobal(QPoint(0, 0)), button.size());
    const QRect frame = controller.panel()->frameGeometry();
    // `QRect::bottom()` is the last row inside the rectangle, so one is added to step below it,
    // then the gap of four. A button from 10 with a height of 20 has its bottom at 29, and the
    // frame starts at 34.
    EXPECT_EQ(frame.top(), anchor.bottom() + 1 + 4);
    // Centres are whole numbers, so odd and even widths can differ by a pixel or so.
    EXPECT_LE(std::abs(frame.center().x() - anchor.center().x()), 2);
    EXPECT_EQ(controller.panel()->size(), QSize(560, 320));

    // Escape in the panel puts it away as its close button does.
    controller.panel()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(controller.panel()));
    QTest::keyClick(controller.panel(), Qt::Key_Escape);
    EXPECT_FALSE(controller.isPanelVisible());
    // The stored value is the top of the frame with its title bar, and the default of -1 would
    // show up if nothing had been stored.
    EXPECT_EQ(settings.intValue(SettingsKeys::filterPanelYKey, -1), frame.top());

    openPanel();
    controller.panel()->move(60, 70);
    controller.panel()->resize(480, 260);
    EXPECT_EQ(settings.intValue(SettingsKeys::filterPanelXKey, -1), 60) << "a move of the visible panel is stored";
    EXPECT_EQ(settings.intValue(SettingsKeys::filterPanelWidthKey, -1), 480);
    // The second click on the button hides the panel, so the next `openPanel` has to restore it
    // from the settings.
    QTest::mouseClick(&header->filterButton(), Qt::LeftButton);
    EXPECT_FALSE(controller.isPanelVisible());
    openPanel();
    // `pos()` includes the window frame and `size()` does not, which matches what `move` and
    // `resize` were given above. The panel returns there and no longer opens under the button.
    EXPECT_EQ(QRect(controller.panel()->pos(), controller.panel()->size()), QRect(60, 70, 480, 260));

    // Turns a filter on first, so that the count of 0 after the cancelled search shows that it was
    // cleared.
    QTest::mouseClick(section<ui::list::FileTypeFilterSection>("FileTypeFilterSection").chips()[0], Qt::LeftButton);
    gs->cancelSearch();
    settle();
    time.advance(1);
    EXPECT_FALSE(controller.isPanelVisible());
    EXPECT_EQ(filter->filterState().activeFilterCount(), 0);
    openPanel();
    EXPECT_EQ(controller.panelView()->titleText(), "0 of 7 filters active");
}

TEST_F(FilterPanelTest, SortPopupStoresTheOrderAndSearchesAgainAQuarterSecondLater) {
    searchAll("rechnung");
    save(*header, "search-header");
    header->openPopup();
    auto& popup = header->popup();
    ASSERT_TRUE(popup.isVisible());
    EXPECT_TRUE(popup.windowFlags().testFlag(Qt::Popup));
    // Every order reads as one to choose; the current one alone is checked.
    EXPECT_TRUE(popup.isRowMarked(SortOrders::relevance));
    EXPECT_FALSE(popup.isRowMarked(SortOrders::a2z));
    EXPECT_EQ(popup.rowColor(SortOrders::a2z), popup.rowColor(SortOrders::relevance));
    EXPECT_EQ(popup.row("a2z")->iconSize(), popup.row("relevance")->iconSize());
    save(popup, "sort-popup");

    // Choosing the order already in use neither closes the popup nor starts the wait for a new
    // search.
    popup.row("relevance")->click();
    EXPECT_TRUE(popup.isVisible()) << "the current order changes nothing";

    popup.row("a2z")->click();
    // The order, its mark and the stored setting change at once; the popup and the search wait for
    // the clock, which stands still until `advance`.
    EXPECT_EQ(gs->currentSearchParameters().sortOrder, SortOrders::a2z);
    EXPECT_TRUE(popup.isRowMarked(SortOrders::a2z));
    EXPECT_FALSE(popup.isRowMarked(SortOrders::relevance));
    EXPECT_EQ(settings.stringValue(SettingsKeys::sortOrderKey, ""), "a2z");
    EXPECT_TRUE(popup.isVisible());
    time.advance(0.25);
    settle();
    EXPECT_FALSE(popup.isVisible());
    // Read straight from the model and not through `shown()`, whose sorting would hide a wrong
    // order.
    EXPECT_EQ(searchtest::names(search->items()),
              (std::vector<std::string>{"alt.txt", "beleg.png", "notiz.txt", "strom.pdf"}));

    // The popup closes at once, but the preferences follow a moment later on the clock, hence the
    // check for 0 before time moves.
    header->openPopup();
    popup.row("settings")->click();
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(preferencesShown, 0);
    time.advance(0.1);
    testsupport::pumpMainQueue();
    EXPECT_EQ(preferencesShown, 1);
    EXPECT_EQ(gs->selectedSettingsViewTab(), models::sheets::SettingsViewTabs::search);
}

} // namespace
} // namespace listtest
