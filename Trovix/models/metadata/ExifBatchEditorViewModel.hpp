#pragma once
// ExifBatchEditorViewModel — the state of the batch metadata editor: the
// listed image files (`items`), one set of typed values for all of them
// (`edits`), the fields a save writes (`enabledFields`), the keywords mode,
// the date shift, and a running save's progress. BatchMetadata.hpp holds the
// values and the merge rules.
//
//   (1) Files are read one after another on the model's worker thread, in
//       the order they were asked for; a result is attached to its item by
//       identity, never by position. An item removed before its turn is not
//       read; a result for an item removed meanwhile is dropped. A file that
//       can't be read leaves the item's metadata empty and marks it loaded.
//   (2) save() writes the files listed when it starts, one after another on
//       the worker, each from mergedMetadata() of its item with the typed
//       values as they stand when that file's turn comes (ImageMetadataWriter
//       writes only what differs from the item's metadata). It never writes
//       a file from metadata not yet read: at an item still unread it waits
//       for that read (asking for it first when nobody did). An item removed
//       during the save is skipped; items added during it are not written.
//   (3) Each file's outcome is its item's writeStatus: Success only when the
//       file was rewritten and read back holding the new values; Unchanged
//       when nothing in it needed changing (no write); Failed with the
//       reason in words (the writer's case name goes to the log) when the
//       write failed or the file's type can't hold a kind of metadata the
//       enabled fields write (a GIF's dates, a HEIC's anything). A failure
//       doesn't stop the save. After a write or nothing to change, the
//       item's metadata is the merged one, so a later save with other
//       fields doesn't undo this one. progress is the share of the save's
//       files done; saveFinished gives the number written (Success).
//       Without an enabled field save() does nothing.
//   (4) Switching the capture date on while none is typed stores the date
//       the form shows (shownCaptureDate), so a save never clears capture
//       dates by accident.
//
// Observed properties notify only when their value changes. Main thread
// only, including destruction; the worker reaches the model only through the
// main executor, and work still running when the model goes finishes with
// its result dropped.

#include "Platform/Executor.hpp"
#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/metadata/MetadataPreset.hpp"
#include "Trovix/models/metadata/BatchMetadata.hpp"

#include <QObject>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace trovix::models::metadata {

class ExifBatchEditorViewModel : public QObject {
    Q_OBJECT

public:
    /// One pending, unread item per file, in order (repeats kept). Reads nothing.
    explicit ExifBatchEditorViewModel(const std::vector<std::filesystem::path>& urls, QObject* parent = nullptr);
    ~ExifBatchEditorViewModel() override;

    const std::vector<BatchItem>& items() const { return items_; }
    const trovix::metadata::ImageMetadata& edits() const { return batch.edits; }
    void setEdits(const trovix::metadata::ImageMetadata& value);
    const BatchFields& enabledFields() const { return batch.enabledFields; }
    void setEnabledFields(const BatchFields& value);
    bool isFieldEnabled(BatchMetadataField field) const { return batch.enabledFields.contains(field); }
    /// Switches one field on or off (rule 4 for the capture date).
    void setFieldEnabled(BatchMetadataField field, bool enabled);
    KeywordsMode keywordsMode() const { return batch.keywordsMode; }
    void setKeywordsMode(KeywordsMode value);
    double dateShiftHours() const { return batch.dateShiftHours; }
    void setDateShiftHours(double value);
    bool isSaving() const { return isSaving_; }
    double progress() const { return progress_; }

    /// Changes `edits` through `change` and publishes it as one change.
    void changeEdits(const std::function<void(trovix::metadata::ImageMetadata&)>& change);

    /// Reads every listed file (again, when read before). Returns at once.
    void loadAllMetadata();
    /// Appends the files of a supported extension whose path is not listed
    /// yet, in order, and reads them. Returns at once.
    void addFiles(const std::vector<std::filesystem::path>& urls);
    void removeItem(const ula::Uuid& id);
    /// applyBatchPreset on edits and enabledFields.
    void applyPreset(const trovix::metadata::MetadataPreset& preset);
    /// Rule 2; returns at once. False when nothing was started: no field
    /// enabled, or a save is running.
    bool save();

    /// True while reads or a save are under way.
    bool hasFileWork() const { return readRunning || !readQueue.empty() || isSaving_; }
    /// Waits until the file work handed to the worker so far has finished
    /// (its results may still wait on the main executor). Tests and benches.
    void waitForFileWork();

Q_SIGNALS:
    void itemsChanged();
    void editsChanged();
    void enabledFieldsChanged();
    void keywordsModeChanged();
    void dateShiftHoursChanged();
    void isSavingChanged();
    void progressChanged();
    /// The end of a save(): the number of files written.
    void saveFinished(int written);

private:
    void queueRead(const ula::Uuid& id, bool first);
    void startNextRead();
    void finishRead(const ula::Uuid& id, std::optional<trovix::metadata::ImageMetadata> read,
                    const trovix::metadata::ImageFileStamp& readFrom);
    void saveNext();
    void finishWrite(const ula::Uuid& id, trovix::metadata::ImageMetadata written,
                     std::optional<trovix::metadata::ImageFileStamp> writtenAs, BatchItem::WriteStatus status);
    void endSave();
    BatchItem* itemWithId(const ula::Uuid& id);
    void setIsSaving(bool value);
    void setProgress(double value);

    std::vector<BatchItem> items_;
    BatchEdits batch;
    bool isSaving_ = false;
    double progress_ = 0;

    std::deque<ula::Uuid> readQueue; // items to read, in turn
    bool readRunning = false;         // a read is on the worker or its result on its way
    std::optional<ula::Uuid> reading; // the item of that read

    std::vector<ula::Uuid> saveList;  // the items of the running save, in order
    std::size_t saveIndex = 0;        // the next of them to write
    int saveWritten = 0;
    std::optional<ula::Uuid> waitingForRead; // the save waits for this item's read

    std::shared_ptr<ExifBatchEditorViewModel*> lifetime; // results reach the model only while it lives
    platform::SerialQueue fileWork{"ExifBatchEditor"};   // last: its thread ends before the fields above go
};

} // namespace trovix::models::metadata
