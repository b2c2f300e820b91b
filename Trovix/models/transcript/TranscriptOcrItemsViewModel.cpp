/*
 * Keeps the blocks in memory and passes the whole list to the store on each save. Changes reach
 * observers before they reach the settings, because the signal is emitted ahead of the save. A new
 * block waits on the main queue first, so the scroll request precedes it.
 */
#include "Trovix/models/transcript/TranscriptOcrItemsViewModel.hpp"

#include "UlaTools/Dispatch.hpp"

#include <algorithm>

namespace trovix::models::transcript {

TranscriptOcrItemsViewModel::TranscriptOcrItemsViewModel(platform::SettingsStore& settings, TranscriptBlocksHost& host,
                                                         QObject* parent)
    : QObject(parent), host(host), store(settings), items_(store.loadItems()),
      lifetime(std::make_shared<TranscriptOcrItemsViewModel*>(this)) {}

TranscriptOcrItemsViewModel::~TranscriptOcrItemsViewModel() = default;

void TranscriptOcrItemsViewModel::blockArrived(const TranscriptOcrItem& item) {
    ++scrollToTop_;
    Q_EMIT scrollToTopChanged();
    // `item` is copied because the caller's reference may be gone by then; the weak pointer
    // expires with the model, which turns the late call into nothing.
    ula::runOnMainQueue(insertDelaySeconds, false, [weak = std::weak_ptr(lifetime), item] {
        if (const auto self = weak.lock()) (*self)->addItem(item);
    });
}

void TranscriptOcrItemsViewModel::addItem(const TranscriptOcrItem& item) {
    items_.insert(items_.begin(), item);
    Q_EMIT itemsChanged();
    saveItems();
    if (!host.isBlockListShown()) host.showBlockList();
}

void TranscriptOcrItemsViewModel::updateItem(const ula::Uuid& id, const std::string& text) {
    const auto found = std::find_if(items_.begin(), items_.end(), [&](const auto& item) { return item.id == id; });
    if (found == items_.end()) return;
    if (found->stringContent != text) {
        found->stringContent = text;
        Q_EMIT itemsChanged();
    }
    // Runs even when the text is unchanged; only the signal depends on a difference.
    saveItems();
}

void TranscriptOcrItemsViewModel::removeItem(const ula::Uuid& id) {
    const auto removed = std::erase_if(items_, [&](const auto& item) { return item.id == id; });
    if (removed > 0) Q_EMIT itemsChanged();
}

void TranscriptOcrItemsViewModel::saveItems() {
    store.saveItems(items_);
}

} // namespace trovix::models::transcript
