// Showing one indexed document in the window the way a search typed there
// shows it: the window comes to the front, an optional query is searched, the
// document is selected in the list the window shows (or put in the preview
// alone), and a page is opened, the asked one or the first with a match.
//
// The operation waits for the window between main-thread steps: each wait
// checks its condition in one step, and until the condition holds or its
// time limit (on the scheduler's monotonic clock) has passed it sleeps 50 ms
// on the request's thread and checks again. Whatever does not arrive in time,
// or does not go as asked, becomes a plain-language note in the 200 answer.
// Only what the window shows changes, never the document or the index.
#include "Trovix/app/remote/NavigationHandler.hpp"
#include "Trovix/app/remote/NavigationBodies.hpp"
#include "Trovix/app/remote/NavigationSearch.hpp"

#include "Platform/Scheduler.hpp"
#include "Trovix/api/documents/ApiDocumentLookup.hpp"
#include "Trovix/app/window/MainWindow.hpp"
#include "Trovix/app/window/PaneModels.hpp"
#include "Trovix/app/window/WidgetShellViews.hpp"
#include "Trovix/models/search/ListSearchViewModel.hpp"
#include "Trovix/state/GlobalStateViewModel.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace trovix::app::remote {

namespace {

using models::search::FocusedField;
using models::search::UserinterfaceStates;

/// The request, checked.
struct ShowRequest {
    /// The document id as sent, without surrounding spaces and tabs.
    std::string documentIdText;
    std::uint32_t combinedHash = 0;
    /// Never empty.
    std::optional<std::string> query;
    /// 0-based.
    std::optional<std::int64_t> pageIndex;
};

/// The same document: equal combined hash and equal path text.
bool sameDocument(const std::optional<PimItem>& a, const PimItem& b) {
    return a && a->combinedHash() == b.combinedHash() && a->urlString() == b.urlString();
}

/// What the selection step saw and did.
struct SelectionOutcome {
    bool foundInList = false;
    std::size_t listCount = 0;
    bool inSearchMode = false;
    /// The window's search text in search mode, else empty.
    std::string searchText;
};

/// Selects `document` in the list the window shows, or puts it in the
/// preview alone when that list doesn't hold it. Main thread.
SelectionOutcome selectDocument(RemoteWindow& window, const PimItem& document) {
    SelectionOutcome outcome;
    outcome.inSearchMode = window.gs.userinterfaceState() == UserinterfaceStates::search;
    const std::vector<PimItem>& items =
        outcome.inSearchMode ? window.searchList.items() : window.panes.folderList.items();
    const auto select = [&](const std::optional<PimItem>& item) {
        if (outcome.inSearchMode)
            window.searchList.setSelectedItem(item);
        else
            window.panes.folderList.setSelectedItem(item);
    };
    auto& details = window.panes.details;
    const bool previewHadIt = sameDocument(details.item(), document);

    const auto inList = std::find_if(items.begin(), items.end(), [&](const PimItem& item) {
        return item.combinedHash() == document.combinedHash();
    });
    outcome.foundInList = inList != items.end();
    outcome.listCount = items.size();
    if (outcome.foundInList) {
        select(*inList);
        if (window.gs.focusedField() != FocusedField::listView) window.gs.setFocusedField(FocusedField::listView);
    } else {
        select(std::nullopt);
        window.gs.selectDetailsItem(document);
    }
    if (outcome.inSearchMode) outcome.searchText = window.gs.currentSearchParameters().searchText;
    // The same document stays in the preview without loading again: load it
    // so that its highlights follow the query now searched.
    if (previewHadIt)
        details.loadDetails(details.item(), details.pageIndex(),
                            outcome.inSearchMode ? std::optional(window.gs.currentSearchParameters()) : std::nullopt);
    return outcome;
}

/// The page to open of a document of `pageCount` pages (at least 1).
std::int64_t choosePage(const std::optional<std::int64_t>& requested, const std::vector<std::int64_t>& matchPages,
                        std::int64_t pageCount, std::vector<std::string>& notes) {
    if (!requested) return !matchPages.empty() && matchPages.front() < pageCount ? matchPages.front() : 0;
    if (*requested >= pageCount) {
        notes.push_back("page " + std::to_string(*requested + 1) + " does not exist, the document has " +
                        std::to_string(pageCount) + " page(s); showing the last page");
        return pageCount - 1;
    }
    return *requested;
}

void bringToFront(RemoteWindow& window) {
    QWidget* main = window.views.mainWindow();
    if (!main) return;
    if (main->isMinimized()) main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    main->show();
    main->raise();
    main->activateWindow();
}

} // namespace

api::ApiResponse NavigationHandler::show(const api::ApiRequest& request, const ShowLimits& limits) const {
    auto decoded = decodeShowBody(request.body);
    if (auto* refusal = std::get_if<api::ApiResponse>(&decoded)) return std::move(*refusal);
    auto& sent = std::get<ShowBody>(decoded);
    const auto hash =
        sent.documentIdText.empty() ? std::nullopt : api::ApiDocumentLookup::readIdentifier(sent.documentIdText);
    if (!hash)
        return api::ApiResponse::error(400, "bad_request",
                                       "document_id must be the numeric ID from the search results");
    if (sent.page && *sent.page < 1) return api::ApiResponse::error(400, "bad_request", "page must be 1 or higher");
    const std::string documentIdSent = std::move(sent.documentIdSent);
    const ShowRequest asked{std::move(sent.documentIdText), *hash, std::move(sent.query),
                            sent.page ? std::optional(*sent.page - 1) : std::nullopt};

    // The document: the index first, off the main thread; then the lists the
    // window shows, which also hold hits that are in no folder's index (mail).
    const auto registry = access->onMain([](RemoteWindow& window) { return &window.panes.registry; });
    if (!registry) return windowUnavailable();
    std::optional<PimItem> found;
    if (auto indexed = api::ApiDocumentLookup::resolve(asked.combinedHash, **registry)) found = indexed->pimItem;
    const auto located = access->onMain([&](RemoteWindow& window) {
        std::optional<PimItem> document = found;
        for (const auto* list : {&window.searchList.items(), &window.panes.folderList.items()}) {
            if (document) break;
            const auto hit = std::find_if(list->begin(), list->end(), [&](const PimItem& item) {
                return item.combinedHash() == asked.combinedHash;
            });
            if (hit != list->end()) document = *hit;
        }
        if (document) bringToFront(window);
        return document;
    });
    if (!located) return windowUnavailable();
    if (!*located)
        return api::ApiResponse::error(
            404, "not_found", "Document " + documentIdSent + " not found. Use the document_id from search_documents.");
    const PimItem document = **located;
    const bool isMail = document.type() == PimItemTypes::emailMessage;
    std::vector<std::string> notes;

    if (asked.query) {
        const auto finished = runSearchAndWait(*access, *asked.query, limits.search);
        if (!finished) return windowUnavailable();
        if (!*finished)
            notes.emplace_back("the search in the app did not finish in time; the result list may still be incomplete");
    }

    const auto selection = access->onMain([&](RemoteWindow& window) { return selectDocument(window, document); });
    if (!selection) return windowUnavailable();
    if (!selection->foundInList)
        notes.emplace_back(selection->inSearchMode
                               ? "the document is not in the app's result list (its folder may not be selected for "
                                 "search, or a filter or the result limit hides it); it is shown in the preview with "
                                 "the query highlighted"
                               : "the document is not in the list currently shown in the app; it is shown in the "
                                 "preview only");

    const platform::Clock& clock = platform::Scheduler::shared().clock();
    const auto previewShows =
        pollWindow(*access, clock.now() + limits.preview, [&](RemoteWindow& window) -> std::optional<bool> {
            if (sameDocument(window.panes.details.item(), document)) return true;
            return std::nullopt;
        });
    if (!previewShows) return windowUnavailable();
    const bool switched = previewShows->has_value();
    if (!switched) notes.emplace_back("the preview did not switch to the document in time");

    const bool searched = selection->inSearchMode && !selection->searchText.empty();
    std::vector<std::int64_t> matchPages;
    if (searched && switched) {
        const auto matches = pollWindow(*access, clock.now() + limits.matchList,
                                        [&](RemoteWindow& window) -> std::optional<std::vector<std::int64_t>> {
                                            const auto& transcript = window.panes.transcriptResults;
                                            if (transcript.itemsUrlString() != document.urlString() ||
                                                transcript.isLoadTranscriptResultsBusy())
                                                return std::nullopt;
                                            std::set<std::int64_t> pages;
                                            // The hit list's placeholder row (no page matched) names no page.
                                            for (const auto& item : transcript.items())
                                                if (item.dbId >= 0) pages.insert(item.pageIndex);
                                            return std::vector<std::int64_t>(pages.begin(), pages.end());
                                        });
        if (!matches) return windowUnavailable();
        if (!*matches) {
            notes.emplace_back("the match list for the document did not load in time");
        } else {
            matchPages = std::move(**matches);
            if (matchPages.empty())
                notes.emplace_back("no match for the query in this document's text; showing it without highlights");
        }
    }

    struct Shown {
        std::int64_t pageIndex = 0;
        std::int64_t totalPages = 1;
    };
    Shown shown{0, std::max<std::int64_t>(document.totalPageCount(), 1)};
    if (!switched || isMail) {
        if (isMail && asked.pageIndex) notes.emplace_back("page is ignored for mail messages");
    } else {
        const auto opened = access->onMain([&](RemoteWindow& window) {
            auto& details = window.panes.details;
            const PimItem& shownItem = details.item() ? *details.item() : document;
            const std::int64_t pageCount = std::max<std::int64_t>(shownItem.totalPageCount(), 1);
            std::vector<std::string> pageNotes;
            details.setPageIndex(choosePage(asked.pageIndex, matchPages, pageCount, pageNotes));
            return std::pair(Shown{details.pageIndex(), pageCount}, std::move(pageNotes));
        });
        if (!opened) return windowUnavailable();
        shown = opened->first;
        notes.insert(notes.end(), opened->second.begin(), opened->second.end());
    }

    std::optional<std::size_t> matchesOnPage;
    if (searched && switched && !isMail) {
        const auto rects = pollWindow(
            *access, clock.now() + limits.highlights, [&](RemoteWindow& window) -> std::optional<std::size_t> {
                const auto& transcript = window.panes.transcriptResults;
                const auto& page = transcript.ocrRectsPage();
                if (!page || page->first != document.urlString() || page->second != shown.pageIndex)
                    return std::nullopt;
                return static_cast<std::size_t>(
                    std::count_if(transcript.ocrRects().begin(), transcript.ocrRects().end(),
                                  [&](const OcrRect& rect) { return rect.pageIndex() == shown.pageIndex; }));
            });
        if (!rects) return windowUnavailable();
        matchesOnPage = *rects;
    }

    const auto dialogOpen = access->onMain([](RemoteWindow& window) { return window.gs.showingModalSheet(); });
    if (!dialogOpen) return windowUnavailable();
    if (*dialogOpen) notes.emplace_back("a dialog is open in the app and covers the window; the user has to close it");

    nlohmann::ordered_json body;
    body["document_id"] = asked.documentIdText;
    body["file_name"] = document.fileName();
    body["file_path"] = document.urlString();
    if (searched) body["query"] = selection->searchText;
    if (selection->inSearchMode) {
        body["in_result_list"] = selection->foundInList;
        body["result_count"] = selection->listCount;
    }
    body["page_number"] = shown.pageIndex + 1;
    body["total_pages"] = shown.totalPages;
    body["match_pages"] = nlohmann::ordered_json::array();
    for (const std::int64_t page : matchPages) body["match_pages"].push_back(page + 1);
    if (matchesOnPage) body["matches_on_page"] = *matchesOnPage;
    body["dialog_open"] = *dialogOpen;
    body["notes"] = notes;
    return api::ApiResponse::json(200, body);
}

} // namespace trovix::app::remote
