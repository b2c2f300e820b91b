#pragma once
// ExifEditorViewModel — the state of one single-image metadata editor: the
// file's record as last read or written (`original`) and the working copy
// the editor's controls change (`edited`).
//
//   (1) "Modified" (hasChanges) is exactly edited != original under
//       ImageMetadata equality.
//   (2) load() reads the file on the model's worker thread and publishes the
//       record as both copies (unsaved edits are replaced); a file that can't
//       be read gives loadError couldNotReadMetadataKey and both copies empty.
//   (3) save() writes only what differs between original and edited
//       (ImageMetadataWriter::write) on the worker thread. With nothing
//       changed it writes nothing and reports success at once. One save runs
//       at a time: a call while one runs does nothing (the running one
//       reports). Edits made while it runs don't reach the file; on success
//       original becomes the record written, so those edits stay unsaved. On
//       failure original stays and saveError says why in words
//       (saveFailureText; the writer's case name goes to the log), so the
//       same changes can be saved again. Each save ends with
//       saveFinished.
//   (4) Reads and writes run in the order they were asked for; one still
//       running when the model goes finishes (a write still changes the
//       file) and its result is dropped.
//
// Observed properties notify only when their value changes. Main thread
// only, including destruction; the worker reaches the model only through the
// main executor.

#include "Platform/Executor.hpp"
#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/metadata/ImageMetadataWriter.hpp"

#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::models::metadata {

using OptionalText = std::optional<std::string>;

class ExifEditorViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::metadata::ImageMetadata original READ original NOTIFY originalChanged)
    Q_PROPERTY(trovix::metadata::ImageMetadata edited READ edited WRITE setEdited NOTIFY editedChanged)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY hasChangesChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY isSavingChanged)
    Q_PROPERTY(trovix::models::metadata::OptionalText loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(trovix::models::metadata::OptionalText saveError READ saveError NOTIFY saveErrorChanged)

public:
    /// The key of the text shown when the file can't be read; the view localises it.
    static constexpr const char* couldNotReadMetadataKey = "Could not read metadata";

    /// Both copies empty, isLoading true (the view starts with its loading
    /// indicator and calls load()). Reads nothing.
    explicit ExifEditorViewModel(std::filesystem::path url, QObject* parent = nullptr);
    /// Waits for the reads and writes asked for so far (rule 4).
    ~ExifEditorViewModel() override;

    const std::filesystem::path& url() const { return fileUrl; }
    const trovix::metadata::ImageMetadata& original() const { return original_; }
    const trovix::metadata::ImageMetadata& edited() const { return edited_; }
    void setEdited(const trovix::metadata::ImageMetadata& value);
    bool hasChanges() const { return hasChanges_; }
    bool isLoading() const { return pendingLoads > 0 || !loadedOnce; }
    bool isSaving() const { return isSaving_; }
    const OptionalText& loadError() const { return loadError_; }
    const OptionalText& saveError() const { return saveError_; }

    /// Rule 2; returns at once.
    void load();
    /// Rule 3; returns at once.
    void save();
    /// Sets the GPS group of edited absent; the file loses it on save.
    void removeGps();
    /// addKeyword/removeKeyword of MetadataEdits.hpp on edited.
    void addKeyword(std::string_view text);
    void removeKeyword(std::string_view keyword);
    void removeKeywords(const std::vector<std::string>& keywords);

    /// Waits until the reads and writes asked for so far have finished (their
    /// results may still wait on the main executor). Tests and benches.
    void waitForFileWork();

Q_SIGNALS:
    void originalChanged();
    void editedChanged();
    void hasChangesChanged();
    void isLoadingChanged();
    void isSavingChanged();
    void loadErrorChanged();
    void saveErrorChanged();
    /// The end of a save(): true when the file holds the changes (or nothing
    /// needed writing).
    void saveFinished(bool succeeded);

private:
    void finishLoad(std::optional<trovix::metadata::ImageMetadata> read,
                    const trovix::metadata::ImageFileStamp& readFrom);
    void finishSave(trovix::metadata::ImageMetadata written, std::optional<trovix::metadata::ImageFileStamp> writtenAs,
                    std::optional<trovix::metadata::ImageMetadataWriterError> error);
    void setOriginal(const trovix::metadata::ImageMetadata& value);
    void setIsSaving(bool value);
    void setLoadError(const OptionalText& value);
    void setSaveError(const OptionalText& value);
    void updateHasChanges();

    const std::filesystem::path fileUrl;
    trovix::metadata::ImageMetadata original_;
    /// The file original_ was read from (or written to) as it was then.
    trovix::metadata::ImageFileStamp originalFrom;
    trovix::metadata::ImageMetadata edited_;
    bool hasChanges_ = false;
    int pendingLoads = 0;    // loads asked for and not yet published
    bool loadedOnce = false; // isLoading is true until the first load is published
    bool isSaving_ = false;
    OptionalText loadError_;
    OptionalText saveError_;
    std::shared_ptr<ExifEditorViewModel*> lifetime; // results reach the model only while it lives
    platform::SerialQueue fileWork{"ExifEditor"};   // last: its thread ends before the fields above go
};

} // namespace trovix::models::metadata
