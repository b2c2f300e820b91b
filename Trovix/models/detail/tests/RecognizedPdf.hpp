#pragma once
// A real PDF in a searchable folder whose recognised rows are stored as
// processing stores them; the detail pane's model and widget tests share it.

#include "TestSupport/DocumentFixtures.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"

#include <string>
#include <utility>
#include <vector>

namespace detailtest {

/// A PDF at `root`/`name` whose pages show `pages` (as pictures when
/// `scanned`, like a scan) and whose stored recognised rows (page, text) are
/// `rows`, row i in the box x 0.1 ... 0.9, y from 0.86 - 0.05 i to
/// 0.9 - 0.05 i; its stored record is complete and returned.
inline trovix::PimItem addRecognizedPdf(searchtest::IndexedFolders& folders, const std::filesystem::path& root,
                                        const std::string& name, const std::vector<std::string>& pages,
                                        const std::vector<std::pair<std::int64_t, std::string>>& rows,
                                        testsupport::PdfPageStyle style, bool scanned) {
    const auto file = root / name;
    const auto item = folders.addRecognizedDocument(root, file, rows);
    if (scanned)
        testsupport::writeScannedPdf(file, pages, style);
    else
        testsupport::writeTextPdf(file, pages, style);
    ula::setFileModificationDate(file, searchtest::day(0));
    return folders.coreManagerData().currentItem(item).value();
}

} // namespace detailtest
