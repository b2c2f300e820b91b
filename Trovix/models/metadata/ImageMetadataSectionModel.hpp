#pragma once
// ImageMetadataSectionModel — the state of the info panel's image metadata
// section: the file it shows, whether its read is still running, and the
// record read. setUrl() starts a read on the model's worker thread; the
// section shows only the read of the file it shows now: a read asked for an
// earlier file that ends later is dropped. A new read keeps the last record
// (hidden behind isLoading) until its own result replaces it.
//
// Main thread only, including destruction; the worker reaches the model only
// through the main executor.

#include "Platform/DirectoryHandles.hpp"
#include "Platform/Executor.hpp"
#include "Trovix/metadata/ImageMetadata.hpp"
#include "Trovix/models/metadata/ImageMetadataSectionRows.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace trovix::models::metadata {

class ImageMetadataSectionModel : public QObject {
    Q_OBJECT
public:
    explicit ImageMetadataSectionModel(QObject* parent = nullptr);
    ~ImageMetadataSectionModel() override;

    /// Shows `url`: isLoading becomes true and its metadata is read, on the
    /// worker, from the file `open` opens there (a document's file opened
    /// through its folder, processing/DocumentFile.hpp: one whose path leads
    /// out of it opens nothing and shows no metadata); without `open`, from
    /// `url` itself.
    void setUrl(const std::filesystem::path& url, std::function<platform::UniqueFd()> open = {});
    const std::filesystem::path& url() const { return url_; }
    bool isLoading() const { return isLoading_; }
    /// The last record read; absent before the first read ends and for a
    /// file that is no image.
    const std::optional<trovix::metadata::ImageMetadata>& metadata() const { return metadata_; }
    /// True when there is nothing to show ("exifNoMetadata"): no record, or
    /// one with every field absent.
    bool hasNoMetadata() const { return !metadata_ || metadata_->isEmpty(); }
    /// The rows of the record shown (empty while loading or without metadata).
    std::vector<SectionRow> rows() const;

    /// Waits for the reads asked for so far (their results may still wait
    /// on the main executor). Tests.
    void waitForFileWork();

Q_SIGNALS:
    /// The url, isLoading or the record changed.
    void changed();

private:
    void finishRead(unsigned generation, std::optional<trovix::metadata::ImageMetadata> read);

    std::filesystem::path url_;
    bool isLoading_ = true;
    std::optional<trovix::metadata::ImageMetadata> metadata_;
    unsigned generation = 0;
    std::shared_ptr<ImageMetadataSectionModel*> lifetime;
    platform::SerialQueue fileWork{"MetadataSection"}; // last: its thread ends before the fields above go
};

} // namespace trovix::models::metadata
