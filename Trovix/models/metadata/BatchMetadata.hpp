#pragma once
// The values of the batch metadata editor, as pure functions on them: the
// closed set of fields a batch can write (BatchMetadataField), one listed
// file (BatchItem) with the outcome of its last write, how typed keywords
// meet a file's own (KeywordsMode), and the rules that build one file's new
// metadata from the values typed for the whole batch (mergedMetadata) and
// that fill the typed values from a preset (applyBatchPreset).
//
// A batch holds one value per field for all files (`edits`); a field reaches
// the files only while it is enabled, and everything else of a file is
// written back as it was read. Any thread.

#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/metadata/ImageMetadataWriter.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"
#include "UlaTools/Uuid.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace trovix::models::metadata {

/// The fields a batch writes; the raw value of each is its name.
enum class BatchMetadataField {
    cameraMake,
    cameraModel,
    cameraSoftware,
    lensMake,
    lensModel,
    focalLength,
    focalLength35,
    iso,
    aperture,
    shutter,
    exposureBias,
    dateOriginal,
    dateDigitized,
    dateShift,
    gps,
    gpsAltitude,
    iptcTitle,
    iptcCaption,
    iptcKeywords,
    iptcCreator,
    iptcCopyright,
    iptcCredit,
    iptcCity,
    iptcState,
    iptcCountry,
    rating,
    label,
};

/// Every field in declaration order.
const std::array<BatchMetadataField, 27>& allBatchMetadataFields();
/// "cameraMake", "focalLength35", ...
std::string_view rawValue(BatchMetadataField field);
/// The field whose raw value is exactly `text` (letter case counts), else nothing.
std::optional<BatchMetadataField> batchMetadataField(std::string_view text);

using BatchFields = std::set<BatchMetadataField>;

/// How typed keywords combine with a file's keywords when iptcKeywords is written.
enum class KeywordsMode {
    merge,   ///< "Merge": the file's keywords, then each typed one the result lacks
    replace, ///< "Replace": the typed keywords as they are
};
std::string_view rawValue(KeywordsMode mode);

/// One file of the batch.
struct BatchItem {
    struct Pending {
        friend bool operator==(const Pending&, const Pending&) = default;
    };
    struct Success {
        friend bool operator==(const Success&, const Success&) = default;
    };
    struct Unchanged {
        friend bool operator==(const Unchanged&, const Unchanged&) = default;
    };
    struct Failed {
        std::string error; ///< why, in words (saveFailureText)
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// The outcome of the last save: not written since added; written and
    /// read back holding the new values; nothing in the file needed changing
    /// (no write); or failed with the reason, the file as it was.
    using WriteStatus = std::variant<Pending, Success, Unchanged, Failed>;

    ula::Uuid id;
    std::filesystem::path url;
    /// As read from the file, or as last written there; empty until read and
    /// when the file couldn't be read.
    trovix::metadata::ImageMetadata original = trovix::metadata::ImageMetadata::empty();
    /// The file `original` was read from (or written to) as it was then: a
    /// save goes only into that file, unchanged since.
    trovix::metadata::ImageFileStamp originalFrom{};
    WriteStatus writeStatus = Pending{};
    bool isLoaded = false;

    /// A new item for `url`: a fresh id, empty metadata, pending, not read.
    static BatchItem forFile(std::filesystem::path url);
    friend bool operator==(const BatchItem&, const BatchItem&) = default;
};

/// What a save writes besides each file's own metadata.
struct BatchEdits {
    trovix::metadata::ImageMetadata edits;
    BatchFields enabledFields;
    KeywordsMode keywordsMode = KeywordsMode::merge;
    double dateShiftHours = 0;
};

/// The file's new metadata: `original` with every enabled field taken from
/// `batch.edits`, group by group (camera, lens, exposure, dates, date shift,
/// GPS, GPS altitude, IPTC, rating and label). An enabled field whose typed
/// value is absent clears it in the file. A camera or lens group left without
/// its written values goes (serial number with it); exposure, date, GPS
/// (altitude) and IPTC groups that a field touched stay present, even empty.
trovix::metadata::ImageMetadata mergedMetadata(const trovix::metadata::ImageMetadata& original,
                                               const BatchEdits& batch);

/// What a save came to beyond the number written, one line each: every
/// distinct reason of failure with the number of files it stopped ("5 files:
/// Metadata can't be saved into GIF files, so the photo was not changed."),
/// in the order first met, at most `maxReasons` of them (then one line for
/// the rest); then the files that needed no change. Empty when every file
/// was written.
std::vector<std::string> saveOutcomeLines(const std::vector<BatchItem>& items, std::size_t maxReasons = 5);

/// The kinds of metadata the enabled fields write (EXIF for camera, lens,
/// exposure, dates and position; IPTC for the description; XMP for rating and
/// label): a file's type must take them all, even where no value of its own
/// changes.
trovix::metadata::MetadataWriteAccess writtenKinds(const BatchFields& fields);

/// Fills `edits` from `preset` (ImageMetadata::apply: its non-empty place and
/// rights texts replace, its keywords not yet typed are appended) and
/// switches on the IPTC fields of the values the preset holds (creator,
/// copyright, credit, city, state, country when present; keywords when it
/// holds one at least). The preset's source reaches `edits` but no field
/// writes it; fields switched on before stay on.
void applyBatchPreset(trovix::metadata::ImageMetadata& edits, BatchFields& enabledFields,
                      const trovix::metadata::MetadataPreset& preset);

/// The batch form's write of one value of a group: the group is made when
/// absent and stays present whatever the value (unlike the single-image
/// editor's rule, which drops a group left empty).
template <typename Group, typename Value>
void setBatchField(std::optional<Group>& group, std::optional<Value> Group::*member, std::optional<Value> value) {
    Group changed = group.value_or(Group{});
    changed.*member = std::move(value);
    group = std::move(changed);
}

/// The batch form's keyword list written: an empty list is stored as absent
/// keywords of a present IPTC group.
void setBatchKeywords(trovix::metadata::ImageMetadata& edits, std::vector<std::string> keywords);
/// The typed keywords, empty when there are none.
std::vector<std::string> batchKeywords(const trovix::metadata::ImageMetadata& edits);

/// The capture date the form shows: the typed one, else `now` to the minute
/// (the picker shows no seconds).
platform::WallTime shownCaptureDate(const trovix::metadata::ImageMetadata& edits, platform::WallTime now);

/// The batch date shift's stepper limits, in hours (step: shiftStepHours).
inline constexpr double maxBatchShiftHours = 72;

} // namespace trovix::models::metadata
