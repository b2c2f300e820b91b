// The words a failed metadata save is shown in, for each cause the writer
// reports: the system's (read-only folder, full disk, others), a type that
// can't hold what was to be written, and the writer's own cases.
#include "Trovix/models/metadata/SaveFailureText.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using trovix::metadata::ImageMetadataWriterError;
using trovix::metadata::MetadataWriteAccess;
using Case = trovix::metadata::ImageMetadataWriterErrorCase;

namespace {

// An error of 0 stands for no system cause and gives an empty error_code, so the text has to come
// from the case, the flags or the access fields.
ImageMetadataWriterError failure(Case errorCase, int error = 0) {
    return ImageMetadataWriterError(errorCase, std::nullopt,
                                    error ? std::error_code(error, std::generic_category()) : std::error_code());
}

// The first argument is what the type could not take, the second what it can hold. With nothing in
// the second the text refuses metadata as a whole, as for HEIC; with exif and xmp there, it names
// the refused description fields, as for WEBP.
ImageMetadataWriterError typeRefuses(MetadataWriteAccess missing, MetadataWriteAccess typeAccess) {
    auto error = failure(Case::cannotCreateDestination);
    error.missingAccess = missing;
    error.typeAccess = typeAccess;
    return error;
}

TEST(SaveFailureTextTest, SaysWhatHappenedInWords) {
    // The flags have to decide the text here, since the same cases occur below with a system
    // error: cannotFinalize speaks of reading back with this flag, but of a full disk with ENOSPC.
    auto readBack = failure(Case::cannotFinalize);
    readBack.readBackDiffers = true;
    auto changed = failure(Case::cannotReplace);
    changed.changedMeanwhile = true;
    // Known system causes give the same words across different steps: EROFS, EACCES and EPERM
    // share one text, ENOSPC and EDQUOT another. EIO has no words of its own, so the failed step
    // is named with the system's message in brackets. The file name supplies the type in capitals;
    // notiz has no ending and gets a general phrase.
    const struct {
        ImageMetadataWriterError error;
        const char* file;
        std::string text;
    } cases[] = {
        {failure(Case::cannotCreateDestination, EROFS), "a.jpg", "The folder is read-only, so the photo was not changed."},
        {failure(Case::cannotCreateDestination, EACCES), "a.jpg", "The folder is read-only, so the photo was not changed."},
        {failure(Case::cannotReplace, EPERM), "a.jpg", "The folder is read-only, so the photo was not changed."},
        {failure(Case::cannotFinalize, ENOSPC), "a.jpg", "The disk is full; nothing was changed."},
        {failure(Case::cannotBackup, EDQUOT), "a.jpg", "The disk is full; nothing was changed."},
        {typeRefuses({.exif = true}, {}), "IMG_0001.heic",
         "Metadata can't be saved into HEIC files, so the photo was not changed."},
        {typeRefuses({.iptc = true}, {.exif = true, .xmp = true}), "bild.webp",
         "WEBP files can't hold a title, caption, keywords or other description, so the photo was not changed."},
        {failure(Case::unsupportedFormat), "notiz", "Metadata can't be saved into this type of file, so the photo was not changed."},
        {failure(Case::cannotReadSource), "a.jpg",
         "The file can't be read as an image; it may be damaged or no longer there. Nothing was changed."},
        {readBack, "a.jpg", "The new values were not found in the file when it was read back, so the photo was not changed."},
        {changed, "a.jpg", "The photo changed while it was being saved; nothing was changed."},
        {failure(Case::cannotFinalize, EIO), "a.jpg",
         "The metadata could not be written (Input/output error), so the photo was not changed."},
    };
    for (const auto& c : cases) EXPECT_EQ(trovix::models::metadata::saveFailureText(c.error, c.file), c.text) << c.error.what();
}

} // namespace
