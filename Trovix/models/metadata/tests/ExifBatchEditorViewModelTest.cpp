// The batch editor's model over real pictures with planted metadata, its
// file work on the worker and results through the Qt main executor: reads
// and adds, a failing file among good ones, saves that start before the
// reads end, files removed and added during a save, two saves in a row, and
// the capture date switched on.
#include "Trovix/models/metadata/ExifBatchEditorViewModel.hpp"

#include "TestSupport/FileBytes.hpp"
#include "TestSupport/ImageFixtures.hpp"
#include "TestSupport/QtManualTime.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <fstream>

using trovix::metadata::ImageMetadata;
using trovix::metadata::IptcInfo;
using trovix::metadata::MetadataPreset;
using trovix::models::metadata::BatchItem;
using trovix::models::metadata::BatchMetadataField;
using trovix::models::metadata::ExifBatchEditorViewModel;
namespace fs = std::filesystem;

namespace {

// The model works on a worker and publishes through the main queue, so a test sees results only
// after settle. Until then, items and statuses may still show the state before the work.
class ExifBatchEditorViewModelTest : public ::testing::Test {
protected:
    ExifBatchEditorViewModelTest() { fs::create_directories(folder); }

    // The default gives a photo a title and a camera model, which later checks use to prove that a
    // save kept what it wasn't asked to change. Passing a list replaces these defaults, and an
    // empty list plants nothing.
    fs::path picture(const std::string& name, const std::vector<testsupport::PlantedValue>& planted = {
                                                  {"Iptc.Application2.ObjectName", "Strand"},
                                                  {"Exif.Image.Model", "M6"}}) {
        const auto file = folder / name;
        testsupport::writePicture(file);
        if (!planted.empty()) testsupport::plantMetadata(file, planted);
        return file;
    }

    /// Runs the model's file work and the results it publishes until none is left.
    static void settle(ExifBatchEditorViewModel& model) {
        // Both steps are needed: waiting lets the worker finish, and pumping delivers its results
        // on this thread. The loop goes on for as long as the model still reports work.
        while (model.hasFileWork()) {
            model.waitForFileWork();
            testsupport::pumpMainQueue();
        }
    }

    /// Saves and settles; the number the save reported.
    static int saveAndSettle(ExifBatchEditorViewModel& model) {
        // Stays -1 if the signal never comes, which tells that apart from a save that wrote 0
        // files.
        int written = -1;
        const auto connection =
            QObject::connect(&model, &ExifBatchEditorViewModel::saveFinished, [&](int count) { written = count; });
        // A true result only means that the save has started; the number of files written arrives
        // with saveFinished while settling.
        EXPECT_TRUE(model.save());
        settle(model);
        // The lambda refers to the local `written`, and the model lives on after this call. A
        // connection left in place would write to a dead variable on the next save.
        QObject::disconnect(connection);
        return written;
    }

    // A typed value is merged only if its field is on, so both calls are needed.
    static void typeCreator(ExifBatchEditorViewModel& model, const std::string& creator) {
        model.changeEdits([&](ImageMetadata& edits) {
            trovix::models::metadata::setBatchField(edits.iptc, &IptcInfo::creator, std::optional(creator));
        });
        model.setFieldEnabled(BatchMetadataField::iptcCreator, true);
    }

    // One text per item, in list order, so that a whole batch can be compared at once and a
    // failure prints readable.
    static std::vector<std::string> statuses(const ExifBatchEditorViewModel& model) {
        std::vector<std::string> texts;
        for (const auto& item : model.items())
            texts.push_back(std::visit(
                [](const auto& status) -> std::string {
                    using Status = std::decay_t<decltype(status)>;
                    // The branches must be `if constexpr`, since the last one reads status.error,
                    // which has to compile only for the types that reach it. A new status without
                    // an `error` member would stop the build here.
                    if constexpr (std::is_same_v<Status, BatchItem::Pending>) return "pending";
                    else if constexpr (std::is_same_v<Status, BatchItem::Success>) return "success";
                    else if constexpr (std::is_same_v<Status, BatchItem::Unchanged>) return "unchanged";
                    else return "failed: " + status.error;
                },
                item.writeStatus));
        return texts;
    }

    // Must stay above `folder`, whose initializer uses it: members are built in the order they are
    // declared.
    testsupport::TempHome home;
    testsupport::QtManualTime<> time;
    const fs::path folder = home.scratch() / "Fotos";
};

TEST_F(ExifBatchEditorViewModelTest, ANewModelReadsItsFilesAndTakesOnlyNewSupportedOnes) {
    // The name passes as a JPEG but the content is no picture, so this file is listed and its read
    // fails.
    std::ofstream(folder / "kaputt.jpg") << "kein Bild";
    const auto a = picture("a.jpg");
    ExifBatchEditorViewModel model({a, folder / "kaputt.jpg"});
    EXPECT_TRUE(model.enabledFields().empty());
    EXPECT_EQ(model.edits(), ImageMetadata::empty());
    EXPECT_EQ(model.keywordsMode(), trovix::models::metadata::KeywordsMode::merge);
    EXPECT_FALSE(model.isSaving());
    EXPECT_EQ(model.progress(), 0);
    int shiftChanges = 0;
    QObject::connect(&model, &ExifBatchEditorViewModel::dateShiftHoursChanged, [&] { ++shiftChanges; });
    // Zero is already the value, so setting it again must not emit the signal.
    model.setDateShiftHours(0);
    EXPECT_EQ(shiftChanges, 0);

    EXPECT_FALSE(model.save()) << "nothing enabled, nothing started";
    model.loadAllMetadata();
    settle(model);
    ASSERT_EQ(model.items().size(), 2u);
    EXPECT_TRUE(model.items()[0].isLoaded);
    EXPECT_EQ(model.items()[0].original.iptc->title, "Strand");
    // isLoaded means that the read is over, not that it succeeded: the broken file ends up loaded
    // with empty metadata.
    EXPECT_TRUE(model.items()[1].isLoaded);
    EXPECT_EQ(model.items()[1].original, ImageMetadata::empty());

    std::ofstream(folder / "notiz.txt") << "Text";
    const auto b = picture("B.JPG");
    // Of the four paths, `a` is already listed and the text file isn't supported, so both are
    // skipped. `b` passes twice, because files are compared with the list as it was before the
    // call: 2 + 2 = 4 items. The upper-case extension is accepted too.
    model.addFiles({a, folder / "notiz.txt", b, b});
    settle(model);
    ASSERT_EQ(model.items().size(), 4u) << "the same new file given twice is listed twice";
    EXPECT_EQ(model.items()[2].url, b);
    // No second loadAllMetadata was needed: adding files also reads them.
    EXPECT_EQ(model.items()[3].original.camera->model, "M6");
}

TEST_F(ExifBatchEditorViewModelTest, AFailingFileInTheMiddleStopsNothing) {
    const auto a = picture("a.jpg");
    const auto gif = picture("b.gif", {});
    const auto c = picture("c.png");
    // Taken before the model touches the file, to prove later that the failed save left every byte
    // alone.
    const std::string gifBytes = testsupport::fileBytes(gif);
    ExifBatchEditorViewModel model({a, gif, c});
    model.loadAllMetadata();
    settle(model);
    typeCreator(model, "Ana");
    model.changeEdits([](ImageMetadata& edits) { edits.rating = 4; });
    model.setFieldEnabled(BatchMetadataField::rating, true);
    // Collects the value at each signal. A failed file moves the progress as well, so three files
    // give 1/3, 2/3 and 1.
    std::vector<double> progress;
    QObject::connect(&model, &ExifBatchEditorViewModel::progressChanged, [&] { progress.push_back(model.progress()); });

    // Only the two files really written count; the GIF doesn't.
    EXPECT_EQ(saveAndSettle(model), 2);
    EXPECT_EQ(statuses(model),
              (std::vector<std::string>{
                  "success", "failed: Metadata can't be saved into GIF files, so the photo was not changed.", "success"}));
    EXPECT_EQ(progress, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_FALSE(model.isSaving());
    EXPECT_EQ(testsupport::fileBytes(gif), gifBytes);
    EXPECT_FALSE(fs::exists(folder / "b.gif.bak"));
    // The files before and after the failing one got both new values, kept their planted title and
    // left a backup beside them.
    for (const auto& file : {a, c}) {
        const auto read = ImageMetadata::read(file);
        EXPECT_EQ(read->iptc->creator, "Ana");
        EXPECT_EQ(read->iptc->title, "Strand");
        EXPECT_EQ(read->rating, 4) << "the rating reaches the file's XMP";
        EXPECT_TRUE(fs::exists(file.string() + ".bak"));
    }
}

TEST_F(ExifBatchEditorViewModelTest, OnlyFilesWrittenAndReadBackWithTheNewValuesCountAsSaved) {
    // Dates shifted by three days over a photo, a GIF (which holds no
    // dates), a HEIC photo (read, but not writable) and a JPEG without dates.
    const std::string taken = "2024:03:05 14:07:09";
    const auto photo = picture("foto.jpg", {{"Exif.Photo.DateTimeOriginal", taken}});
    const auto gif = picture("anim.gif", {});
    const auto heic = folder / "IMG_0001.HEIC";
    testsupport::writeHeicPhoto(heic, {{"Exif.Image.Make", "Apple"}, {"Exif.Photo.DateTimeOriginal", taken}});
    const auto undated = picture("ohne.jpg", {});
    const std::vector<fs::path> files{photo, gif, heic, undated};
    std::vector<std::string> before;
    for (const auto& file : files) before.push_back(testsupport::fileBytes(file));
    ExifBatchEditorViewModel model(files);
    model.loadAllMetadata();
    settle(model);
    // Makes sure that the HEIC failure below comes from writing: its date was read, so there is
    // something to shift.
    ASSERT_TRUE(model.items()[2].original.dateTime) << "the HEIC photo's date is read";
    // The expected date is derived from the value the model read, so the test needs no assumption
    // about how the text in the file maps to a moment.
    const auto originalDate = *model.items()[0].original.dateTime->original;
    model.setDateShiftHours(72);
    model.setFieldEnabled(BatchMetadataField::dateShift, true);

    EXPECT_EQ(saveAndSettle(model), 1);
    // The GIF has no dates either, yet it is reported as failed and not as unchanged; "unchanged"
    // is for the JPEG, whose type could have been written.
    EXPECT_EQ(statuses(model),
              (std::vector<std::string>{"success",
                                        "failed: Metadata can't be saved into GIF files, so the photo was not changed.",
                                        "failed: Metadata can't be saved into HEIC files, so the photo was not changed.",
                                        "unchanged"}));
    EXPECT_EQ(ImageMetadata::read(photo)->dateTime->original, originalDate + std::chrono::hours(72));
    // Starts at 1 because files[0] is the one photo that was written.
    for (std::size_t n = 1; n < files.size(); ++n)
        EXPECT_EQ(testsupport::fileBytes(files[n]), before[n]) << files[n].filename();
    EXPECT_FALSE(fs::exists(undated.string() + ".bak")) << "nothing to change is no write";
    // The success has no line of its own; the failures come first, then the files that needed no
    // change.
    EXPECT_EQ(trovix::models::metadata::saveOutcomeLines(model.items()),
              (std::vector<std::string>{"1 file: Metadata can't be saved into GIF files, so the photo was not changed.",
                                        "1 file: Metadata can't be saved into HEIC files, so the photo was not changed.",
                                        "1 file needed no change."}));
}

TEST_F(ExifBatchEditorViewModelTest, APhotoAnotherProgramRenamedOverOneReadKeepsItsOwnDate) {
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(
            picture("p" + std::to_string(i) + ".jpg", {{"Exif.Photo.DateTimeOriginal", "2024:03:05 14:07:09"}}));
    ExifBatchEditorViewModel model(files);
    model.loadAllMetadata();
    settle(model);
    const auto read = *model.items()[0].original.dateTime->original;
    // Between the load and the save another program renames its own photos,
    // dated 2011, over two of them.
    std::vector<std::string> others;
    // The helper file can use the same name twice, since the rename moves it away each time. Its
    // bytes are kept first, for the comparison after the save.
    for (const int n : {1, 3}) {
        const auto other = picture("andere.jpg", {{"Exif.Photo.DateTimeOriginal", "2011:11:11 11:11:11"}});
        others.push_back(testsupport::fileBytes(other));
        // The path stays the same but now leads to another photo, while the item still holds the
        // 2024 date. Writing from the item would give the 2011 photo a date of 2024 plus one hour.
        fs::rename(other, files[n]);
    }
    model.setDateShiftHours(1);
    model.setFieldEnabled(BatchMetadataField::dateShift, true);

    EXPECT_EQ(saveAndSettle(model), 2);
    const std::string changed = "failed: The photo changed while it was being saved; nothing was changed.";
    // Replaced and untouched files alternate, so the save has to go on after each failure.
    EXPECT_EQ(statuses(model), (std::vector<std::string>{"success", changed, "success", changed}));
    EXPECT_EQ(testsupport::fileBytes(files[1]), others[0]);
    EXPECT_EQ(testsupport::fileBytes(files[3]), others[1]);
    for (const int n : {0, 2})
        EXPECT_EQ(ImageMetadata::read(files[n])->dateTime->original, read + std::chrono::hours(1));
}

TEST_F(ExifBatchEditorViewModelTest, ASaveWaitsForReadsStillRunning) {
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) files.push_back(picture("bild" + std::to_string(i) + ".jpg"));
    // In the first round the save has to get the metadata by itself; in the second the reads are
    // already under way when it starts.
    for (const bool readAskedFor : {false, true}) {
        SCOPED_TRACE(readAskedFor ? "reads asked for" : "nobody asked for the reads");
        // A new model for each round starts with nothing loaded, though the files carry over from
        // the first round.
        ExifBatchEditorViewModel model(files);
        if (readAskedFor) model.loadAllMetadata();
        // Each round types its own creator, so the second can't pass on what the first left in the
        // files.
        typeCreator(model, readAskedFor ? "Zweite" : "Erste");
        EXPECT_EQ(saveAndSettle(model), 4);
        // Had a save started from an item not read yet, the title and the camera model would be
        // missing from the item or the file.
        for (const auto& item : model.items())
            EXPECT_EQ(item.original.iptc->title, "Strand") << "the metadata written holds what was read";
        for (const auto& file : files) {
            const auto read = ImageMetadata::read(file);
            EXPECT_EQ(read->iptc->title, "Strand") << "written from the file's real metadata";
            EXPECT_EQ(read->camera->model, "M6");
            EXPECT_EQ(read->iptc->creator, readAskedFor ? "Zweite" : "Erste");
        }
    }
}

TEST_F(ExifBatchEditorViewModelTest, FilesRemovedOrAddedDuringASaveAreNotWritten) {
    const auto a = picture("a.jpg"), b = picture("b.jpg"), c = picture("c.jpg"), late = picture("spaet.jpg");
    const std::string bBytes = testsupport::fileBytes(b), lateBytes = testsupport::fileBytes(late);
    ExifBatchEditorViewModel model({a, b, c});
    // Deliberately not settled, so the save below may start with reads still open.
    model.loadAllMetadata();
    typeCreator(model, "Ana");
    int written = -1;
    QObject::connect(&model, &ExifBatchEditorViewModel::saveFinished, [&](int count) { written = count; });
    ASSERT_TRUE(model.save());
    // Nothing is pumped between the save and these two calls, so no result has reached the model
    // yet. Index 1 is `b`; afterwards the list is a, c, late.
    model.removeItem(model.items()[1].id);
    model.addFiles({late});
    settle(model);

    EXPECT_EQ(written, 2);
    // The progress still has to reach 1, although one of the three files was taken out on the way.
    EXPECT_EQ(model.progress(), 1);
    // The late file stays pending: a save covers the files listed when it started.
    EXPECT_EQ(statuses(model), (std::vector<std::string>{"success", "success", "pending"}));
    EXPECT_EQ(testsupport::fileBytes(b), bBytes);
    EXPECT_EQ(testsupport::fileBytes(late), lateBytes);
    // Index 2 belonged to `c` when the save began. Results must find their item by identity, not
    // by position, or the late file would get those of another one.
    EXPECT_TRUE(model.items()[2].isLoaded);
    EXPECT_EQ(model.items()[2].original.iptc->title, "Strand") << "read for its own item";
    EXPECT_EQ(ImageMetadata::read(c)->iptc->creator, "Ana");
}

TEST_F(ExifBatchEditorViewModelTest, ASecondSaveKeepsWhatTheFirstWrote) {
    const auto a = picture("a.jpg"), b = picture("b.jpg");
    ExifBatchEditorViewModel model({a, b});
    model.loadAllMetadata();
    settle(model);
    typeCreator(model, "Ana");
    EXPECT_EQ(saveAndSettle(model), 2);
    // After a save the item's original is what was written, and the next save builds on it.
    EXPECT_EQ(model.items()[0].original.iptc->creator, "Ana");

    // With the creator switched off, the second save must take it from the item's original. One
    // that still held the first read would lose it.
    model.setFieldEnabled(BatchMetadataField::iptcCreator, false);
    model.changeEdits([](ImageMetadata& edits) {
        trovix::models::metadata::setBatchField(edits.camera, &trovix::metadata::CameraInfo::make,
                                            std::optional<std::string>("Leica"));
    });
    model.setFieldEnabled(BatchMetadataField::cameraMake, true);
    EXPECT_EQ(saveAndSettle(model), 2);
    for (const auto& file : {a, b}) {
        const auto read = ImageMetadata::read(file);
        EXPECT_EQ(read->iptc->creator, "Ana");
        EXPECT_EQ(read->camera->make, "Leica");
        EXPECT_EQ(read->camera->model, "M6");
    }
}

TEST_F(ExifBatchEditorViewModelTest, SwitchingTheCaptureDateOnWritesTheDateShown) {
    // One file has its own date and the other has none, so the test covers both replacing a date
    // and adding one.
    const auto a = picture("a.jpg", {{"Exif.Photo.DateTimeOriginal", "2019:07:01 12:30:00"}});
    const auto b = picture("b.jpg", {});
    ExifBatchEditorViewModel model({a, b});
    model.loadAllMetadata();
    // No date has been typed, so switching the field on has to put the shown date into the edits.
    // Otherwise the save would merge an absent date and not the one the user sees.
    model.setFieldEnabled(BatchMetadataField::dateOriginal, true);
    ASSERT_TRUE(model.edits().dateTime && model.edits().dateTime->original);
    const auto shown = *model.edits().dateTime->original;
    EXPECT_EQ(saveAndSettle(model), 2);
    // Both files get the same moment, and the 2019 date of the first is overwritten.
    for (const auto& file : {a, b}) EXPECT_EQ(ImageMetadata::read(file)->dateTime->original, shown);
}

TEST_F(ExifBatchEditorViewModelTest, APresetFillsTypedKeywordsAndEveryFileGetsThem) {
    const auto a = picture("a.jpg", {{"Iptc.Application2.Keywords", "Meer"}});
    ExifBatchEditorViewModel model({a});
    model.loadAllMetadata();
    model.changeEdits([](ImageMetadata& edits) { trovix::models::metadata::setBatchKeywords(edits, {"Strand"}); });
    // "Strand" is already typed, so only "Sonne" is appended. The preset also switches the creator
    // and keyword fields on, as no setFieldEnabled call does it here.
    model.applyPreset(MetadataPreset{.id = ula::Uuid::random(),
                                     .name = "Reise",
                                     .creator = "Ana",
                                     .keywords = std::vector<std::string>{"Sonne", "Strand"}});
    EXPECT_EQ(trovix::models::metadata::batchKeywords(model.edits()), (std::vector<std::string>{"Strand", "Sonne"}));
    EXPECT_TRUE(model.isFieldEnabled(BatchMetadataField::iptcKeywords));
    EXPECT_EQ(saveAndSettle(model), 1);
    const auto read = ImageMetadata::read(a);
    // Two merges in a row: the preset into the typed words gives Strand, Sonne, and the save adds
    // these behind the file's own "Meer".
    EXPECT_EQ(read->iptc->keywords, (std::vector<std::string>{"Meer", "Strand", "Sonne"}));
    EXPECT_EQ(read->iptc->creator, "Ana");
}

} // namespace
