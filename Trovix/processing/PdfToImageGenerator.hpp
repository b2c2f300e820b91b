#pragma once
// PdfToImageGenerator — renders every page of a PDF to a page image and a
// thumbnail and stores both as PNG files under the page image store's names.
//
// Page image: scale min(4, 4096 / width, 4096 / height) of the page in points
// (2 instead of 4 with "lowResImagesKey"), PNG compression factor 0.8 (0.1 in
// low resolution). Thumbnail: 200 pixels wide (100), height in proportion,
// compression factor 0.4 (0.1). Files of the same name are replaced.

#include "Trovix/processing/PdfDocument.hpp"
#include "Trovix/processing/SavePimImagesHelper.hpp"

#include <filesystem>

namespace trovix::processing {

class PdfToImageGenerator {
public:
    explicit PdfToImageGenerator(std::filesystem::path rootFolderUrl);

    /// Writes the images of every page the document can return, named after
    /// `fileUrl`; returns the number of pages rendered (also those whose files
    /// could not be written). Runs on the calling thread.
    int generatePageImages(const PdfDocument& pdfDocument, const std::filesystem::path& fileUrl);

    SavePimImagesHelper savePimImagesHelper;
};

} // namespace trovix::processing
