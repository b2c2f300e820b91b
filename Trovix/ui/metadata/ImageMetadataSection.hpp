#pragma once
// ImageMetadataSection — the info panel's block with an image file's
// metadata: the title with the edit button, then "exifLoading" while the file
// is read, "exifNoMetadata" when it has none, or the rows of
// ImageMetadataSectionModel (labels 110 wide, values selectable where the
// rows say so, the rating as stars, the map link under the position). The
// edit button opens the file's editor window; the map link opens the web map
// of the setting exifMapLinkPatternKey with xdg-open. Main thread.

#include "Platform/DirectoryHandles.hpp"
#include "Platform/SettingsStore.hpp"
#include "Trovix/models/metadata/ImageMetadataSectionModel.hpp"
#include "TrovixStyle/PimStyle.hpp"

#include <QWidget>

#include <filesystem>
#include <functional>

class QVBoxLayout;

namespace trovix::ui::metadata {

class ImageMetadataSection : public QWidget {
    Q_OBJECT
public:
    /// `style` and `settings` must outlive the section.
    ImageMetadataSection(const style::PimStyle& style, platform::SettingsStore& settings, QWidget* parent = nullptr);

    /// Shows the metadata of `url` (read again at every call).
    /// ImageMetadataSectionModel::setUrl.
    void setUrl(const std::filesystem::path& url, std::function<platform::UniqueFd()> open = {});
    models::metadata::ImageMetadataSectionModel& model() { return model_; }

private:
    void rebuild();

    const style::PimStyle& style;
    platform::SettingsStore& settings;
    models::metadata::ImageMetadataSectionModel model_;
    QWidget* body = nullptr;
    QVBoxLayout* column;
    double fontSize = 13;
};

} // namespace trovix::ui::metadata
