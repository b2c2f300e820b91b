/*
 * Edits the metadata of one image file by holding two copies: the values as the file has them and
 * the working copy being changed. load fills both from the file, the editing methods build a
 * changed copy and hand it to setEdited, and save writes the difference and then moves the
 * original forward. Reading and writing run on a worker queue, and their results come back through
 * the main executor to finishLoad and finishSave. The file stamp from the last read or write goes
 * with each save, tying it to the file state the original came from.
 */
#include "Trovix/models/metadata/ExifEditorViewModel.hpp"

#include "Trovix/models/metadata/MetadataEdits.hpp"
#include "Trovix/models/metadata/SaveFailureText.hpp"

namespace trovix::models::metadata {

using trovix::metadata::ImageMetadata;
using trovix::metadata::ImageMetadataWriter;
using trovix::metadata::ImageMetadataWriterError;

ExifEditorViewModel::ExifEditorViewModel(std::filesystem::path url, QObject* parent)
    : QObject(parent), fileUrl(std::move(url)), lifetime(std::make_shared<ExifEditorViewModel*>(this)) {}

ExifEditorViewModel::~ExifEditorViewModel() {
    // Must come before the stop: results already posted to the main executor hold weak pointers,
    // which then no longer lock.
    lifetime.reset();
    fileWork.stop();
}

void ExifEditorViewModel::setEdited(const ImageMetadata& value) {
    if (value == edited_) return;
    edited_ = value;
    Q_EMIT editedChanged();
    updateHasChanges();
}

void ExifEditorViewModel::load() {
    // Loads may overlap and are counted, so the signal marks only the change between none and
    // some: two loads in a row send it once at the start and once after the second result.
    const bool wasLoading = isLoading();
    ++pendingLoads;
    if (!wasLoading) Q_EMIT isLoadingChanged();
    setLoadError(std::nullopt);
    fileWork.post([url = fileUrl, weak = std::weak_ptr(lifetime)] {
        trovix::metadata::ImageFileStamp readFrom;
        auto read = ImageMetadata::read(url, readFrom);
        platform::mainExecutor().post([weak, read = std::move(read), readFrom] {
            if (const auto self = weak.lock()) (*self)->finishLoad(read, readFrom);
        });
    });
}

void ExifEditorViewModel::finishLoad(std::optional<ImageMetadata> read,
                                     const trovix::metadata::ImageFileStamp& readFrom) {
    originalFrom = readFrom;
    if (read) {
        // Both copies get the same value, so edits not yet saved are replaced and hasChanges ends
        // up false.
        setOriginal(*read);
        setEdited(*read);
    } else {
        setLoadError(std::string(couldNotReadMetadataKey));
        setOriginal(ImageMetadata::empty());
        setEdited(ImageMetadata::empty());
    }
    const bool wasLoading = isLoading();
    // Counted down last, so a listener to isLoadingChanged finds the new values and any load error
    // in place.
    --pendingLoads;
    loadedOnce = true;
    if (wasLoading != isLoading()) Q_EMIT isLoadingChanged();
}

void ExifEditorViewModel::save() {
    if (isSaving_) return;
    // With nothing to write, success is reported before save returns, and isSaving never changes.
    if (edited_ == original_) {
        Q_EMIT saveFinished(true);
        return;
    }
    setIsSaving(true);
    setSaveError(std::nullopt);
    // The job works on copies taken now, so typing may go on during the write without affecting
    // what is written.
    fileWork.post(
        [url = fileUrl, before = original_, readFrom = originalFrom, after = edited_, weak = std::weak_ptr(lifetime)] {
            // Only into the file the values were read from, as it was then.
            auto result = ImageMetadataWriter::write(before, after, url, {}, readFrom);
            // Logged here because the error is moved into the posted result on the next statement.
            if (result.error) logSaveFailure(*result.error, url);
            platform::mainExecutor().post([weak, after, writtenAs = result.writtenAs, error = std::move(result.error)] {
                if (const auto self = weak.lock()) (*self)->finishSave(after, writtenAs, error);
            });
        });
}

void ExifEditorViewModel::finishSave(ImageMetadata written, std::optional<trovix::metadata::ImageFileStamp> writtenAs,
                                     std::optional<ImageMetadataWriterError> error) {
    // Cleared before either saveFinished, so a listener may call save again straight away.
    setIsSaving(false);
    if (error) {
        setSaveError(saveFailureText(*error, fileUrl));
        // Original and edits are left alone, so the changes stay pending and can be saved again.
        Q_EMIT saveFinished(false);
        return;
    }
    // Without the new stamp the next save would be checked against the file as it was before this
    // write.
    if (writtenAs) originalFrom = *writtenAs;
    // Takes the values that were written, not the present edits. If a text was saved as "A" and
    // changed to "B" during the write, the original becomes "A" and hasChanges stays true.
    setOriginal(written);
    Q_EMIT saveFinished(true);
}

void ExifEditorViewModel::removeGps() {
    auto next = edited_;
    next.gps.reset();
    setEdited(next);
}

void ExifEditorViewModel::addKeyword(std::string_view text) {
    auto next = edited_;
    // The qualified name is needed because the member of the same name hides the free function.
    // When that returns false, the copy is dropped.
    if (models::metadata::addKeyword(next, text)) setEdited(next);
}

void ExifEditorViewModel::removeKeyword(std::string_view keyword) {
    removeKeywords({std::string(keyword)});
}

void ExifEditorViewModel::removeKeywords(const std::vector<std::string>& keywords) {
    auto next = edited_;
    models::metadata::removeKeywords(next, keywords);
    setEdited(next);
}

void ExifEditorViewModel::waitForFileWork() {
    fileWork.drain();
}

void ExifEditorViewModel::setOriginal(const ImageMetadata& value) {
    if (value == original_) return;
    original_ = value;
    Q_EMIT originalChanged();
    updateHasChanges();
}

void ExifEditorViewModel::setIsSaving(bool value) {
    if (value == isSaving_) return;
    isSaving_ = value;
    Q_EMIT isSavingChanged();
}

void ExifEditorViewModel::setLoadError(const OptionalText& value) {
    if (value == loadError_) return;
    loadError_ = value;
    Q_EMIT loadErrorChanged();
}

void ExifEditorViewModel::setSaveError(const OptionalText& value) {
    if (value == saveError_) return;
    saveError_ = value;
    Q_EMIT saveErrorChanged();
}

void ExifEditorViewModel::updateHasChanges() {
    // Compares the whole values instead of noting that an edit took place, so typing the old value
    // back turns the flag off again.
    const bool changed = edited_ != original_;
    if (changed == hasChanges_) return;
    hasChanges_ = changed;
    Q_EMIT hasChangesChanged();
}

} // namespace trovix::models::metadata
