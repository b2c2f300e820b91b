#pragma once
// The detail pane's models over a real searchable folder: documents are real
// PDF files (drawn by the fixture builders) whose recognised rows are saved
// in the folder's OCR store as processing saves them; pages are drawn by the
// real PDF worker. The models live on the main executor (the "main" serial
// queue of the tests) and the debounce and poll timers run on a manual clock.

#include "Trovix/models/detail/DetailsHost.hpp"
#include "Trovix/models/detail/DetailsViewModel.hpp"
#include "Trovix/models/detail/tests/RecognizedPdf.hpp"

#include "Platform/Executor.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/DocumentFixtures.hpp"
#include "TestSupport/ManualTime.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/processing/ImageCache.hpp"
#include "Trovix/processing/PdfPagePreview.hpp"
#include "Trovix/search/tests/IndexedFolders.hpp"
#include "UlaTools/FileHelpers.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace detailtest {

namespace fs = std::filesystem;
using trovix::PimItem;
using trovix::SearchParameters;

/// Runs `work` on the main executor and waits for it.
inline void onMain(const std::function<void()>& work) {
    ::platform::mainExecutor().post(work);
    ::platform::drainMainExecutor();
}

/// The global state's side, as the models see it.
struct FakeHost : trovix::models::detail::DetailsHost {
    trovix::models::search::UserinterfaceStates state = trovix::models::search::UserinterfaceStates::search;
    std::optional<SearchParameters> current;

    trovix::models::search::UserinterfaceStates userinterfaceState() const override { return state; }
    std::optional<SearchParameters> searchParameters() const override { return current; }
};

/// One (document, parameters, page) announced on loadTranscriptRequested.
struct Announcement {
    std::optional<std::string> url;
    std::int64_t page;
    bool operator==(const Announcement&) const = default;
};

inline void PrintTo(const Announcement& a, std::ostream* os) {
    *os << "(" << a.url.value_or("none") << ", " << a.page << ")";
}

class DetailFixture : public ::testing::Test {
protected:
    DetailFixture() {
        folders.add(root);
        onMain([&] { details = std::make_unique<trovix::models::detail::DetailsViewModel>(registry(), settings, cache, renderer); });
        QObject::connect(details.get(), &trovix::models::detail::DetailsViewModel::loadTranscriptRequested,
                         [this](const auto& item, const auto&, qint64 page) {
                             announcements.push_back({item ? std::optional(item->urlString()) : std::nullopt, page});
                         });
    }

    ~DetailFixture() override {
        details->waitForBackgroundWork();
        onMain([&] { details.reset(); });
    }

    trovix::indexing::CoreManagerData& registry() { return folders.coreManagerData(); }

    /// A PDF at root/`name` (addRecognizedPdf); `scanned`: the pages are pictures.
    PimItem addPdf(const std::string& name, const std::vector<std::string>& pages,
                   const std::vector<std::pair<std::int64_t, std::string>>& rows,
                   testsupport::PdfPageStyle style = {}, bool scanned = false) {
        return addRecognizedPdf(folders, root, name, pages, rows, style, scanned);
    }

    SearchParameters parameters(const std::string& text) const { return searchtest::query({root}, text); }

    /// Selects `item` as the result list does and lets the debounce pass.
    void select(const std::optional<PimItem>& item, const std::optional<SearchParameters>& p) {
        host.current = p;
        onMain([&] { details->detailsItemSelected(item, p); });
        time.advance(trovix::models::detail::DetailsViewModel::selectionDebounceSeconds);
        settle();
    }

    /// Waits until the loads started so far, and those their results start
    /// (the pages drawn ahead), have ended and their results are applied.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            ::platform::drainMainExecutor();
            details->waitForBackgroundWork();
        }
        ::platform::drainMainExecutor();
    }

    template <typename T> T read(const std::function<T()>& get) {
        std::optional<T> value;
        onMain([&] { value = get(); });
        return std::move(*value);
    }

    /// The page's picture in the memory cache that the model would show now.
    trovix::models::detail::DetailImage cached(const PimItem& item, std::int64_t page) {
        return details->detailsImageLoaderAsync().cachedPage(item, page);
    }

    testsupport::TempHome home;
    testsupport::ManualTime time;
    searchtest::IndexedFolders folders;
    fs::path root = home.scratch() / "Belege";
    FakeHost host;
    ::platform::SettingsStore& settings = ::platform::SettingsStore::standard();
    trovix::processing::ImageCache cache;
    trovix::processing::PdfPagePreview renderer;
    std::unique_ptr<trovix::models::detail::DetailsViewModel> details;
    std::vector<Announcement> announcements; // main thread
};

} // namespace detailtest
