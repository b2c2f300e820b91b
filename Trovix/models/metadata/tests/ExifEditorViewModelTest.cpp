// The single-image editor's model over real pictures, with the file work on
// its worker thread and results through the Qt main executor: loading, the
// modified rule, keyword and GPS edits, and saves that write nothing, fail
// and are retried, or overlap with further edits.
#include "Trovix/models/metadata/ExifEditorViewModel.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/models/metadata/MetadataEdits.hpp"

#include <gtest/gtest.h>

#include <fstream>

using trovix::metadata::GpsInfo;
using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::models::metadata::ExifEditorViewModel;
namespace fs = std::filesystem;

namespace {

using Words = std::vector<std::string>;

// Gives a test a scratch folder, pictures with planted metadata and models already loaded. A
// test's model is a local of its body, so it is gone before these members are torn down.
class ExifEditorViewModelTest : public ::testing::Test {
protected:
    ExifEditorViewModelTest() { fs::create_directories(folder); }

    fs::path picture(const std::string& name, const std::vector<testsupport::PlantedValue>& planted) {
        const auto file = folder / name;
        testsupport::writePicture(file);
        testsupport::plantMetadata(file, planted);
        return file;
    }

    /// Lets the worker finish and the main queue publish its results.
    void settle(ExifEditorViewModel& model) {
        // The order matters: the worker hands its result to the main queue, so pumping first could
        // find the queue empty and leave the model in its old state.
        model.waitForFileWork();
        testsupport::pumpMainQueue();
    }

    /// A model that has loaded `file`.
    std::unique_ptr<ExifEditorViewModel> loaded(const fs::path& file) {
        // A QObject can't be copied or moved, so the model is handed out by pointer. Signals a
        // test connects afterwards count nothing from the load.
        auto model = std::make_unique<ExifEditorViewModel>(file);
        model->load();
        settle(*model);
        return model;
    }

    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    // Declared after home because members are initialised in declaration order and this one calls
    // home.scratch().
    const fs::path folder = home.scratch() / "Fotos";
};

TEST_F(ExifEditorViewModelTest, AFileThatCantBeReadEndsEmptyWithTheLoadError) {
    std::ofstream(folder / "notiz.jpg") << "kein Bild";
    ExifEditorViewModel model(folder / "notiz.jpg");
    // A new model counts as loading even before load() is called. That is why isLoadingChanged is
    // expected once below, for the step from true to false, and not for the start of the load.
    EXPECT_TRUE(model.isLoading());
    int loadingChanges = 0;
    QObject::connect(&model, &ExifEditorViewModel::isLoadingChanged, [&] { ++loadingChanges; });
    model.load();
    settle(model);
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(loadingChanges, 1);
    EXPECT_EQ(model.loadError(), "Could not read metadata");
    EXPECT_EQ(model.original(), ImageMetadata::empty());
    EXPECT_EQ(model.edited(), ImageMetadata::empty());
}

TEST_F(ExifEditorViewModelTest, TheModifiedRuleComparesEditedWithOriginal) {
    auto model = loaded(picture("a.jpg", {{"Iptc.Application2.ObjectName", "Strand"}}));
    EXPECT_FALSE(model->loadError());
    EXPECT_EQ(model->original().iptc->title, "Strand");
    EXPECT_EQ(model->edited(), model->original());
    EXPECT_FALSE(model->hasChanges());

    int editedChanges = 0, modifiedChanges = 0;
    QObject::connect(model.get(), &ExifEditorViewModel::editedChanged, [&] { ++editedChanges; });
    QObject::connect(model.get(), &ExifEditorViewModel::hasChangesChanged, [&] { ++modifiedChanges; });
    auto edited = model->edited();
    edited.rating = 4;
    model->setEdited(edited);
    model->setEdited(edited);
    EXPECT_TRUE(model->hasChanges());
    model->removeGps();
    EXPECT_EQ(editedChanges, 1) << "equal values and removing an absent GPS group change nothing";
    // Going back to the original values clears the modified state, since the rule compares records
    // and is not a flag set by an edit. The two signals are false to true at rating 4 and true to
    // false here.
    model->setEdited(model->original());
    EXPECT_FALSE(model->hasChanges());
    EXPECT_EQ(modifiedChanges, 2);
}

TEST_F(ExifEditorViewModelTest, KeywordEdits) {
    // The optional lets a case tell an absent IPTC group from one that holds nothing. Removing
    // from an empty list leaves a group whose keywords are unset, while removing without a group
    // must not create one.
    struct KeywordCase {
        const char* name;
        std::optional<IptcInfo> before;
        std::function<void(ExifEditorViewModel&)> edit;
        std::optional<IptcInfo> after;
    };
    // Trimming takes spaces, tabs, U+00A0 and U+3000 but not a line break. Duplicates are found by
    // canonical equivalence and not by letter case: Cafe with U+0301 equals the stored form with
    // U+00E9 and adds nothing, whereas Meer joins meer. A removal takes out both copies of a and
    // leaves b.
    const std::vector<KeywordCase> cases{
        {"spaces and tabs around", IptcInfo{.keywords = Words{"Meer"}},
         [](auto& m) { m.addKeyword(" \tStrand\u00a0\u3000"); }, IptcInfo{.keywords = Words{"Meer", "Strand"}}},
        {"only spaces", IptcInfo{.keywords = Words{"Meer"}}, [](auto& m) { m.addKeyword("   "); },
         IptcInfo{.keywords = Words{"Meer"}}},
        {"another letter case", IptcInfo{.keywords = Words{"meer"}}, [](auto& m) { m.addKeyword("Meer"); },
         IptcInfo{.keywords = Words{"meer", "Meer"}}},
        {"the same word decomposed", IptcInfo{.keywords = Words{"Caf\u00e9"}},
         [](auto& m) { m.addKeyword("Cafe\u0301"); }, IptcInfo{.keywords = Words{"Caf\u00e9"}}},
        {"a line break stays", std::nullopt, [](auto& m) { m.addKeyword("Meer\n"); },
         IptcInfo{.keywords = Words{"Meer\n"}}},
        {"no IPTC group", std::nullopt, [](auto& m) { m.addKeyword("Meer"); }, IptcInfo{.keywords = Words{"Meer"}}},
        {"removing the only keyword", IptcInfo{.title = "T", .keywords = Words{"Meer"}},
         [](auto& m) { m.removeKeyword("Meer"); }, IptcInfo{.title = "T"}},
        {"removing every copy", IptcInfo{.keywords = Words{"a", "b", "a"}}, [](auto& m) { m.removeKeyword("a"); },
         IptcInfo{.keywords = Words{"b"}}},
        {"removing from an empty list", IptcInfo{.keywords = Words{}}, [](auto& m) { m.removeKeyword("x"); },
         IptcInfo{}},
        {"removing without IPTC group", std::nullopt, [](auto& m) { m.removeKeyword("Meer"); }, std::nullopt},
    };
    // The picture doesn't exist and load() isn't called, so these edits work on the record in
    // memory alone.
    ExifEditorViewModel model(folder / "none.jpg");
    for (const auto& c : cases) {
        // The whole record is replaced for each case, so no result carries over to the next.
        // Rating 1 sits outside the IPTC group and shows that a keyword edit leaves it alone.
        model.setEdited(ImageMetadata{.iptc = c.before, .rating = 1});
        c.edit(model);
        EXPECT_EQ(model.edited(), (ImageMetadata{.iptc = c.after, .rating = 1})) << c.name;
    }
}

TEST_F(ExifEditorViewModelTest, SavingAnUnchangedRecordTouchesNothing) {
    const auto file = picture("a.jpg", {{"Iptc.Application2.ObjectName", "Strand"}});
    auto model = loaded(file);
    // Taken after the load and before save(), so that the comparison below covers the save alone.
    const auto modified = fs::last_write_time(file);
    int savingChanges = 0, errorChanges = 0;
    std::vector<bool> finished;
    QObject::connect(model.get(), &ExifEditorViewModel::isSavingChanged, [&] { ++savingChanges; });
    QObject::connect(model.get(), &ExifEditorViewModel::saveErrorChanged, [&] { ++errorChanges; });
    QObject::connect(model.get(), &ExifEditorViewModel::saveFinished, [&](bool ok) { finished.push_back(ok); });
    model->save();
    settle(*model);
    // With nothing to write, save() still reports success once, but without passing through the
    // saving state, as the zero counts show.
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(savingChanges, 0);
    EXPECT_EQ(errorChanges, 0);
    EXPECT_EQ(fs::last_write_time(file), modified);
    EXPECT_FALSE(fs::exists(folder / "a.jpg.bak"));
}

TEST_F(ExifEditorViewModelTest, AFailedSaveKeepsTheChangesForARetry) {
    const auto file = picture("a.jpg", {{"Iptc.Application2.ObjectName", "Strand"}});
    auto model = loaded(file);
    const std::string bytes = testsupport::fileBytes(file);
    // A directory already holds the backup's name, which is where the "File exists" in the error
    // text comes from.
    fs::create_directory(folder / "a.jpg.bak"); // the backup can't be made
    auto edited = model->edited();
    edited.iptc->title = "Meer";
    model->setEdited(edited);
    const auto original = model->original();

    std::vector<bool> finished;
    QObject::connect(model.get(), &ExifEditorViewModel::saveFinished, [&](bool ok) { finished.push_back(ok); });
    model->save();
    // The flag is up as soon as save() returns and falls when the result is taken from the main
    // queue, so this holds however fast the worker is.
    EXPECT_TRUE(model->isSaving());
    settle(*model);
    EXPECT_FALSE(model->isSaving());
    EXPECT_EQ(model->saveError(), "The backup of the photo could not be made (File exists), so the photo was not changed.");
    EXPECT_EQ(model->original(), original);
    EXPECT_TRUE(model->hasChanges());
    EXPECT_EQ(testsupport::fileBytes(file), bytes);

    fs::remove(folder / "a.jpg.bak");
    std::vector<trovix::models::metadata::OptionalText> errors;
    QObject::connect(model.get(), &ExifEditorViewModel::saveErrorChanged, [&] { errors.push_back(model->saveError()); });
    model->save();
    // Checked before settle(): the old error goes inside the save() call itself and not with the
    // result.
    EXPECT_EQ(errors, (std::vector<trovix::models::metadata::OptionalText>{std::nullopt})) << "cleared as the retry starts";
    settle(*model);
    EXPECT_EQ(finished, (std::vector<bool>{false, true}));
    EXPECT_FALSE(model->saveError());
    EXPECT_FALSE(model->hasChanges());
    // Success makes the written record the new original, so hasChanges() falls without edited
    // being touched.
    EXPECT_EQ(model->original(), edited);
    EXPECT_EQ(ImageMetadata::read(file)->iptc->title, "Meer");
}

TEST_F(ExifEditorViewModelTest, OneSaveAtATimeAndLaterEditsStayUnsaved) {
    const auto file = picture("a.jpg", {{"Iptc.Application2.ObjectName", "Strand"}});
    auto model = loaded(file);
    auto first = model->edited();
    first.iptc->title = "Erster";
    model->setEdited(first);
    std::vector<bool> finished;
    QObject::connect(model.get(), &ExifEditorViewModel::saveFinished, [&](bool ok) { finished.push_back(ok); });
    model->save();
    // Ignored, not queued: isSaving stays set until settle() pumps the main queue, so this call
    // and the third one find a save in progress.
    model->save();
    auto second = first;
    second.iptc->title = "Zweiter";
    model->setEdited(second); // while the first save runs
    model->save();
    settle(*model);

    EXPECT_EQ(finished, std::vector<bool>{true}) << "the calls while a save ran started nothing";
    // The original becomes the record handed to the save, Erster, and not what edited holds when
    // the save ends. Taking the latter would mark Zweiter as saved although the file lacks it.
    EXPECT_EQ(model->original(), first) << "the record written";
    EXPECT_EQ(model->edited(), second);
    EXPECT_TRUE(model->hasChanges());
    EXPECT_EQ(ImageMetadata::read(file)->iptc->title, "Erster");

    model->save();
    settle(*model);
    EXPECT_FALSE(model->hasChanges());
    EXPECT_EQ(ImageMetadata::read(file)->iptc->title, "Zweiter");
}

TEST_F(ExifEditorViewModelTest, APhotoAnotherProgramPutInPlaceSinceItWasReadGetsNoneOfItsValues) {
    const auto file = picture("a.jpg", {{"Iptc.Application2.ObjectName", "Strand"}});
    auto model = loaded(file);
    auto edited = model->edited();
    edited.iptc->title = "Meer";
    model->setEdited(edited);
    // Another program renames its own photo over the one the window read.
    const auto other = picture("andere.jpg", {{"Iptc.Application2.ObjectName", "Andere"}});
    const std::string otherBytes = testsupport::fileBytes(other);
    // The rename replaces the existing a.jpg, so the name now leads to a different file while the
    // model still holds values read from the old one. The bytes were read beforehand because
    // andere.jpg is gone after this.
    fs::rename(other, file);

    model->save();
    settle(*model);
    EXPECT_EQ(model->saveError(), "The photo changed while it was being saved; nothing was changed.");
    EXPECT_TRUE(model->hasChanges());
    EXPECT_EQ(testsupport::fileBytes(file), otherBytes);
    EXPECT_FALSE(fs::exists(folder / "a.jpg.bak"));
}

} // namespace
