/*
 * Builds the hit model of a mail in the background, publishes it through Qt properties and moves a
 * current index through its hits. load() hands copies of its input to a worker; the result is
 * published only if the navigator still exists, no newer load or reset came in between, and the
 * same item is still selected. Stepping and jumping to a section both end in select(), which
 * derives the mode from the hit. The page cache is separate from this state and has its own lock.
 */
#include "Trovix/models/mail/MailHitNavigator.hpp"

#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/hits/MailHitLocator.hpp"

#include "Platform/Executor.hpp"
#include "UlaTools/Dispatch.hpp"

#include <cassert>

namespace trovix::models::mail {

using trovix::mail::MailHitModel;
using trovix::mail::MailSearchTerms;

// `lifetime` owns only a small cell holding this pointer, not the navigator itself. When the
// navigator is destroyed the cell goes with it, and weak references to it no longer lock.
MailHitNavigator::MailHitNavigator(SelectedItem selectedItem, ModelBuilder builder, QObject* parent)
    : QObject(parent), selectedItem(std::move(selectedItem)), builder(builder ? std::move(builder) : &mailIndexModel),
      lifetime(std::make_shared<MailHitNavigator*>(this)) {}

MailHitNavigator::~MailHitNavigator() = default;

MailHitModel MailHitNavigator::mailIndexModel(const std::string& externalId, const std::string& content,
                                              const MailSearchTerms& terms) {
    trovix::mail::MailFtsSqlite index;
    return trovix::mail::MailHitLocator::model(content, index.attachments(externalId), index.appendixTexts(externalId),
                                               terms);
}

void MailHitNavigator::load(const std::string& externalId, const std::string& content, const std::string& query) {
    assert(platform::isMainThread());
    // Must come before the generation is taken, because reset() raises it too. From 4, reset makes
    // it 5 and this load gets 6; the other way round, the load would invalidate itself.
    if (externalId_ != externalId) reset();
    const auto generation = ++loadGeneration;
    // Parsed once, so the model and the published terms come from the same query.
    const auto terms = MailSearchTerms::fromQuery(query);
    std::weak_ptr<MailHitNavigator*> alive = lifetime;
    ula::runOnBackgroundQueue(
        ula::QualityOfService::userInitiated, 0, true,
        [externalId, content, terms, build = builder] { return build(externalId, content, terms); },
        [alive, generation, externalId, terms](MailHitModel model) mutable {
            const auto self = alive.lock();
            if (!self) return;
            auto* navigator = *self;
            if (generation != navigator->loadGeneration) return;
            // With nothing selected the optional is empty and differs from any id, so the result
            // is dropped as well.
            if (navigator->selectedItem() != externalId) return;
            navigator->setExternalId(externalId);
            navigator->setTerms(std::move(terms));
            // Read before the model is moved away.
            const bool hasHits = !model.hits.empty();
            navigator->setModel(std::move(model));
            // Comes after setModel, since select() looks the hit up in the published model. It
            // also renews the mode when the index was 0 already.
            navigator->select(hasHits ? OptionalHitIndex(0) : std::nullopt);
        });
}

void MailHitNavigator::reset() {
    ++loadGeneration;
    setExternalId(std::nullopt);
    setModel({});
    setCurrentIndex(std::nullopt);
    setMode(Mode::text);
}

void MailHitNavigator::clearHits() {
    if (model_.hits.empty()) return;
    setTerms(MailSearchTerms::fromQuery(""));
    setModel({model_.sections, {}, false});
    select(std::nullopt);
}

// The index isn't checked here; one outside the hits finds no section and gives text mode.
void MailHitNavigator::select(OptionalHitIndex index) {
    setCurrentIndex(index);
    const auto section = currentSection();
    setMode(section && section->pageTarget() ? Mode::page : Mode::text);
}

void MailHitNavigator::selectFirstHit(int sectionId) {
    for (const auto& hit : model_.hits)
        if (hit.sectionId == sectionId) {
            // select() takes a position, so this relies on a hit's id being its position in
            // `hits`.
            select(hit.id);
            return;
        }
}

void MailHitNavigator::step(int delta) {
    const auto count = static_cast<int>(model_.hits.size());
    if (count == 0) return;
    // Starting from -1 lets +1 land on 0. For -1 with 5 hits, (0 - 1) % 5 is -1, and adding 5
    // before the second remainder gives 4, the last hit.
    const int current = currentIndex_.value_or(delta > 0 ? -1 : 0);
    select(((current + delta) % count + count) % count);
}

bool MailHitNavigator::matchesSelectedItem() const {
    // The first test matters when nothing is published and nothing selected: two empty optionals
    // would compare equal.
    return externalId_ && selectedItem() == externalId_;
}

std::string MailHitNavigator::pageKey(const std::string& partId, std::int64_t page) const {
    return externalId_.value_or("") + "|" + partId + "|" + std::to_string(page) + "|" + terms_.raw + "|" +
           (model_.usesSubstringFallback ? "true" : "false");
}

std::optional<trovix::mail::MailAttachmentPage> MailHitNavigator::cachedPage(const std::string& key) const {
    std::lock_guard lock(pagesMutex);
    for (auto it = pages.begin(); it != pages.end(); ++it)
        if (it->first == key) {
            // Moves the entry to the front without copying the page. The caller gets a copy, which
            // stays valid after the entry is evicted.
            pages.splice(pages.begin(), pages, it);
            return pages.front().second;
        }
    return std::nullopt;
}

void MailHitNavigator::storePage(const std::string& key, trovix::mail::MailAttachmentPage page) {
    std::lock_guard lock(pagesMutex);
    // Keeps one entry per key, so the list grows by at most one and a single pop restores the
    // limit: 8 plus 1 is 9, then 8 again.
    std::erase_if(pages, [&](const auto& entry) { return entry.first == key; });
    pages.emplace_front(key, std::move(page));
    if (pages.size() > pageCacheLimit) pages.pop_back();
}

std::optional<trovix::mail::MailHit> MailHitNavigator::currentHit() const {
    // reset() empties the model before it clears the index, so a handler of modelChanged can get
    // here with an index past the end.
    if (!currentIndex_ || *currentIndex_ < 0 || *currentIndex_ >= static_cast<int>(model_.hits.size()))
        return std::nullopt;
    return model_.hits[static_cast<std::size_t>(*currentIndex_)];
}

std::optional<trovix::mail::MailHitSection> MailHitNavigator::currentSection() const {
    const auto hit = currentHit();
    if (!hit) return std::nullopt;
    for (const auto& section : model_.sections)
        if (section.id == hit->sectionId) return section;
    return std::nullopt;
}

// Like the setters below, stores the value before the signal, so a directly connected handler
// reads the new one.
void MailHitNavigator::setMode(Mode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    Q_EMIT modeChanged();
}

void MailHitNavigator::setExternalId(OptionalMailId value) {
    if (externalId_ == value) return;
    externalId_ = std::move(value);
    Q_EMIT externalIdChanged();
}

void MailHitNavigator::setModel(MailHitModel value) {
    if (model_ == value) return;
    model_ = std::move(value);
    Q_EMIT modelChanged();
}

void MailHitNavigator::setTerms(MailSearchTerms value) {
    if (terms_ == value) return;
    terms_ = std::move(value);
    Q_EMIT termsChanged();
}

void MailHitNavigator::setCurrentIndex(OptionalHitIndex value) {
    if (currentIndex_ == value) return;
    currentIndex_ = value;
    Q_EMIT currentIndexChanged();
}

} // namespace trovix::models::mail
