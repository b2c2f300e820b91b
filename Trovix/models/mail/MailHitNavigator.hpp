#pragma once
// MailHitNavigator — the hits of the mail the detail pane shows, for the
// current search, and which of them is current.
//
// load() builds the mail's MailHitModel on a thread of its own (reading the
// attachment rows and appendix texts from the mail index) and publishes it on
// the main thread:
//   (1) Loading another mail than the published one resets at once (no
//       mail, empty model, no current hit, text mode); the same mail keeps
//       its model visible until the new one arrives.
//   (2) Only the latest load publishes: a newer load or a reset drops an
//       earlier load's result, and so does a change of the detail pane's
//       selected item (the user moved on while the model was built).
//   (3) Every selection sets the mode anew: page when the current hit's
//       section can be shown as an attachment page, else text. A mode the
//       user picks by hand lasts until the next selection.
//   (4) step() wraps around; from no selection +1 goes to the first hit and
//       −1 to the last.
// Published fields notify only when their value changes.
//
// The page cache holds at most 8 prepared pages under pageKey(), whose key
// names the mail, the part, the page, the query and the pass, so a page
// marked for another search is never found. The cache is safe on any thread;
// everything else is main thread only.

#include "Trovix/mail/hits/MailAttachmentPage.hpp"
#include "Trovix/mail/hits/MailHitModel.hpp"

#include <QObject>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace trovix::models::mail {

using OptionalMailId = std::optional<std::string>;
using OptionalHitIndex = std::optional<int>;

class MailHitNavigator : public QObject {
    Q_OBJECT
    Q_PROPERTY(trovix::models::mail::OptionalMailId externalId READ externalId NOTIFY externalIdChanged)
    Q_PROPERTY(trovix::mail::MailHitModel model READ model NOTIFY modelChanged)
    Q_PROPERTY(trovix::mail::MailSearchTerms terms READ terms NOTIFY termsChanged)
    Q_PROPERTY(trovix::models::mail::OptionalHitIndex currentIndex READ currentIndex NOTIFY currentIndexChanged)
    Q_PROPERTY(trovix::models::mail::MailHitNavigator::Mode mode READ mode WRITE setMode NOTIFY modeChanged)

public:
    enum class Mode { page, text };
    Q_ENUM(Mode)

    /// The urlString of the item the detail pane shows, if any.
    using SelectedItem = std::function<std::optional<std::string>()>;
    /// Builds the model of one mail; runs on a background thread.
    using ModelBuilder = std::function<trovix::mail::MailHitModel(
        const std::string& externalId, const std::string& content, const trovix::mail::MailSearchTerms& terms)>;

    /// Prepared pages kept at most.
    static constexpr std::size_t pageCacheLimit = 8;

    /// `builder` defaults to mailIndexModel().
    explicit MailHitNavigator(SelectedItem selectedItem, ModelBuilder builder = {}, QObject* parent = nullptr);
    ~MailHitNavigator() override;

    /// Reads the mail's attachment rows and appendix texts from the mail
    /// index (a connection of its own) and locates the hits.
    static trovix::mail::MailHitModel mailIndexModel(const std::string& externalId, const std::string& content,
                                                     const trovix::mail::MailSearchTerms& terms);

    /// Starts loading the hits of `query` in the mail `externalId` whose
    /// stored text is `content`; returns at once (rules 1 and 2).
    void load(const std::string& externalId, const std::string& content, const std::string& query);
    /// Drops the running load and empties the published state; terms and pages stay.
    void reset();
    /// After a cancelled search: only when there are hits, the empty terms,
    /// the same sections without hits, no current hit.
    void clearHits();
    /// Makes hit `index` current (or none) and sets the mode (rule 3).
    void select(OptionalHitIndex index);
    /// Selects the first hit of section `sectionId`; nothing when it has none.
    void selectFirstHit(int sectionId);
    /// +1 next hit, −1 previous, wrapping (rule 4); nothing without hits.
    void step(int delta);
    /// True when the published mail is the one the detail pane shows.
    bool matchesSelectedItem() const;

    /// "<mail>|<part>|<page>|<query>|<true when substring hits>".
    std::string pageKey(const std::string& partId, std::int64_t page) const;
    /// A prepared page of the cache. Any thread.
    std::optional<trovix::mail::MailAttachmentPage> cachedPage(const std::string& key) const;
    /// Stores a prepared page, evicting the least recently used beyond the limit. Any thread.
    void storePage(const std::string& key, trovix::mail::MailAttachmentPage page);

    const OptionalMailId& externalId() const { return externalId_; }
    const trovix::mail::MailHitModel& model() const { return model_; }
    const trovix::mail::MailSearchTerms& terms() const { return terms_; }
    OptionalHitIndex currentIndex() const { return currentIndex_; }
    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    /// The current hit, when the index lies within the model's hits.
    std::optional<trovix::mail::MailHit> currentHit() const;
    /// The section of the current hit.
    std::optional<trovix::mail::MailHitSection> currentSection() const;

Q_SIGNALS:
    void externalIdChanged();
    void modelChanged();
    void termsChanged();
    void currentIndexChanged();
    void modeChanged();

private:
    void setExternalId(OptionalMailId value);
    void setModel(trovix::mail::MailHitModel value);
    void setTerms(trovix::mail::MailSearchTerms value);
    void setCurrentIndex(OptionalHitIndex value);

    SelectedItem selectedItem;
    ModelBuilder builder;
    // Results queued on the main executor hold a weak reference to this.
    std::shared_ptr<MailHitNavigator*> lifetime;
    std::uint64_t loadGeneration = 0;

    OptionalMailId externalId_;
    trovix::mail::MailHitModel model_;
    trovix::mail::MailSearchTerms terms_;
    OptionalHitIndex currentIndex_;
    Mode mode_ = Mode::text;

    mutable std::mutex pagesMutex;
    // Most recently used first; guarded by pagesMutex.
    mutable std::list<std::pair<std::string, trovix::mail::MailAttachmentPage>> pages;
};

} // namespace trovix::models::mail
