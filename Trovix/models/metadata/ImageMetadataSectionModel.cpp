/*
 * Each setUrl() takes a new generation number, reads on the serial worker and posts the record to
 * the main executor. There finishRead() publishes it only if its number is still the newest.
 * Posted work holds the model through a weak pointer, so a result that outlives the model goes
 * nowhere.
 */
#include "Trovix/models/metadata/ImageMetadataSectionModel.hpp"

namespace trovix::models::metadata {

using trovix::metadata::ImageMetadata;

ImageMetadataSectionModel::ImageMetadataSectionModel(QObject* parent)
    : QObject(parent), lifetime(std::make_shared<ImageMetadataSectionModel*>(this)) {}

ImageMetadataSectionModel::~ImageMetadataSectionModel() {
    // Goes first, so that a result already waiting on the main executor finds the weak pointer
    // expired.
    lifetime.reset();
    fileWork.stop();
}

void ImageMetadataSectionModel::setUrl(const std::filesystem::path& url, std::function<platform::UniqueFd()> open) {
    url_ = url;
    isLoading_ = true;
    const unsigned asked = ++generation;
    Q_EMIT changed();
    fileWork.post([url, open = std::move(open), asked, weak = std::weak_ptr(lifetime)] {
        std::optional<ImageMetadata> read;
        // A failed `open` leaves `read` empty and doesn't fall back to the path. `file` keeps the
        // descriptor open until the read through it ends.
        if (!open)
            read = ImageMetadata::read(url);
        else if (const auto file = open())
            read = ImageMetadata::read(platform::descriptorPath(file.get()));
        platform::mainExecutor().post([weak, asked, read = std::move(read)] {
            if (const auto self = weak.lock()) (*self)->finishRead(asked, read);
        });
    });
}

void ImageMetadataSectionModel::finishRead(unsigned asked, std::optional<ImageMetadata> read) {
    if (asked != generation) return; // a read for a file no longer shown
    metadata_ = std::move(read);
    isLoading_ = false;
    Q_EMIT changed();
}

std::vector<SectionRow> ImageMetadataSectionModel::rows() const {
    if (isLoading_ || hasNoMetadata()) return {};
    return imageMetadataSectionRows(*metadata_);
}

void ImageMetadataSectionModel::waitForFileWork() {
    fileWork.drain();
}

} // namespace trovix::models::metadata
