#pragma once
// PdfDocument — an opened PDF file: page count, lock state, per-page text and
// rendering. Stands in for the platform's PDF document type.
//
// Damaged, truncated and mislabelled files don't open (open() gives nullptr);
// a password-protected file opens locked. All methods are safe on any thread:
// calls on one document are serialised by the document's own mutex, so a
// render-ahead thread and a reader never meet inside the PDF library.

#include "Trovix/processing/Bitmap.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trovix::processing {

/// A page's size in points, after the page's own rotation.
struct PageSize {
    double width = 0;
    double height = 0;
};

/// One word of a page's text layer, in reading order, with its box in the
/// page's normalised coordinates (0 to 1 across the displayed crop box,
/// origin at the lower left corner, y upwards), the coordinates of stored
/// word rectangles.
struct PageWord {
    std::string text; ///< UTF-8
    double left = 0, bottom = 0, right = 0, top = 0;
    bool spaceAfter = false; ///< the text layer puts a blank after this word
    bool horizontal = true;  ///< written left to right, not rotated
};

class PdfDocument {
public:
    /// Opens the PDF file at `path` (the empty user password is tried for
    /// encrypted files); nullptr when it can't be read as a PDF.
    static std::unique_ptr<PdfDocument> open(const std::filesystem::path& path);
    /// Opens a PDF held in memory; nullptr when the bytes are no PDF.
    static std::unique_ptr<PdfDocument> openData(std::string bytes);

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    /// The number of pages; 0 while the document is locked.
    int pageCount() const;
    /// True while a password is needed to read the content.
    bool isLocked() const;
    /// True when the file is encrypted (also when it opened without a password).
    bool isEncrypted() const;
    /// Tries `password` as user and owner password; true when the document is
    /// unlocked afterwards.
    bool unlock(const std::string& password);

    /// The page's text layer as UTF-8 (the empty text for a page without text);
    /// nullopt when there is no such page.
    std::optional<std::string> pageText(int index) const;
    /// The words of the page's text layer in reading order; empty for a page
    /// without text or no such page.
    std::vector<PageWord> pageWords(int index) const;
    /// The page's size as shown (its crop box, after its rotation): what
    /// renderPage draws and pageWords are normalised to; nullopt when there
    /// is no such page.
    std::optional<PageSize> pageBounds(int index) const;
    /// The page as shown drawn on white to a bitmap of width × height pixels
    /// (to the nearest pixel);
    /// nullopt when there is no such page, the size is empty or drawing fails.
    std::optional<Bitmap> renderPage(int index, double width, double height) const;

private:
    struct Native;
    explicit PdfDocument(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native;
};

} // namespace trovix::processing
