/*
 * Keeps the sent and failed feedback, with ticket state, replies and read receipts, plus one
 * draft, in memory and mirrors them to a single JSON file. The constructor loads the file; after
 * that a method alters the list and calls changed(), which writes the whole file and then runs the
 * observers. Access tokens stay out of the file and go to the token store under their ticket
 * number. Pointers handed out by entry() lead into the list and hold only until an entry is added
 * or removed. No lock is taken here, so calls must not overlap.
 */
#include "OrvFeedbackKit/FeedbackHistory.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Scheduler.hpp"
#include "UlaTools/Log.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace orv {
namespace {

using nlohmann::json;

constexpr int historyFormatVersion = 1;

double historySeconds(platform::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

json historyOptionalTime(const std::optional<platform::WallTime>& time) {
    return time ? json(historySeconds(*time)) : json(nullptr);
}

// A time the clock can't hold makes the file one that does not read.
std::optional<platform::WallTime> historyReadTime(const json& object, const char* key) {
    // A missing key and null both mean no time. Required times such as sent_at call value() on the
    // result, which throws when it is empty, and historyDecode then gives up on the file.
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    const auto time = platform::wallTimeFromSeconds(it->get<double>());
    if (!time) throw std::invalid_argument(key);
    return time;
}

// A value of the wrong type is not treated as missing: get throws, and the whole file counts as
// unreadable.
template <class T> std::optional<T> historyOptional(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// The whole numbers of the file are JSON integers within their type's range,
// nothing else, so no value is cut or wrapped into another; any other value
// makes the file one that does not read.
template <class T> T historyInteger(const json& value, const char* key) {
    if (!value.is_number_integer()) throw std::invalid_argument(key);
    // The parser keeps non-negative whole numbers as unsigned and negative ones as signed, so each
    // kind needs its own range check. With T = int, 3000000000 is refused here and -3000000000
    // further down; 1.0 has already failed above as a floating-point number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw std::invalid_argument(key);
        return static_cast<T>(number);
    }
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
        throw std::invalid_argument(key);
    return static_cast<T>(number);
}

template <class T> std::optional<T> historyOptionalInteger(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return historyInteger<T>(*it, key);
}

// A missing key gives an empty list, but null or any other value that is no array throws.
std::vector<std::int64_t> historyIntegers(const json& object, const char* key) {
    std::vector<std::int64_t> numbers;
    auto it = object.find(key);
    if (it == object.end()) return numbers;
    if (!it->is_array()) throw std::invalid_argument(key);
    for (const auto& value : *it) numbers.push_back(historyInteger<std::int64_t>(value, key));
    return numbers;
}

// Empty optional fields are written as null, while body_cut appears only when true. A key added
// here needs a default in historyDecodeEntry, or files already written will no longer load.
json historyEncodeEntry(const FeedbackHistoryEntry& e) {
    json replies = json::array();
    for (const auto& r : e.replies) {
        json reply{{"id", r.id}, {"body", r.body}, {"created_at", r.createdAt ? json(*r.createdAt) : json()}};
        if (r.bodyCut) reply["body_cut"] = true;
        replies.push_back(std::move(reply));
    }
    json receipts = json::array();
    for (const auto& r : e.pendingReadReceipts)
        receipts.push_back({{"message_id", r.messageID}, {"read_at", historySeconds(r.readAt)}});
    return {{"id", e.id.toString()},
            {"sent_at", historySeconds(e.sentAt)},
            {"category", e.category},
            {"body", e.body},
            {"email", e.email ? json(*e.email) : json()},
            {"product_name", e.productName},
            {"app_version", e.appVersion},
            {"build", e.build},
            {"platform", e.platform},
            {"os_version", e.osVersion},
            {"channel", e.channel},
            {"language", e.language},
            {"delivery", e.delivery == FeedbackHistoryEntry::Delivery::sent ? "sent" : "failed"},
            {"ticket_id", e.ticketID ? json(*e.ticketID) : json()},
            {"failure_status", e.failureStatus ? json(*e.failureStatus) : json()},
            {"status", e.status ? json(*e.status) : json()},
            {"replies", replies},
            {"last_refreshed_at", historyOptionalTime(e.lastRefreshedAt)},
            {"seen_reply_ids", e.seenReplyIDs},
            {"pending_read_receipts", receipts},
            {"remote_reply_ids", e.remoteReplyIDs},
            {"notified_reply_ids", e.notifiedReplyIDs},
            {"is_unreachable", e.isUnreachable},
            {"ticket_updated_at", historyOptionalTime(e.ticketUpdatedAt)},
            {"last_user_message_at", historyOptionalTime(e.lastUserMessageAt)},
            {"last_agent_message_at", historyOptionalTime(e.lastAgentMessageAt)}};
}

// Throws at the first field that breaks a rule; historyDecode catches it. The id, sent_at,
// category, body and delivery must be present, the rest fall back to empty, false or nothing.
FeedbackHistoryEntry historyDecodeEntry(const json& o) {
    FeedbackHistoryEntry e;
    const auto id = ula::Uuid::fromString(o.at("id").get<std::string>());
    if (!id) throw std::invalid_argument("id");
    e.id = *id;
    e.sentAt = historyReadTime(o, "sent_at").value();
    e.category = o.at("category").get<std::string>();
    e.body = o.at("body").get<std::string>();
    e.email = historyOptional<std::string>(o, "email");
    // value() gives its default only for a missing key; a null here is no string and throws.
    e.productName = o.value("product_name", "");
    e.appVersion = o.value("app_version", "");
    e.build = o.value("build", "");
    e.platform = o.value("platform", "");
    e.osVersion = o.value("os_version", "");
    e.channel = o.value("channel", "");
    e.language = o.value("language", "");
    const auto delivery = o.at("delivery").get<std::string>();
    // Checked first because the next line would turn any word other than "sent" into failed.
    if (delivery != "sent" && delivery != "failed") throw std::invalid_argument("delivery");
    e.delivery = delivery == "sent" ? FeedbackHistoryEntry::Delivery::sent : FeedbackHistoryEntry::Delivery::failed;
    e.ticketID = historyOptionalInteger<std::int64_t>(o, "ticket_id");
    e.failureStatus = historyOptionalInteger<int>(o, "failure_status");
    e.status = historyOptional<std::string>(o, "status");
    for (const auto& r : o.value("replies", json::array()))
        e.replies.push_back({historyInteger<std::int64_t>(r.at("id"), "id"), r.at("body").get<std::string>(),
                             historyOptional<std::string>(r, "created_at"), r.value("body_cut", false)});
    // Files of earlier versions kept whole replies.
    e.replies = boundedReplies(std::move(e.replies));
    e.lastRefreshedAt = historyReadTime(o, "last_refreshed_at");
    const auto seen = historyIntegers(o, "seen_reply_ids");
    e.seenReplyIDs = {seen.begin(), seen.end()};
    for (const auto& r : o.value("pending_read_receipts", json::array()))
        e.pendingReadReceipts.push_back(
            {historyInteger<std::int64_t>(r.at("message_id"), "message_id"), historyReadTime(r, "read_at").value()});
    e.remoteReplyIDs = historyIntegers(o, "remote_reply_ids");
    const auto notified = historyIntegers(o, "notified_reply_ids");
    e.notifiedReplyIDs = {notified.begin(), notified.end()};
    e.isUnreachable = o.value("is_unreachable", false);
    e.ticketUpdatedAt = historyReadTime(o, "ticket_updated_at");
    e.lastUserMessageAt = historyReadTime(o, "last_user_message_at");
    e.lastAgentMessageAt = historyReadTime(o, "last_agent_message_at");
    return e;
}

struct HistoryContents {
    std::vector<FeedbackHistoryEntry> entries;
    std::optional<FeedbackDraft> draft;
};

// All or nothing: broken JSON, a missing key or a wrong type in a single entry ends in the catch
// below, so load() never gets a half-read list. A different version number also gives nothing.
std::optional<HistoryContents> historyDecode(const std::string& bytes) {
    try {
        const auto root = json::parse(bytes);
        if (!root.is_object() || historyInteger<int>(root.at("version"), "version") != historyFormatVersion)
            return std::nullopt;
        HistoryContents contents;
        if (auto d = root.find("draft"); d != root.end() && !d->is_null()) {
            const auto id = ula::Uuid::fromString(d->at("id").get<std::string>());
            if (!id) return std::nullopt;
            contents.draft = FeedbackDraft{*id, d->at("category").get<std::string>(), d->at("body").get<std::string>(),
                                           d->value("email", "")};
        }
        for (const auto& item : root.at("entries")) {
            auto entry = historyDecodeEntry(item);
            // Lookups by id stop at the first match, so a second entry with the same id would be
            // out of their reach. The first one in the file wins.
            const bool duplicate = std::any_of(contents.entries.begin(), contents.entries.end(),
                                               [&](const auto& e) { return e.id == entry.id; });
            if (!duplicate) contents.entries.push_back(std::move(entry));
        }
        return contents;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Keeps the tokens of two products apart even when their ticket numbers are equal. Tokens stored
// under one name are not found under another, so a change of this text loses them.
std::string feedbackTokenService(const std::string& productID) {
    return "software.velmar.feedback." + productID + ".tickets";
}

SecretFeedbackTokenStore::SecretFeedbackTokenStore(std::string productID, platform::SecretStore store)
    : service(feedbackTokenService(productID)), store(std::move(store)) {}

// A failed read is logged and then looks like a ticket without a token, so callers have no store
// error to handle.
std::optional<std::string> SecretFeedbackTokenStore::token(std::int64_t ticketID) const {
    try {
        return store.secret(service, std::to_string(ticketID));
    } catch (const platform::SecretStoreError& error) {
        ula::logMessage(std::string("[Feedback] ticket token of #") + std::to_string(ticketID) +
                        " could not be read: " + error.what());
        return std::nullopt;
    }
}

// A failure is only logged: recordSent and markResent still keep the entry and its ticket number.
void SecretFeedbackTokenStore::setToken(std::int64_t ticketID, const std::string& token) {
    try {
        store.setSecret(service, std::to_string(ticketID), token);
    } catch (const platform::SecretStoreError& error) {
        ula::logMessage(std::string("[Feedback] ticket token of #") + std::to_string(ticketID) +
                        " could not be stored: " + error.what());
    }
}

void SecretFeedbackTokenStore::removeToken(std::int64_t ticketID) {
    try {
        store.removeSecret(service, std::to_string(ticketID));
    } catch (const platform::SecretStoreError& error) {
        ula::logMessage(std::string("[Feedback] ticket token of #") + std::to_string(ticketID) +
                        " could not be removed: " + error.what());
    }
}

std::filesystem::path FeedbackHistory::defaultFile() {
    return platform::paths::applicationSupportDir() / "feedback-history.json";
}

// The condition and the move both read the parameter now, which hides the member of the same name;
// without a function the shared scheduler's clock is used. load() runs here, before an observer
// can be added, so loading notifies nobody.
FeedbackHistory::FeedbackHistory(std::filesystem::path file, std::shared_ptr<FeedbackTokenStoring> tokens,
                                 std::function<platform::WallTime()> now)
    : path(std::move(file)), tokenStore(std::move(tokens)),
      now(now ? std::move(now) : [] { return platform::Scheduler::shared().clock().wallNow(); }) {
    load();
}

// The product only selects the token service; the file is defaultFile() in either case. Each call
// makes an object with its own list that saves the whole file, so users of the history need to
// share one object.
std::shared_ptr<FeedbackHistory> FeedbackHistory::forProduct(const std::string& productID) {
    return std::make_shared<FeedbackHistory>(defaultFile(), std::make_shared<SecretFeedbackTokenStore>(productID));
}

void FeedbackHistory::load() {
    platform::removeLeftoverTemporaries(path.parent_path());
    try {
        auto read = platform::readStoreFile<HistoryContents>(path, historyDecode, maxHistoryFileBytes);
        // The unreadable file has been kept under another name, so the history can start empty and
        // be saved at the usual path.
        if (read.setAside)
            ula::logMessage("[Feedback] history file could not be read and was kept as " + read.setAside->string());
        if (read.value) {
            list = std::move(read.value->entries);
            storedDraft = std::move(read.value->draft);
        }
    } catch (const platform::FileError& error) {
        // The file may hold good entries that just can't be read now, and saving an empty list
        // over it would destroy them. save() therefore returns at once from here on, and changes
        // live in memory only.
        fileLocked = true;
        ula::logMessage(std::string("[Feedback] history file could not be read, it is left alone: ") + error.what());
    }
}

// Writes the full state, not a difference. When a write fails, the lists in memory stay as they
// are, so the next change tries again with everything.
void FeedbackHistory::save() const {
    if (fileLocked) return;
    // array() makes an empty list come out as []. The draft below starts as null instead, which
    // historyDecode reads as no draft.
    json entries = json::array();
    for (const auto& entry : list) entries.push_back(historyEncodeEntry(entry));
    json draft;
    if (storedDraft)
        draft = {{"id", storedDraft->id.toString()},
                 {"category", storedDraft->category},
                 {"body", storedDraft->body},
                 {"email", storedDraft->email}};
    const json root{{"version", historyFormatVersion}, {"draft", draft}, {"entries", entries}};
    try {
        platform::paths::ensureDirectory(path.parent_path());
        // With replace, dump writes U+FFFD for invalid UTF-8 instead of throwing, so one broken
        // text can't block every save. Mode 0600 limits the file to its owner, as it holds
        // messages and e-mail addresses.
        platform::writeFileAtomically(path, root.dump(1, '\t', false, json::error_handler_t::replace), 0600);
    } catch (const std::exception& error) {
        ula::logMessage(std::string("[Feedback] history file could not be written: ") + error.what());
    }
}

void FeedbackHistory::changed() {
    save();
    // The copy lets an observer add or remove observers without disturbing this loop. One removed
    // meanwhile is still called in this round; one added is first called at the next change.
    auto current = observers;
    for (auto& [id, observer] : current) observer();
}

FeedbackHistory::ObserverId FeedbackHistory::addObserver(Observer observer) {
    observers.emplace(nextObserver, std::move(observer));
    return nextObserver++;
}

void FeedbackHistory::removeObserver(ObserverId id) { observers.erase(id); }

const FeedbackHistoryEntry* FeedbackHistory::entry(const ula::Uuid& id) const {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == id; });
    return it == list.end() ? nullptr : &*it;
}

// An entry without a ticket has an empty ticketID, which equals no number.
const FeedbackHistoryEntry* FeedbackHistory::entry(std::int64_t ticketID) const {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.ticketID == ticketID; });
    return it == list.end() ? nullptr : &*it;
}

// The cast only takes off the const that as_const put on, so both lookups share one search. The
// pointer must not be used after an insert into the list or an erase from it.
FeedbackHistoryEntry* FeedbackHistory::find(const ula::Uuid& id) {
    return const_cast<FeedbackHistoryEntry*>(std::as_const(*this).entry(id));
}

void FeedbackHistory::setDraft(std::optional<FeedbackDraft> draft) {
    // A body of blanks counts as no draft, so clearing the text also drops the stored category and
    // e-mail.
    if (draft && trimmedFeedbackText(draft->body).empty()) draft.reset();
    // Without this check, setting the same draft again would rewrite the file and wake the
    // observers.
    if (draft == storedDraft) return;
    storedDraft = std::move(draft);
    changed();
}

// The entry takes over the draft's id, which lets a later send of that draft replace the record of
// a failed one. Delivery, ticket and status are left to the callers.
FeedbackHistoryEntry FeedbackHistory::makeEntry(const FeedbackSubmission& s) const {
    FeedbackHistoryEntry e;
    e.id = s.draftID;
    e.sentAt = now();
    e.category = s.category;
    e.body = s.body;
    e.email = s.email;
    e.productName = s.context.productName;
    e.appVersion = s.context.appVersion;
    e.build = s.context.build;
    e.platform = s.context.platform;
    e.osVersion = s.context.osVersion;
    e.channel = s.context.channel;
    e.language = s.context.language;
    return e;
}

FeedbackHistoryEntry FeedbackHistory::recordSent(const FeedbackSubmission& submission,
                                                 std::optional<std::int64_t> ticketID,
                                                 const std::optional<std::string>& accessToken) {
    auto e = makeEntry(submission);
    // If this draft failed before, the id is kept and the erase below removes the old record. If
    // it was already sent, the new entry gets a random id, so the earlier one keeps its place,
    // ticket and replies.
    if (const auto* existing = entry(e.id); existing && existing->delivery == FeedbackHistoryEntry::Delivery::sent)
        e.id = ula::Uuid::random();
    e.delivery = FeedbackHistoryEntry::Delivery::sent;
    e.ticketID = ticketID;
    if (ticketID) e.status = "open";
    e.lastUserMessageAt = e.sentAt;
    std::erase_if(list, [&](const auto& other) { return other.id == e.id; });
    list.insert(list.begin(), e);
    // Stored before changed(), so the token is in place when an observer reacts to the new ticket.
    // An empty token counts as none.
    if (ticketID && accessToken && !accessToken->empty()) tokenStore->setToken(*ticketID, *accessToken);
    ula::logMessage("[Feedback] sent " + e.id.toString() +
                    (ticketID ? " as ticket #" + std::to_string(*ticketID) : std::string(" without ticket")));
    changed();
    return e;
}

FeedbackHistoryEntry FeedbackHistory::recordSendFailure(const FeedbackSubmission& submission,
                                                        std::optional<int> status) {
    auto e = makeEntry(submission);
    e.delivery = FeedbackHistoryEntry::Delivery::failed;
    e.failureStatus = status;
    // A draft that fails twice keeps one record, now at the top with the latest time and status.
    std::erase_if(list, [&](const auto& other) { return other.id == e.id; });
    list.insert(list.begin(), e);
    ula::logMessage("[Feedback] sending " + e.id.toString() + " failed" +
                    (status ? " with status " + std::to_string(*status) : std::string()));
    changed();
    return e;
}

// Changes the entry in place, so its id, position and sentAt stay, whereas recordSent puts a new
// entry at the front.
void FeedbackHistory::markResent(const ula::Uuid& entryID, std::optional<std::int64_t> ticketID,
                                 const std::optional<std::string>& accessToken) {
    auto* e = find(entryID);
    if (!e) return;
    e->delivery = FeedbackHistoryEntry::Delivery::sent;
    e->failureStatus.reset();
    e->ticketID = ticketID;
    if (ticketID) e->status = "open";
    if (ticketID && accessToken && !accessToken->empty()) tokenStore->setToken(*ticketID, *accessToken);
    ula::logMessage("[Feedback] resent " + entryID.toString() +
                    (ticketID ? " as ticket #" + std::to_string(*ticketID) : std::string()));
    changed();
}

// Replaces the stored replies instead of merging them. The time of the last reply comes from the
// messages as passed in, not from the bounded copy, and timestamps that don't parse are skipped.
void FeedbackHistory::apply(const FeedbackTicket& ticket, const std::vector<FeedbackMessage>& messages,
                            const ula::Uuid& entryID) {
    auto* e = find(entryID);
    if (!e) return;
    e->status = ticket.status;
    e->replies = boundedReplies(messages);
    if (auto updated = parseFeedbackTimestamp(ticket.updatedAt)) e->ticketUpdatedAt = updated;
    std::optional<platform::WallTime> lastReply;
    for (const auto& message : messages)
        if (auto created = parseFeedbackTimestamp(message.createdAt); created && (!lastReply || *created > *lastReply))
            lastReply = created;
    // Moves forward only: with 12:00 stored and messages from 10:00 and 11:00, 12:00 stays.
    if (lastReply && (!e->lastAgentMessageAt || *lastReply > *e->lastAgentMessageAt)) e->lastAgentMessageAt = lastReply;
    e->isUnreachable = false;
    e->lastRefreshedAt = now();
    changed();
}

void FeedbackHistory::apply(const FeedbackTicketUpdate& update) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.ticketID == update.id; });
    if (it == list.end()) return;
    FeedbackHistoryEntry& e = *it;
    // An error leaves the status and replies already known; the next update without one clears the
    // flag again.
    if (update.error) {
        e.isUnreachable = true;
        e.lastRefreshedAt = now();
        changed();
        return;
    }
    // Compared at the end to find out whether the update brought anything new. lastRefreshedAt
    // must be set after that comparison, or every poll would count as a change and rewrite the
    // file.
    const FeedbackHistoryEntry before = e;
    e.isUnreachable = false;
    if (update.status) e.status = update.status;
    if (auto t = parseFeedbackTimestamp(update.updatedAt)) e.ticketUpdatedAt = t;
    if (auto t = parseFeedbackTimestamp(update.lastAgentMessageAt)) e.lastAgentMessageAt = t;
    if (auto t = parseFeedbackTimestamp(update.lastUserMessageAt); t && (!e.lastUserMessageAt || *t > *e.lastUserMessageAt))
        e.lastUserMessageAt = t;
    const auto& ids = update.agentMessageIDs;
    // Keeps the end of the list: if the cap were 3, the ids 4, 7, 9, 12 would leave 7, 9, 12. The
    // min stops the start from falling before begin() in a shorter list.
    const std::size_t keep = std::min(ids.size(), maxRemoteReplyIDs);
    e.remoteReplyIDs.assign(ids.end() - static_cast<std::ptrdiff_t>(keep), ids.end());
    if (e == before) return;
    e.lastRefreshedAt = now();
    changed();
}

void FeedbackHistory::removeEntry(const ula::Uuid& id) {
    auto* e = find(id);
    if (!e) return;
    // The ticket number is read from the entry, so this has to come before the erase, after which
    // e no longer points to it.
    if (e->ticketID) tokenStore->removeToken(*e->ticketID);
    std::erase_if(list, [&](const auto& other) { return other.id == id; });
    ula::logMessage("[Feedback] removed " + id.toString());
    changed();
}

// Tokens go first because the list is what names their tickets. The stored draft is not touched.
void FeedbackHistory::clear() {
    for (const auto& e : list)
        if (e.ticketID) tokenStore->removeToken(*e.ticketID);
    list.clear();
    ula::logMessage("[Feedback] history cleared");
    changed();
}

void FeedbackHistory::discardPendingReadReceipts() {
    bool any = false;
    for (auto& e : list) {
        // Has to look before clear(), which would leave nothing to find.
        any = any || !e.pendingReadReceipts.empty();
        e.pendingReadReceipts.clear();
    }
    if (any) changed();
}

void FeedbackHistory::markNotified(const ula::Uuid& entryID, const std::vector<std::int64_t>& replyIDs) {
    auto* e = find(entryID);
    if (!e) return;
    const auto before = e->notifiedReplyIDs.size();
    e->notifiedReplyIDs.insert(replyIDs.begin(), replyIDs.end());
    // Ids already in the set add nothing, so an equal size means there is nothing to save.
    if (e->notifiedReplyIDs.size() != before) changed();
}

// Ignores ids the entry doesn't know and those already seen, and returns the rest in the order
// given. With 1, 2, 3 known and 1 seen, the input 1, 2, 2, 9 returns just 2. It doesn't save; the
// callers do that once for the whole batch.
std::vector<std::int64_t> FeedbackHistory::markSeenIn(FeedbackHistoryEntry& e,
                                                      const std::vector<std::int64_t>& replyIDs,
                                                      platform::WallTime at, bool queueReceipts) {
    const auto known = e.allReplyIDs();
    std::vector<std::int64_t> newlySeen;
    for (auto id : replyIDs) {
        if (!known.contains(id) || e.seenReplyIDs.contains(id)) continue;
        e.seenReplyIDs.insert(id);
        // A reply that has been seen also counts as notified.
        e.notifiedReplyIDs.insert(id);
        newlySeen.push_back(id);
        const bool pending = std::any_of(e.pendingReadReceipts.begin(), e.pendingReadReceipts.end(),
                                         [&](const auto& r) { return r.messageID == id; });
        // A receipt already waiting keeps its first read time.
        if (queueReceipts && !pending) e.pendingReadReceipts.push_back({id, at});
    }
    return newlySeen;
}

std::vector<std::int64_t> FeedbackHistory::markSeen(const ula::Uuid& entryID,
                                                    const std::vector<std::int64_t>& replyIDs, platform::WallTime at,
                                                    bool queueReceipts) {
    auto* e = find(entryID);
    if (!e) return {};
    auto newlySeen = markSeenIn(*e, replyIDs, at, queueReceipts);
    if (!newlySeen.empty()) changed();
    return newlySeen;
}

std::int64_t FeedbackHistory::markAllSeen(platform::WallTime at, bool queueReceipts) {
    std::int64_t count = 0;
    for (auto& e : list)
        count += static_cast<std::int64_t>(markSeenIn(e, e.unreadReplyIDsInOrder(), at, queueReceipts).size());
    // One save for all entries together, and none when nothing was unread.
    if (count > 0) changed();
    return count;
}

// Takes out only the messages named, so receipts queued since that list was made stay pending.
void FeedbackHistory::removePendingReadReceipts(const std::vector<std::int64_t>& messageIDs,
                                                const ula::Uuid& entryID) {
    auto* e = find(entryID);
    if (!e) return;
    const auto removed = std::erase_if(e->pendingReadReceipts, [&](const auto& r) {
        return std::find(messageIDs.begin(), messageIDs.end(), r.messageID) != messageIDs.end();
    });
    if (removed > 0) changed();
}

void FeedbackHistory::recordUserMessage(const ula::Uuid& entryID, platform::WallTime at) {
    auto* e = find(entryID);
    if (!e) return;
    // Takes the given time even if it is older than the stored one, unlike an update in apply().
    e->lastUserMessageAt = at;
    changed();
}

} // namespace orv
