#pragma once
// ImageMetadataWriter — stores an edited ImageMetadata back into its image
// file, changing only what the user changed.
//
// A save takes two records: `original`, the record as read from the file
// (or as last written), and `edited`. Only the keys of the fields that differ
// between the two are written (changedProperties); everything else in the
// file keeps its own value, including values the reader could not interpret
// (a date written with dashes, GPS speed, unknown tags) and fields the user
// did not touch. Where each field lives is the table in
// internal/MetadataKeys.hpp.
//
// Files, for an image at P named N with the last extension E (case kept):
//   N-without-E + ".exifedit." + E   the copy being written, beside P
//                                    (photo.JPG: photo.exifedit.JPG); where
//                                    that name is taken (another program's
//                                    save, or one cut short), the first free
//                                    of photo.exifedit.2.JPG, .3, ...
//   P + ".bak"                       the backup, made once before the first
//                                    save replaces P and never replaced later
//
// rewrite() step by step; each failure leaves P (and an existing backup) as
// it was and removes the copy:
//   1. P's extension is not supported (ImageMetadata::supportedExtensions):
//      unsupportedFormat; nothing touched.
//   2. The save waits while another save of P in this process runs (one
//      guard per file, internal/SaveGuard.hpp), so it reads what that one
//      wrote. When the values to write were read from P earlier (a stamp
//      from ImageMetadata::read), P must still be that file as it was then
//      (device, inode, size and modification time), else cannotReplace with
//      changedMeanwhile: another program renamed its own photo over P, wrote
//      into it or removed it since the editor read it. P can't be opened as
//      an image: cannotReadSource.
//   3. P's type can't take the metadata to change, or the kinds the caller
//      requires (GIF, BMP, RAF, the HEIF family, IPTC in WebP):
//      cannotCreateDestination with missingAccess; nothing created.
//   4. Nothing to change: done, nothing touched (rewrite() gives false).
//   5. The copy is created under a name nothing was at
//      (cannotCreateDestination when it can't be); P's bytes with exiv2's
//      changes (made in memory, P is only read) are written into it and
//      flushed to the disk (cannotFinalize).
//   6. The copy is read back from the disk and parsed anew: every changed key
//      must hold exactly the values put in, every removed one be gone
//      (cannotFinalize with readBackDiffers when not).
//   7. P must still lead to the file read, unchanged (device, inode, size
//      and modification time as the opened file had them when read), else
//      cannotReplace with changedMeanwhile: another program put a new
//      photo there, wrote into it or removed it, and that stays.
//   8. The backup (backupIfNeeded), when there is none yet: a second name
//      of the inode read, given through its open descriptor (P is not looked
//      up for it), which the save no longer changes; or, where the file
//      system has no second names, a flushed copy of the bytes read
//      (cannotBackup with the error).
//   9. Step 7 again, and the copy's name must still lead to the copy
//      written, else the backup step 8 made goes and cannotReplace
//      (changedMeanwhile for P; a file put over the copy stays where it is).
//  10. The copy is renamed over P (cannotReplace with the rename's error; the
//      backup of step 8 stays).
// A failure of the system (read-only folder, full disk, ...) carries its
// error in systemError, so callers can say what happened in words. Between
// the check of step 9 and the rename nothing else runs; a program that
// renames its file over P in those microseconds still loses it.
//
// Any thread, several files at once; saves of one file in this process
// run one after the other.

#include "Trovix/metadata/ImageMetadata.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace trovix::metadata {

namespace internal {
class OpenedFile;
}

enum class ImageMetadataWriterErrorCase {
    cannotBackup,            ///< the one-time backup copy failed (`underlying` says why)
    cannotReplace,           ///< the rename of the copy over the file failed (`underlying`)
    unsupportedFormat,       ///< the file's extension is not a supported one
    cannotReadSource,        ///< the file can't be opened as an image
    cannotCreateDestination, ///< the copy can't be made, or the type can't take the changes
    cannotFinalize,          ///< writing the metadata into the copy failed
};

/// Which kinds of metadata a file's type lets exiv2 write (or a save needs).
struct MetadataWriteAccess {
    bool exif = false;
    bool iptc = false;
    bool xmp = false;
    friend bool operator==(const MetadataWriteAccess&, const MetadataWriteAccess&) = default;
};

/// A failed save. what() is the case name ("cannotFinalize"), for the two
/// cases with an underlying error followed by "(underlying: <its
/// description>)": the text for the log. The fields below say what lies
/// behind it, for the words a user reads.
class ImageMetadataWriterError : public std::runtime_error {
public:
    explicit ImageMetadataWriterError(ImageMetadataWriterErrorCase errorCase,
                                      std::optional<std::string> underlying = std::nullopt,
                                      std::error_code systemError = {});
    ImageMetadataWriterErrorCase errorCase;
    std::optional<std::string> underlying;
    /// The system's error of the step that failed (EROFS, EACCES, ENOSPC,
    /// ...); empty where the system did not fail.
    std::error_code systemError;
    /// cannotCreateDestination because of the type: the kinds needed that it
    /// can't take, and all it can take (none for GIF, BMP, HEIC, ...).
    MetadataWriteAccess missingAccess;
    MetadataWriteAccess typeAccess;
    /// cannotFinalize because the copy read back did not hold the new values.
    bool readBackDiffers = false;
    /// cannotReplace because the path no longer names the file as it was
    /// read (another program put a new one there, wrote into it or removed it).
    bool changedMeanwhile = false;
};

/// One change of a file's metadata, keyed as exiv2 names its keys.
struct MetadataKeyEdit {
    enum class Kind {
        set,         ///< the key gets `values` (replacing every value it had)
        remove,      ///< the key goes
        removeGroup, ///< every key starting with `key` ("Exif.GPSInfo.", "Iptc.") goes
    };
    Kind kind = Kind::set;
    std::string key;
    /// For set: the value in exiv2's text form ("1/125", "33/1 54/1 0/1",
    /// "400"); repeatable IPTC keys get one entry per dataset.
    std::vector<std::string> values;
    friend bool operator==(const MetadataKeyEdit&, const MetadataKeyEdit&) = default;
};

/// The points of a save between which another program may change the file,
/// in the order a save passes them.
enum class ImageSaveStep {
    waiting,     ///< another save of the file runs in this process; this one waits for it
    read,        ///< the file was read (and parsed)
    copyWritten, ///< the copy holds the changed file and was read back
    backedUp,    ///< the backup is there (made now, or by an earlier save)
};

/// Hears each step a save passes, on the save's thread, before the save
/// goes on.
using ImageSaveSteps = std::function<void(ImageSaveStep)>;

/// The outcome of ImageMetadataWriter::write.
struct ImageMetadataWriteResult {
    /// Why the file was not changed; none on success.
    std::optional<ImageMetadataWriterError> error{};
    /// The file was rewritten and read back holding the changes (false on
    /// failure and when there was nothing to change).
    bool written = false;
    /// When written: the stamp of the file now at the path, which the next
    /// save of the values written is checked against.
    std::optional<ImageFileStamp> writtenAs{};
};

class ImageMetadataWriter {
public:
    /// Writes the fields that differ between `original` and `edited` into the
    /// file at `url`; `required` names kinds of metadata the save is meant to
    /// write even where no key of them changes (the batch editor's enabled
    /// fields), which the type must be able to take all the same. With
    /// `originalReadFrom`, the stamp of the read `original` came from, the
    /// save goes only into that file as it was then (step 2). Never throws.
    static ImageMetadataWriteResult write(const ImageMetadata& original, const ImageMetadata& edited,
                                          const std::filesystem::path& url, MetadataWriteAccess required = {},
                                          const std::optional<ImageFileStamp>& originalReadFrom = std::nullopt);

    /// The steps above with `edits`: true when the file was rewritten, false
    /// when there was nothing to change. Throws ImageMetadataWriterError.
    /// `steps` hears the steps passed (none when empty); `readFrom` is the
    /// stamp of step 2; `writtenAs`, when given, gets the stamp of the file
    /// written.
    static bool rewrite(const std::filesystem::path& url, const std::vector<MetadataKeyEdit>& edits,
                        MetadataWriteAccess required = {}, const ImageSaveSteps& steps = {},
                        const std::optional<ImageFileStamp>& readFrom = std::nullopt,
                        ImageFileStamp* writtenAs = nullptr);

    /// The key edits that take the file from `original` to `edited`, field
    /// by field. Pure. What each field comes to:
    ///  - texts: set when present and not empty, else removed; the lens model
    ///    is removed from EXIF and from XMP's auxiliary lens;
    ///  - doubles: as rationals ("1/125"); the ISO as one SHORT ("400");
    ///    flash, metering mode, white balance, serial number, the picture's
    ///    facts, GPS speed and time stamp are never written;
    ///  - dates: "yyyy:MM:dd HH:mm:ss" in the local time zone current now;
    ///  - GPS: latitude and longitude as absolute degrees with "N"/"S" and
    ///    "E"/"W", altitude as its absolute value with reference 0 or 1 (below
    ///    zero), direction with reference "T"; an edited group that is absent,
    ///    or holds none of these four, removes the whole GPS group;
    ///  - IPTC: an absent edited group removes the whole IPTC group; keywords
    ///    are one dataset each, an empty list removes them;
    ///  - rating and label: Xmp.xmp.Rating (a decimal integer) and Xmp.xmp.Label.
    static std::vector<MetadataKeyEdit> changedProperties(const ImageMetadata& original, const ImageMetadata& edited);

    /// The name a save tries for its copy at `attempt`: photo.JPG →
    /// photo.exifedit.JPG (a.b.jpg → a.b.exifedit.jpg), then
    /// photo.exifedit.2.JPG, photo.exifedit.3.JPG, ...
    static std::filesystem::path temporaryPath(const std::filesystem::path& url, unsigned attempt = 0);
    /// photo.JPG → photo.JPG.bak
    static std::filesystem::path backupPath(const std::filesystem::path& url);

    /// What the type of the file at `url` lets exiv2 write; nothing writable
    /// for a file that is no image exiv2 knows. Reads the file's first bytes.
    static MetadataWriteAccess writeAccess(const std::filesystem::path& url);

private:
    /// Step 8 of rewrite(): makes backupPath(url) hold the bytes of the file
    /// `source` opened (read as `bytesRead`) unless a regular file is already
    /// there; the backup this call made (nothing when one was there). The
    /// backup is a second name of the opened inode, given through its
    /// descriptor (/proc/self/fd), never by looking up url again: a save puts
    /// a new file at url and never changes the old one, so the backup keeps
    /// the bytes without writing or flushing them again (half the cost of a
    /// save). Where the file system gives a file no second name (or refuses
    /// one to a file of another owner, or the file has no name left), the
    /// backup is a flushed copy of `bytesRead`. Throws std::system_error,
    /// also when something other than a regular file is in the way; a
    /// partial copy is removed.
    static std::optional<struct stat> backupIfNeeded(const std::filesystem::path& url,
                                                     const internal::OpenedFile& source, std::string_view bytesRead);
};

} // namespace trovix::metadata
