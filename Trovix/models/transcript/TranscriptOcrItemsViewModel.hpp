#pragma once
// TranscriptOcrItemsViewModel — the user's transcript blocks as the pane shows
// them (items, newest first) and the list's scroll request (scrollToTop).
//
// Road of a new block: the global state numbers the recognised text of a page
// region and sends it on addTranscriptOcrItemSearchSubject; blockArrived()
// raises scrollToTop at once and, 0.1 s later on the main queue, addItem()
// puts the block first, saves the whole list and switches the pane to its
// split mode (the block list) when it shows something else.
// Editing (updateItem) saves at once; removeItem leaves saving to the caller
// (the block view saves after the removal).
//
// Observed properties notify only when their value changes. Main thread only,
// including destruction; a delayed insertion after the model is gone does
// nothing.

#include "Trovix/models/transcript/TranscriptOcrItemsItemsManager.hpp"

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

namespace trovix::models::transcript {

using TranscriptOcrItemList = std::vector<TranscriptOcrItem>;

/// What the block list needs of the global state: the pane's mode.
class TranscriptBlocksHost {
public:
    virtual ~TranscriptBlocksHost() = default;
    /// True when the pane shows the block list (mode split).
    virtual bool isBlockListShown() const = 0;
    /// Switches the pane to mode split (which also stores the mode).
    virtual void showBlockList() = 0;
};

class TranscriptOcrItemsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::transcript::TranscriptOcrItemList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(qint64 scrollToTop READ scrollToTop NOTIFY scrollToTopChanged)

public:
    static constexpr double insertDelaySeconds = 0.1;

    /// Loads the stored list. `settings` and `host` must outlive the model.
    TranscriptOcrItemsViewModel(platform::SettingsStore& settings, TranscriptBlocksHost& host,
                                QObject* parent = nullptr);
    ~TranscriptOcrItemsViewModel() override;

    /// A block published by the global state (see the file comment).
    void blockArrived(const TranscriptOcrItem& item);
    /// Puts `item` first, saves, shows the block list.
    void addItem(const TranscriptOcrItem& item);
    /// New text for the first block with `id`, then saves; nothing (and no
    /// save) when no block has that id.
    void updateItem(const ula::Uuid& id, const std::string& text);
    /// Removes every block with `id`; does not save.
    void removeItem(const ula::Uuid& id);
    /// Saves the list as it is.
    void saveItems();

    const TranscriptOcrItemList& items() const { return items_; }
    qint64 scrollToTop() const { return scrollToTop_; }
    TranscriptOcrItemsItemsManager& transcriptOcrItemsItemsManager() { return store; }

Q_SIGNALS:
    void itemsChanged();
    void scrollToTopChanged();

private:
    TranscriptBlocksHost& host;
    TranscriptOcrItemsItemsManager store;
    TranscriptOcrItemList items_;
    qint64 scrollToTop_ = 0;
    // Delayed insertions hold a weak reference to this.
    std::shared_ptr<TranscriptOcrItemsViewModel*> lifetime;
};

} // namespace trovix::models::transcript

Q_DECLARE_METATYPE(trovix::models::transcript::TranscriptOcrItemList)
