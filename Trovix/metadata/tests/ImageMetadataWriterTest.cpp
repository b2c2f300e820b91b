// Writing: the key edits a save makes from the record as read and the record
// as edited (one table), and saves into real pictures: the copy and the
// one-time backup, each failure leaving the file as it was, and a change of
// one field leaving every other value and the pixels as they were.
#include "Trovix/metadata/ImageMetadataWriter.hpp"

#include "MetadataTestFiles.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TimeZone.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using metadatatest::utcTime;
using testsupport::PlantedValue;
namespace fs = std::filesystem;

namespace trovix::metadata {
namespace {

using Kind = MetadataKeyEdit::Kind;

// One string per stored value: a repeated key such as Keywords gets several, while the three
// fractions of a GPS coordinate are one value and so one string.
MetadataKeyEdit set(const char* key, std::vector<std::string> values) {
    return {Kind::set, key, std::move(values)};
}
MetadataKeyEdit removed(const char* key) {
    return {Kind::remove, key, {}};
}
// The prefix keeps its closing dot, as in "Exif.GPSInfo.", and stands for whatever keys the file
// has below it, so none of them is named in the edit.
MetadataKeyEdit removedGroup(const char* prefix) {
    return {Kind::removeGroup, prefix, {}};
}

// One row of the table. The edits are compared as a whole list, so their order and any surplus
// edit matter as much as their content.
struct EditCase {
    const char* name;
    ImageMetadata original;
    ImageMetadata edited;
    std::vector<MetadataKeyEdit> edits;
};

TEST(ImageMetadataWriterEdits, OnlyTheFieldsThatChangedAreWritten) {
    // In this notation the sign is reversed: TST-1 lies one hour east of UTC. That is why 13:07:09
    // UTC is expected as 14:07:09 in the row on dates; without a fixed zone the result would
    // depend on the machine.
    const testsupport::TimeZone zone("TST-1");
    const ImageMetadata described{
        .iptc = IptcInfo{.title = "Alt", .keywords = std::vector<std::string>{"Meer"}, .creator = "Ann, Bo"}};
    const ImageMetadata located{.gps = GpsInfo{.latitude = 48.2, .longitude = 16.37, .speed = 4}};
    // Signs move into the reference keys: -33.9 degrees becomes 33/1 54/1 0/1 with S, and an
    // altitude of -12 becomes 12/1 with reference 1. Zero counts as not negative, hence N and 0.
    // Latitude and its reference are written as a pair, and an unchanged longitude of 16.37 yields
    // no edit. A group left without coordinates is removed whole, even if it still has a speed or
    // a time.
    const std::vector<EditCase> cases{
        {"nothing changed", described, described, {}},
        {"a position below zero, from none",
         {},
         {.gps = GpsInfo{.latitude = -33.9, .longitude = 18.4, .altitude = -12}},
         {set("Exif.GPSInfo.GPSLatitude", {"33/1 54/1 0/1"}), set("Exif.GPSInfo.GPSLatitudeRef", {"S"}),
          set("Exif.GPSInfo.GPSLongitude", {"18/1 24/1 0/1"}), set("Exif.GPSInfo.GPSLongitudeRef", {"E"}),
          set("Exif.GPSInfo.GPSAltitude", {"12/1"}), set("Exif.GPSInfo.GPSAltitudeRef", {"1"})}},
        {"zero is north, east and above sea level",
         located,
         {.gps = GpsInfo{.latitude = 0.0, .longitude = 16.37, .altitude = 0, .direction = 90, .speed = 4}},
         {set("Exif.GPSInfo.GPSLatitude", {"0/1 0/1 0/1"}), set("Exif.GPSInfo.GPSLatitudeRef", {"N"}),
          set("Exif.GPSInfo.GPSAltitude", {"0/1"}), set("Exif.GPSInfo.GPSAltitudeRef", {"0"}),
          set("Exif.GPSInfo.GPSImgDirection", {"90/1"}), set("Exif.GPSInfo.GPSImgDirectionRef", {"T"})}},
        {"a position holding only speed and time", located,
         {.gps = GpsInfo{.speed = 4, .timestamp = utcTime(2024, 6, 1, 10, 0, 0)}},
         {removedGroup("Exif.GPSInfo.")}},
        {"no position", located, {}, {removedGroup("Exif.GPSInfo.")}},
        {"an empty title", described,
         {.iptc = IptcInfo{.title = "", .keywords = std::vector<std::string>{"Meer"}, .creator = "Ann, Bo"}},
         {removed("Iptc.Application2.ObjectName")}},
        {"an IPTC group with every field absent", described, {.iptc = IptcInfo{}},
         {removed("Iptc.Application2.ObjectName"), removed("Iptc.Application2.Keywords"),
          removed("Iptc.Application2.Byline")}},
        {"no IPTC group", described, {}, {removedGroup("Iptc.")}},
        {"keywords and a creator", described,
         {.iptc = IptcInfo{.title = "Alt", .keywords = std::vector<std::string>{"Meer", "Sand"}, .creator = "Cy"}},
         {set("Iptc.Application2.Keywords", {"Meer", "Sand"}), set("Iptc.Application2.Byline", {"Cy"})}},
        {"exposure values",
         {.exposure = ExposureInfo{.iso = 200, .flash = true}},
         {.exposure = ExposureInfo{.iso = 400, .aperture = 2.8, .shutterSpeed = 0.008, .exposureBias = -1.0 / 3,
                                   .flash = false, .meteringMode = 3}},
         {set("Exif.Photo.ISOSpeedRatings", {"400"}), set("Exif.Photo.FNumber", {"14/5"}),
          set("Exif.Photo.ExposureTime", {"1/125"}), set("Exif.Photo.ExposureBiasValue", {"-1/3"})}},
        {"camera and lens",
         {.camera = CameraInfo{.make = "Canon", .serialNumber = "1"}, .lens = LensInfo{.model = "EF 50mm"}},
         {.camera = CameraInfo{.model = "EOS R"}, .lens = LensInfo{.focalLength = 35, .focalLengthIn35mm = 52.4}},
         {removed("Exif.Image.Make"), set("Exif.Image.Model", {"EOS R"}), removed("Exif.Photo.LensModel"),
          removed("Xmp.aux.Lens"), set("Exif.Photo.FocalLength", {"35/1"}),
          set("Exif.Photo.FocalLengthIn35mmFilm", {"52"})}},
        {"dates, local time",
         {.dateTime = DateTimeInfo{.original = utcTime(2024, 1, 1, 0, 0, 0), .offsetOriginal = "+01:00"}},
         {.dateTime = DateTimeInfo{.original = utcTime(2024, 3, 5, 13, 7, 9),
                                   .modified = utcTime(2024, 3, 6, 7, 0, 0),
                                   .offsetOriginal = "+01:00"}},
         {set("Exif.Photo.DateTimeOriginal", {"2024:03:05 14:07:09"}),
          set("Exif.Image.DateTime", {"2024:03:06 08:00:00"})}},
        {"rating and label", {.rating = 2, .label = "Red"}, {.rating = 5, .label = ""},
         {set("Xmp.xmp.Rating", {"5"}), removed("Xmp.xmp.Label")}},
        {"the facts of the picture are never written", {.pixelWidth = 10, .colorSpace = "RGB"},
         {.pixelWidth = 20, .colorSpace = "Gray", .orientation = 6}, {}},
    };
    // Some changes are expected to yield no edit at all: flash, metering mode, serial number, and
    // the picture's width, colour space and orientation. One field can also need two edits:
    // dropping the lens model removes both Exif.Photo.LensModel and Xmp.aux.Lens. A focal length
    // of 52.4 in 35 mm terms is stored as the whole number 52.
    for (const auto& c : cases)
        EXPECT_EQ(ImageMetadataWriter::changedProperties(c.original, c.edited), c.edits) << c.name;
}

TEST(ImageMetadataWriterEdits, FileNamesOfTheCopyAndTheBackup) {
    // The marker goes in front of the last extension, so the copy keeps the photo's extension in
    // its original case; a.b.jpg becomes a.b.exifedit.jpg.
    EXPECT_EQ(ImageMetadataWriter::temporaryPath("/b/photo.JPG"), fs::path("/b/photo.exifedit.JPG"));
    EXPECT_EQ(ImageMetadataWriter::temporaryPath("/b/a.b.jpg"), fs::path("/b/a.b.exifedit.jpg"));
    // The second argument counts attempts from zero, and the name shows that number plus one:
    // attempt 1 gives "exifedit.2", while attempt 0 carries no number.
    EXPECT_EQ(ImageMetadataWriter::temporaryPath("/b/photo.JPG", 1), fs::path("/b/photo.exifedit.2.JPG"));
    // The backup's suffix is appended to the full name instead, which keeps photo.JPG and
    // photo.png from sharing one backup.
    EXPECT_EQ(ImageMetadataWriter::backupPath("/b/photo.JPG"), fs::path("/b/photo.JPG.bak"));
}

// The names created in a folder while something runs.
class CreatedNames {
public:
    // The kernel queues events from the moment the watch is added, so a file that is created and
    // gone again before take() still shows up. IN_CREATE covers new files and hard links but not
    // renames. The descriptor is non-blocking so that take() can stop at an empty queue.
    explicit CreatedNames(const fs::path& folder) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        ::inotify_add_watch(fd, folder.c_str(), IN_CREATE);
    }
    ~CreatedNames() { ::close(fd); }
    // Drains the queue and returns the names in the order of their creation. A second call returns
    // only what was created since the first.
    std::vector<std::string> take() {
        std::vector<std::string> names;
        // The buffer is read through inotify_event pointers below, so it needs that type's
        // alignment.
        alignas(inotify_event) char buffer[8192];
        // One read can deliver several events of different lengths, so the inner loop walks the
        // bytes received. On an empty queue read returns -1, which ends the outer loop.
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // The name is padded with null bytes, and len counts the padding. Building the
                // string from the pointer stops at the first null; stepping on has to use the full
                // len, or the next event would be read from the wrong place.
                if (event->len) names.emplace_back(event->name);
                at += sizeof(inotify_event) + event->len;
            }
        return names;
    }

private:
    // Owned by this object: opened in the constructor and closed in the destructor, which also
    // ends the watch.
    int fd;
};

// Adds two helpers for the IPTC title to the picture folder. Most tests tell versions of a photo
// apart by that title, because it can be planted, changed and read back on its own.
class ImageMetadataWriterTest : public metadatatest::PictureFolder {
protected:
    // Takes the path an editor takes: read, change a copy of the record, hand both to the writer.
    // A file that can't be read starts from an empty record, so the writer still gets an edit and
    // has to report the failure itself.
    ImageMetadataWriteResult writeTitle(const fs::path& file, const std::string& title) {
        const auto original = ImageMetadata::read(file).value_or(ImageMetadata{});
        auto edited = original;
        // The group has to exist before its title can be set; value_or keeps the other IPTC fields
        // where there are some.
        edited.iptc = edited.iptc.value_or(IptcInfo{});
        edited.iptc->title = title;
        return ImageMetadataWriter::write(original, edited, file);
    }
    /// The IPTC title the reader finds in `file`; none for no file.
    static std::optional<std::string> titleOf(const fs::path& file) {
        return ImageMetadata::read(file).value_or(ImageMetadata{}).iptc.value_or(IptcInfo{}).title;
    }
};

TEST_F(ImageMetadataWriterTest, ASaveWritesACopyBesideTheFileAndBacksTheFileUpOnce) {
    const auto photo = picture("photo.JPG", {{"Iptc.Application2.ObjectName", "Erster"}});
    const std::string before = testsupport::fileBytes(photo);

    // The watch starts after the picture was planted, so only names created by the save are
    // collected.
    CreatedNames created(folder);
    EXPECT_TRUE(writeTitle(photo, "Zweiter").written);
    // The order shows the sequence of a save: first the copy, then the backup. The photo's own
    // name is missing because putting the copy in its place is a rename, which raises no creation
    // event.
    EXPECT_EQ(created.take(), (std::vector<std::string>{"photo.exifedit.JPG", "photo.JPG.bak"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"photo.JPG", "photo.JPG.bak"}));
    EXPECT_EQ(ImageMetadata::read(photo)->iptc->title, "Zweiter");
    // The backup has the bytes from before the save, not merely the old title.
    EXPECT_EQ(testsupport::fileBytes(folder / "photo.JPG.bak"), before);

    // This save finds a backup already there. It must keep the bytes from before the first save
    // and not those with "Zweiter", or the untouched original would be lost.
    EXPECT_TRUE(writeTitle(photo, "Dritter").written);
    EXPECT_EQ(ImageMetadata::read(photo)->iptc->title, "Dritter");
    EXPECT_EQ(testsupport::fileBytes(folder / "photo.JPG.bak"), before) << "the first backup stays";
    EXPECT_EQ(names(), (std::vector<std::string>{"photo.JPG", "photo.JPG.bak"}));
}

TEST_F(ImageMetadataWriterTest, TheBackupIsACopyWhereTheFileCantHaveASecondName) {
    // A file of another user gets no second name from us (protected hard
    // links): the backup is then a copy of its bytes.
    const auto photo = picture("fremd.jpg", {{"Iptc.Application2.ObjectName", "Alt"}});
    const std::string before = testsupport::fileBytes(photo);
    // Giving a file to another user takes privileges, so this happens before runUnprivileged; the
    // save itself has to run without them to meet the hard link restriction.
    ASSERT_EQ(::chown(photo.c_str(), 65534, 65534), 0);
    testsupport::runUnprivileged([&] {
        ASSERT_TRUE(writeTitle(photo, "Neu").written);
        EXPECT_EQ(testsupport::fileBytes(folder / "fremd.jpg.bak"), before);
        struct stat backup{};
        ASSERT_EQ(::stat((folder / "fremd.jpg.bak").c_str(), &backup), 0);
        // A hard link shares the photo's inode and with it the owner, whereas a newly created file
        // belongs to whoever creates it. The owner therefore tells the two kinds of backup apart
        // where their bytes can't.
        EXPECT_EQ(backup.st_uid, ::getuid()) << "a copy, not the other user's file";
        EXPECT_EQ(ImageMetadata::read(photo)->iptc->title, "Neu");
        EXPECT_EQ(names(), (std::vector<std::string>{"fremd.jpg", "fremd.jpg.bak"}));
    });
}

TEST_F(ImageMetadataWriterTest, EachFailureLeavesTheFileAsItWas) {
    using Case = ImageMetadataWriterErrorCase;
    std::ofstream(folder / "notes.txt") << "Notizen";
    // The file begins with the bytes of a JPEG but has no picture after them. It gets past the
    // check of the type and fails on reading, unlike notes.txt, which is refused as a format.
    std::ofstream(folder / "photo.jpg") << "\xff\xd8\xff\xe0 kaputt";
    const auto gif = picture("anim.gif");
    const auto heic = folder / "IMG_0001.HEIC";
    testsupport::writeHeicPhoto(heic, {{"Exif.Image.Make", "Apple"}});
    const auto blocked = picture("blocked.jpg");
    // A folder occupies the backup's name, so no backup can be made there. Its mere existence must
    // not be taken for a backup from an earlier save.
    fs::create_directory(folder / "blocked.jpg.bak");
    // The members are given in order, with IPTC in the middle. In the table the third column is
    // the access the file's type lacks, and it stays empty where the failure has another reason.
    const MetadataWriteAccess none, all{true, true, true};
    const std::vector<std::tuple<fs::path, Case, MetadataWriteAccess>> cases{
        {folder / "notes.txt", Case::unsupportedFormat, none},
        {folder / "photo.jpg", Case::cannotReadSource, none},
        {gif, Case::cannotCreateDestination, {.iptc = true}},
        {heic, Case::cannotCreateDestination, {.iptc = true}},
        {blocked, Case::cannotBackup, none}};
    for (const auto& [file, expected, missing] : cases) {
        SCOPED_TRACE(file.filename().string());
        // Names and bytes are taken anew for each case, right before its save, so the comparison
        // below covers this one save only.
        const auto listed = names();
        const std::string bytes = testsupport::fileBytes(file);
        const auto result = writeTitle(file, "Neu");
        // Ends the test if there is no error, since the lines below dereference it.
        ASSERT_TRUE(result.error);
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.error->errorCase, expected);
        EXPECT_EQ(result.error->missingAccess, missing);
        EXPECT_EQ(testsupport::fileBytes(file), bytes);
        // For blocked.jpg this includes cleaning up: the copy is written before the backup is
        // tried, so it has to be deleted again when the backup fails.
        EXPECT_EQ(names(), listed) << "nothing created, nothing left behind";
    }
    // The failed save changed nothing, so repeating it gives the same error. The text names the
    // underlying system error where there is one; the GIF is refused without a system call
    // failing, and its text is the bare case name.
    const auto backupError = writeTitle(blocked, "Neu").error;
    EXPECT_EQ(std::string(backupError->what()), "cannotBackup(underlying: File exists)");
    EXPECT_EQ(backupError->systemError, std::errc::file_exists);
    EXPECT_EQ(std::string(writeTitle(gif, "Neu").error->what()), "cannotCreateDestination");

    // Kinds a save must be able to write though no key of them changes (a
    // batch shifting the dates of a GIF, which holds none): the type is
    // checked all the same. Where it can take them, nothing to change is no
    // write and no failure.
    const auto unchanged = ImageMetadata::read(gif).value();
    // The fourth argument names the kinds the caller requires. Original and edited are the same
    // record, so the error can only come from that requirement.
    const auto required = ImageMetadataWriter::write(unchanged, unchanged, gif, {.exif = true});
    ASSERT_TRUE(required.error);
    EXPECT_EQ(required.error->missingAccess, (MetadataWriteAccess{.exif = true}));
    const auto jpeg = picture("ohne.jpg");
    const auto plain = ImageMetadata::read(jpeg).value();
    const auto listed = names();
    // A JPEG takes all three kinds, so the requirement is met and the save ends before any copy or
    // backup: both error and written are unset, and the listing stays the same.
    const auto nothing = ImageMetadataWriter::write(plain, plain, jpeg, all);
    EXPECT_FALSE(nothing.error);
    EXPECT_FALSE(nothing.written);
    EXPECT_EQ(names(), listed);
}

TEST_F(ImageMetadataWriterTest, AReadOnlyFolderLeavesTheFileAsItWas) {
    const auto photo = picture("photo.jpg", {{"Iptc.Application2.ObjectName", "Alt"}});
    const std::string bytes = testsupport::fileBytes(photo);
    // Creating the copy needs write permission on the folder, whatever the photo's own permissions
    // are. Reading and entering stay allowed, so the save gets as far as creating the copy.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Root overrides permission bits, so the save would succeed without this step.
    testsupport::runUnprivileged([&] {
        const auto error = writeTitle(photo, "Neu").error;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase, ImageMetadataWriterErrorCase::cannotCreateDestination);
        EXPECT_EQ(error->systemError, std::errc::permission_denied);
    });
    // Write permission has to come back before the folder can be cleaned up, since removing a file
    // changes the folder that lists it.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(testsupport::fileBytes(photo), bytes);
    EXPECT_EQ(names(), (std::vector<std::string>{"photo.jpg"}));
}

// Another program at work in the photo's folder while a save runs: each
// case does its work after one step of the save. Whatever it put in place
// stays as it put it, and a save answers written only when the photo it
// replaced was the one it read.
TEST_F(ImageMetadataWriterTest, WhatAnotherProgramPutsInPlaceDuringASaveStays) {
    using Step = ImageSaveStep;
    // The last value is expected by no race, so a save failing for an unrelated reason makes the
    // row fail instead of passing as a detected change.
    enum class Outcome { written, photoChanged, copyReplaced, otherFailure };
    // Original and other are compared byte by byte. For an edited photo the bytes aren't known
    // beforehand, so its title has to do.
    enum class Holds { original, other, edited };
    struct Race {
        const char* name;
        Step after;
        std::function<void()> otherProgram;
        Outcome outcome;
        std::vector<std::pair<std::string, Holds>> files; ///< the folder afterwards, by name
    };
    // Kept apart from the photo's folder, because that folder is emptied for each race and its
    // listing is compared. It has to be on the same file system, as a rename can't cross to
    // another.
    const auto elsewhere = home.scratch() / "Andere";
    fs::create_directories(elsewhere);
    testsupport::writePicture(elsewhere / "andere.jpg", 80, 60);
    testsupport::plantMetadata(elsewhere / "andere.jpg", {{"Iptc.Application2.ObjectName", "Andere"}});
    const std::string otherBytes = testsupport::fileBytes(elsewhere / "andere.jpg");
    const fs::path photo = folder / "photo.jpg", copy = folder / "photo.exifedit.jpg";
    // As editors and sync tools put a file in place: written beside it, then renamed over it.
    const auto renameOver = [&](const fs::path& target) {
        // The rename uses up neu.jpg, so it is written again each time. Afterwards the target's
        // name leads to a different inode, while a program that had the old file open still sees
        // the old one.
        testsupport::writeFileBytes(elsewhere / "neu.jpg", otherBytes);
        fs::rename(elsewhere / "neu.jpg", target);
    };
    // The first three rows move the same replacement to later points of the save, up to just
    // before the copy takes the photo's place. Writing the photo in place keeps its inode, so
    // comparing inodes alone would miss that row. In the rows after the backup, the expected
    // folder has no photo.jpg.bak: a save that gives up takes its new backup away again. In the
    // last row the first copy name is taken, and the save has to use another one without touching
    // that file.
    const std::vector<Race> races{
        {"a new photo renamed over it after the read", Step::read, [&] { renameOver(photo); },
         Outcome::photoChanged, {{"photo.jpg", Holds::other}}},
        {"a new photo renamed over it after the copy was written", Step::copyWritten, [&] { renameOver(photo); },
         Outcome::photoChanged, {{"photo.jpg", Holds::other}}},
        {"a new photo renamed over it after the backup", Step::backedUp, [&] { renameOver(photo); },
         Outcome::photoChanged, {{"photo.jpg", Holds::other}}},
        {"the photo written anew in place", Step::copyWritten,
         [&] { testsupport::writeFileBytes(photo, otherBytes); }, Outcome::photoChanged, {{"photo.jpg", Holds::other}}},
        {"the photo removed", Step::backedUp, [&] { fs::remove(photo); }, Outcome::photoChanged, {}},
        {"another file renamed over the copy", Step::copyWritten, [&] { renameOver(copy); }, Outcome::copyReplaced,
         {{"photo.exifedit.jpg", Holds::other}, {"photo.jpg", Holds::original}}},
        {"another save's copy under the first name for copies", Step::read,
         [&] { testsupport::writeFileBytes(copy, otherBytes); }, Outcome::written,
         {{"photo.exifedit.jpg", Holds::other}, {"photo.jpg", Holds::edited}, {"photo.jpg.bak", Holds::original}}},
    };
    for (const auto& race : races) {
        SCOPED_TRACE(race.name);
        // Each race starts from an empty folder, since a backup left by the one before would
        // change what the save does.
        fs::remove_all(folder);
        fs::create_directories(folder);
        picture("photo.jpg", {{"Iptc.Application2.ObjectName", "Alt"}});
        const std::string originalBytes = testsupport::fileBytes(photo);

        // Stays as it is when rewrite returns without throwing.
        Outcome outcome = Outcome::written;
        try {
            // Unlike write, rewrite takes the key edits directly, reports its steps to a callback
            // and throws its error. The callback runs inside the save, so the other program's work
            // is finished before the next step begins and no timing is involved.
            ImageMetadataWriter::rewrite(photo, {set("Iptc.Application2.ObjectName", {"Neu"})}, {},
                                         [&](Step step) {
                                             if (step == race.after) race.otherProgram();
                                         });
        } catch (const ImageMetadataWriterError& error) {
            // Both races end in cannotReplace; changedMeanwhile then tells a changed photo from a
            // replaced copy.
            outcome = error.errorCase != ImageMetadataWriterErrorCase::cannotReplace ? Outcome::otherFailure
                      : error.changedMeanwhile                                        ? Outcome::photoChanged
                                                                                      : Outcome::copyReplaced;
        }
        EXPECT_EQ(outcome, race.outcome);
        std::vector<std::string> expectedNames;
        // The rows list their files in the order names() returns them, because the collected names
        // are compared as a list below.
        for (const auto& [name, holds] : race.files) {
            SCOPED_TRACE(name);
            expectedNames.push_back(name);
            const auto file = folder / name;
            switch (holds) {
            // Comparing inside EXPECT_TRUE keeps the picture's bytes out of the failure message.
            case Holds::original: EXPECT_TRUE(testsupport::fileBytes(file) == originalBytes) << "as it was"; break;
            case Holds::other:
                EXPECT_TRUE(testsupport::fileBytes(file) == otherBytes) << "as the other program put it";
                EXPECT_EQ(titleOf(file), "Andere");
                break;
            case Holds::edited: EXPECT_EQ(titleOf(file), "Neu"); break;
            }
        }
        // Catches files no row mentions. For the removed photo the list is empty, so neither the
        // copy nor the backup may bring it back.
        EXPECT_EQ(names(), expectedNames) << "no copy kept, no backup of a photo that is no longer there";
    }
}

// Two saves of one photo at once (the single editor's and the batch
// window's): the second waits for the first and changes what the first
// left, so each answer is true and the photo holds the last one.
TEST_F(ImageMetadataWriterTest, TwoSavesOfOnePhotoRunOneAfterTheOther) {
    const auto photo = picture("photo.jpg", {{"Iptc.Application2.ObjectName", "Alt"}});
    const std::string originalBytes = testsupport::fileBytes(photo);
    const auto saveTitle = [&](const char* title, const ImageSaveSteps& steps) {
        return ImageMetadataWriter::rewrite(photo, {set("Iptc.Application2.ObjectName", {title})}, {}, steps);
    };

    // These flags pass between the test and the two saving threads and so are atomic. The title
    // below needs no such care, because get() orders the second thread's write before the read.
    std::atomic<bool> firstPaused = false, firstGoesOn = false;
    std::atomic<bool> secondWaits = false, secondDone = false;
    std::optional<std::string> titleReadBySecond; // written before second.get() returns
    // The async policy gives the save a thread of its own. A deferred one would start only at
    // get(), and the wait for firstPaused would have nothing to wait for.
    std::future<bool> first = std::async(std::launch::async, [&] {
        return saveTitle("Eine Stunde", [&](ImageSaveStep step) {
            // The pause falls between writing the copy and replacing the photo. A second save that
            // didn't wait would read the title "Alt" here, and one of the two changes would be
            // lost.
            if (step != ImageSaveStep::copyWritten) return;
            firstPaused = true;
            testsupport::waitUntil([&] { return firstGoesOn.load(); });
        });
    });
    // The second save may start only when the first is certainly in the middle of its work;
    // otherwise either could come first.
    testsupport::waitUntil([&] { return firstPaused.load(); });
    std::future<bool> second = std::async(std::launch::async, [&] {
        const bool written = saveTitle("Zehn Stunden", [&](ImageSaveStep step) {
            if (step == ImageSaveStep::waiting) secondWaits = true;
            // The photo at the path as the second save has read it: the
            // first's, once the first put its copy in place. (A flag set
            // after the first call returns may still be unset here.)
            if (step == ImageSaveStep::read) titleReadBySecond = titleOf(photo);
        });
        secondDone = true;
        return written;
    });
    // secondDone is the way out if the second save never waits: the test then goes on to the
    // expectations, which report the mistake.
    testsupport::waitUntil([&] { return secondWaits || secondDone; });
    firstGoesOn = true;

    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // Since both saves set the same key, the final title alone wouldn't show that the second one
    // began from the first one's result.
    EXPECT_EQ(titleReadBySecond, "Eine Stunde") << "the second save read what the first one wrote";
    EXPECT_EQ(titleOf(photo), "Zehn Stunden");
    EXPECT_EQ(names(), (std::vector<std::string>{"photo.jpg", "photo.jpg.bak"}));
    // The first save made the backup and the second left it alone, so it still has the title
    // "Alt".
    EXPECT_EQ(testsupport::fileBytes(folder / "photo.jpg.bak"), originalBytes);
}

// Everything a camera and a photo program put in, some of it in forms the
// reader can't interpret.
const std::vector<PlantedValue> richMetadata{
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "EOS R"},
    {"Exif.Image.Artist", "Ann"},
    {"Exif.Image.Orientation", "1"},
    {"Exif.Photo.DateTimeOriginal", "2024-03-05 14:07:09"},
    {"Exif.Photo.ExposureTime", "1/125"},
    {"Exif.Photo.Flash", "16"},
    {"Exif.Photo.UserComment", "charset=Ascii Kommentar"},
    {"Exif.GPSInfo.GPSVersionID", "2 3 0 0"},
    {"Exif.GPSInfo.GPSLatitude", "48/1 12/1 0/1"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLongitude", "16/1 22/1 12/1"},
    {"Exif.GPSInfo.GPSLongitudeRef", "E"},
    {"Exif.GPSInfo.GPSSpeed", "12/1"},
    {"Exif.GPSInfo.GPSTimeStamp", "10/1 20/1 30/1"},
    {"Xmp.xmp.Rating", "4"},
    {"Xmp.dc.subject", "Strand", "XmpBag"},
};
// Kept separate so that a type without IPTC can do without it. Byline and Keywords occur twice, as
// a repeated key has one entry per value.
const std::vector<PlantedValue> richIptc{
    {"Iptc.Application2.ObjectName", "Alt"},
    {"Iptc.Application2.Byline", "Ann"},
    {"Iptc.Application2.Byline", "Bo"},
    {"Iptc.Application2.Keywords", "Meer"},
    {"Iptc.Application2.Keywords", "Sand"},
    {"Iptc.Application2.Urgency", "5"},
};

// A dump line starts with its key and a space. Including the space keeps longer keys in:
// Exif.Photo.FocalLength must not take Exif.Photo.FocalLengthIn35mmFilm with it. All lines of a
// repeated key go.
std::vector<std::string> withoutKey(std::vector<std::string> dump, const std::string& key) {
    std::erase_if(dump, [&](const std::string& line) { return line.starts_with(key + " "); });
    return dump;
}

TEST_F(ImageMetadataWriterTest, ChangingOneFieldLeavesEveryOtherValueAndThePixels) {
    // WebP takes no IPTC: its case changes the camera's model instead.
    for (const char* name : {"bild.jpg", "bild.png", "bild.tif", "bild.webp"}) {
        SCOPED_TRACE(name);
        const bool iptc = !std::string(name).ends_with(".webp");
        auto planted = richMetadata;
        if (iptc) planted.insert(planted.end(), richIptc.begin(), richIptc.end());
        const auto file = picture(name, planted);
        // Taken after planting and straight from the file, so it also covers values the reader
        // can't interpret and the record therefore can't show.
        const auto dumpBefore = testsupport::metadataDump(file);
        const auto pixelsBefore = testsupport::pixelSignature(file);

        const auto original = ImageMetadata::read(file).value();
        auto edited = original;
        const std::string key = iptc ? "Iptc.Application2.ObjectName" : "Exif.Image.Model";
        // Dereferencing is fine because the planted values guarantee the group: richIptc for the
        // title, Make and Model for the camera.
        if (iptc) edited.iptc->title = "Neu";
        else edited.camera->model = "EOS R5";
        ASSERT_TRUE(ImageMetadataWriter::write(original, edited, file).written);

        const auto dumpAfter = testsupport::metadataDump(file);
        EXPECT_EQ(withoutKey(dumpAfter, key), withoutKey(dumpBefore, key));
        // The comparison above leaves out the changed key, so it would not notice that key being
        // lost or written twice; the number of lines does.
        EXPECT_EQ(dumpAfter.size(), dumpBefore.size());
        EXPECT_EQ(testsupport::pixelSignature(file), pixelsBefore);
        auto expected = original;
        if (iptc) expected.iptc->title = "Neu";
        else expected.camera->model = "EOS R5";
        // The same check through the reader: the new value has arrived, and the rest of the record
        // equals the one read before the save.
        EXPECT_EQ(ImageMetadata::read(file), expected);
    }
}

TEST_F(ImageMetadataWriterTest, WrittenValuesReadBackAsEdited) {
    const testsupport::TimeZone zone("TST-1");
    const auto file = picture("bild.jpg", {{"Iptc.Application2.Keywords", "Meer"}});
    const auto original = ImageMetadata::read(file).value();
    auto edited = original;
    edited.camera = CameraInfo{.make = "Fujifilm"};
    // Exact equality holds later because the fractions give back the same doubles: 0.008 is stored
    // as 1/125 and -1.0 / 3 as -1/3.
    edited.exposure = ExposureInfo{.iso = 400, .shutterSpeed = 0.008, .exposureBias = -1.0 / 3};
    edited.dateTime = DateTimeInfo{.original = utcTime(2024, 3, 5, 13, 7, 9)};
    edited.gps = GpsInfo{.latitude = -33.9, .longitude = 18.4, .altitude = -12};
    edited.iptc = IptcInfo{.title = "Café am Meer", .keywords = std::vector<std::string>{"Meer", "Strand"}};
    edited.rating = 5;
    edited.label = "Green";
    ASSERT_TRUE(ImageMetadataWriter::write(original, edited, file).written);

    const auto read = ImageMetadata::read(file).value();
    EXPECT_EQ(read.camera, edited.camera);
    EXPECT_EQ(read.exposure, edited.exposure);
    EXPECT_EQ(read.dateTime, edited.dateTime);
    // Coordinates pass through degrees, minutes and seconds, so 33 + 54/60 may differ from 33.9 in
    // the last bits. The altitude is a single fraction, 12/1, and needs no such tolerance.
    EXPECT_NEAR(*read.gps->latitude, -33.9, 1e-9);
    EXPECT_NEAR(*read.gps->longitude, 18.4, 1e-9);
    EXPECT_DOUBLE_EQ(*read.gps->altitude, -12);
    EXPECT_EQ(read.iptc, edited.iptc);
    EXPECT_EQ(read.rating, 5);
    EXPECT_EQ(read.label, "Green");
    const auto dump = testsupport::metadataDump(file);
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Iptc.Envelope.CharacterSet String 3 \x1b%G"), dump.end())
        << "IPTC texts that are not ASCII are marked as UTF-8";
    // The edits for a new position don't include this key, so it is added while saving.
    EXPECT_NE(std::find(dump.begin(), dump.end(), "Exif.GPSInfo.GPSVersionID Byte 4 2 3 0 0"), dump.end());

    // Taking the position and the description away removes their groups.
    const auto stripped = ImageMetadata::read(file).value();
    // The record is read again first, because the writer works out its edits from the difference
    // to what the file has now.
    auto without = stripped;
    without.gps.reset();
    without.iptc.reset();
    ASSERT_TRUE(ImageMetadataWriter::write(stripped, without, file).written);
    // The raw dump also shows keys that no field stands for, such as the version and the character
    // set; they have to go with their groups.
    for (const auto& line : testsupport::metadataDump(file))
        EXPECT_FALSE(line.starts_with("Exif.GPSInfo.") || line.starts_with("Iptc.")) << line;
}

TEST_F(ImageMetadataWriterTest, WhatEachTypeLetsUsWrite) {
    EXPECT_EQ(ImageMetadataWriter::writeAccess(picture("a.jpg")), (MetadataWriteAccess{true, true, true}));
    EXPECT_EQ(ImageMetadataWriter::writeAccess(picture("a.webp")), (MetadataWriteAccess{true, false, true}));
    EXPECT_EQ(ImageMetadataWriter::writeAccess(picture("a.gif")), MetadataWriteAccess{});
    // The contents decide, not the extension: text named .jpg gets no access at all.
    std::ofstream(folder / "b.jpg") << "Text";
    EXPECT_EQ(ImageMetadataWriter::writeAccess(folder / "b.jpg"), MetadataWriteAccess{});
}

} // namespace
} // namespace trovix::metadata
