#pragma once
// Searchable folders of real files, indexed through the engine's own write
// path: each folder is registered with a registry of its own, and each
// document is a real file whose folded text, digits and page lines are saved
// by the folder's data manager exactly as the processing saves a result (full
// text, number and OCR-line rows, then the item record as complete). A
// document inside several registered folders (nested ones) is saved by each,
// as their scans would. The tests of the search and of its view models search
// these folders.

#include "Trovix/indexing/CoreManagerData.hpp"
#include "Trovix/storage/FtsTools.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace searchtest {

namespace fs = std::filesystem;

/// A date `day` days after 2024-01-01 (UTC), for ordering documents.
inline trovix::WallTime day(int day) {
    return trovix::WallTime(std::chrono::seconds(1704067200 + std::int64_t{day} * 86400));
}

class IndexedFolders {
public:
    IndexedFolders() : registry(trovix::indexing::CoreManagerData::create()) {}
    ~IndexedFolders() {
        for (const auto& folder : folders) registry->removeBalancedDataManager(folder);
    }
    IndexedFolders(const IndexedFolders&) = delete;
    IndexedFolders& operator=(const IndexedFolders&) = delete;

    /// Registers `root` (its first scan finds nothing to wait for).
    void add(const fs::path& root) {
        fs::create_directories(root);
        registry->addBalancedDataManager(root, trovix::indexing::RootFolderTypes::searchableFolder, nullptr);
        folders.push_back(root);
    }

    /// A text file at `file` holding the pages' texts, modified on `modified`,
    /// indexed by every registered folder that contains it. Returns its item.
    trovix::PimItem addDocument(const fs::path& file, const std::vector<std::string>& pages,
                                trovix::WallTime modified) {
        fs::create_directories(file.parent_path());
        {
            std::ofstream out(file);
            for (const auto& page : pages) out << page << "\n";
        }
        ula::setFileModificationDate(file, modified);
        std::string text;
        std::unordered_set<trovix::storage::OcrRectDisplayResult> lines;
        for (std::size_t page = 0; page < pages.size(); ++page) {
            const std::string folded = trovix::storage::FtsTools::normalize(pages[page], false);
            text += (text.empty() ? "" : " ") + folded;
            lines.insert(
                {0.1, 0.1, 0.9, 0.1, 0.9, 0.2, 0.1, 0.2, folded, static_cast<std::int64_t>(page), pages[page]});
        }
        std::optional<trovix::PimItem> saved;
        for (const auto& root : folders) {
            const auto relative = file.lexically_relative(root);
            if (relative.empty() || *relative.begin() == "..") continue;
            const trovix::PimItem item(
                trovix::stableUuid(file.string()), file.string(), file.filename().string(),
                trovix::combinedHash(file, modified), 0, static_cast<std::int64_t>(pages.size()), modified, modified,
                modified, trovix::PimItemTypes::file, trovix::SearchResultTypes::normal,
                trovix::PimItemProcessingStates::readyForProcessing, root, std::nullopt, std::nullopt);
            registry->manager(root)->saveProcessingResult(item, text, {item, item.combinedHash(), lines});
            saved = item;
        }
        return saved.value();
    }

    /// A recognised document at `file` in the folder `root`: its stored OCR
    /// rows are `rows` (page, text as recognised, folded as processing folds
    /// it), row i in its own box (y from 0.9 - 0.05 i down by 0.04). Returns
    /// its item.
    trovix::PimItem addRecognizedDocument(const fs::path& root, const fs::path& file,
                                          const std::vector<std::pair<std::int64_t, std::string>>& rows) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "scan";
        const trovix::WallTime modified = day(0);
        ula::setFileModificationDate(file, modified);
        std::string text;
        std::unordered_set<trovix::storage::OcrRectDisplayResult> boxes;
        std::int64_t pages = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& [page, raw] = rows[i];
            const std::string folded = trovix::storage::FtsTools::normalize(raw, false);
            text += (text.empty() ? "" : " ") + folded;
            const double top = 0.9 - 0.05 * static_cast<double>(i);
            boxes.insert({0.1, top - 0.04, 0.9, top - 0.04, 0.9, top, 0.1, top, folded, page, raw});
            pages = std::max(pages, page + 1);
        }
        const trovix::PimItem item(trovix::stableUuid(file.string()), file.string(), file.filename().string(),
                                   trovix::combinedHash(file, modified), 0, pages, modified, modified, modified,
                                   trovix::PimItemTypes::file, trovix::SearchResultTypes::normal,
                                   trovix::PimItemProcessingStates::readyForProcessing, root, std::nullopt,
                                   std::nullopt);
        registry->manager(root)->saveProcessingResult(item, text, {item, item.combinedHash(), boxes});
        return item;
    }

    trovix::indexing::CoreManagerData& coreManagerData() { return *registry; }

private:
    std::shared_ptr<trovix::indexing::CoreManagerData> registry;
    std::vector<fs::path> folders;
};

/// A one-byte file at `path`, modified on `modified`, that no folder indexes.
inline void writeFile(const fs::path& path, trovix::WallTime modified) {
    std::ofstream(path) << "x";
    ula::setFileModificationDate(path, modified);
}

/// The registered folder `root` as the folder list tests browse it: root/Sub
/// holds the sub-folder b (day 20), the indexed a.pdf (day 5, two pages), the
/// files c.pdf (day 9) and page.html (day 1) and a hidden file; root holds
/// top.txt (day 3).
inline void addBrowsedFolder(IndexedFolders& folders, const fs::path& root) {
    folders.add(root);
    const fs::path sub = root / "Sub";
    fs::create_directories(sub / "b");
    ula::setFileModificationDate(sub / "b", day(20));
    folders.addDocument(sub / "a.pdf", {"Seite eins", "Seite zwei"}, day(5));
    writeFile(sub / "c.pdf", day(9));
    writeFile(sub / "page.html", day(1));
    writeFile(sub / ".hidden", day(2));
    writeFile(root / "top.txt", day(3));
}

/// Search parameters over `folders` for `text`, in `order`.
inline trovix::SearchParameters query(const std::vector<fs::path>& folders, std::string text,
                                      trovix::SortOrders order = trovix::SortOrders::new2Old) {
    std::set<std::string> roots;
    for (const auto& folder : folders) roots.insert(folder.string());
    trovix::SearchParameters parameters(std::move(roots), order);
    parameters.searchText = std::move(text);
    return parameters;
}

/// The file names of hits, in order.
inline std::vector<std::string> names(const std::vector<trovix::PimItem>& hits) {
    std::vector<std::string> result;
    for (const auto& hit : hits) result.push_back(hit.fileName());
    return result;
}

} // namespace searchtest
