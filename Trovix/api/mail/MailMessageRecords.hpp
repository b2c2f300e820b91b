#pragma once
// The bodies the mail routes answer when they list, search, read and
// inspect mail. Each record is encoded whole by toJson(): one JSON object,
// keys in the order of the fields below, integers as JSON numbers (64-bit row
// ids stay exact), dates as ISO 8601 texts in UTC with whole seconds. An
// absent optional field is left out of the object, except in MailListItem,
// which writes it as null so every row carries all seven keys. Arrays are
// written even when empty. Pure values; any thread.

#include "Trovix/mail/MailLink.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trovix::api {

/// One mail of the newest mails and of the inbox.
struct MailRecentItem {
    std::string externalId;
    std::optional<std::string> subject, sender, mailbox, dateSent, dateReceived, snippetPreview;
    nlohmann::ordered_json toJson() const;
};

/// Newest mails and inbox.
struct MailRecentResponse {
    std::vector<MailRecentItem> items;
    nlohmann::ordered_json toJson() const; ///< count, items
};

/// One row of the paged list of the whole index.
struct MailListItem {
    std::int64_t docid = 0;
    std::string externalId;
    std::optional<std::string> subject, sender, mailbox, dateSent, dateReceived;
    nlohmann::ordered_json toJson() const;
};

struct MailListResponse {
    std::vector<MailListItem> items;
    std::int64_t nextAfter = 0;
    bool hasMore = false;
    std::int64_t total = 0;
    nlohmann::ordered_json toJson() const; ///< count, items, next_after, has_more, total
};

/// One hit of the mail search.
struct MailSearchItem {
    std::string externalId;
    std::optional<std::string> subject, sender, mailbox, snippet, dateSent, dateReceived;
    nlohmann::ordered_json toJson() const; ///< … source_type "apple_mail" last
};

struct MailSearchResponse {
    std::string query;
    bool inboxOnly = false;
    std::vector<MailSearchItem> items;
    std::int64_t durationMs = 0;
    nlohmann::ordered_json toJson() const; ///< query, inbox_only, count, items, duration_ms
};

/// One mailbox of the Envelope Index.
struct MailMailboxItem {
    std::int64_t rowid = 0;
    std::string url;
    std::optional<std::int64_t> totalCount;
    nlohmann::ordered_json toJson() const;
};

struct MailMailboxesResponse {
    std::vector<MailMailboxItem> items;
    nlohmann::ordered_json toJson() const; ///< count, items
};

/// The short summary of one mail; a mail not in the index has only
/// external_id and content_length -1.
struct MailDetailFound {
    std::string externalId;
    std::optional<std::string> subject, sender, mailbox;
    std::int64_t contentLength = -1;
    std::optional<std::string> contentPreview;
    nlohmann::ordered_json toJson() const;
};

/// The text of one mail.
struct MailBodyResponse {
    std::string externalId;
    std::optional<std::string> subject, sender, mailbox, dateSent, dateReceived;
    std::string bodyText;
    std::optional<std::string> quotedText;
    bool includeQuoted = false;
    bool truncated = false;
    std::int64_t totalChars = 0;
    std::int64_t contentLength = 0;
    std::optional<std::vector<mail::MailLink>> links;
    std::optional<bool> linksTruncated;
    std::optional<std::string> linksNote;
    nlohmann::ordered_json toJson() const;
};

struct MailTreeEntry {
    std::string name;
    bool isDir = false;
    std::int64_t size = 0;
    nlohmann::ordered_json toJson() const;
};

/// A listing of the Mail folder; `count` counts every entry, the entries are the first 200.
struct MailTreeResponse {
    std::string path;
    std::int64_t count = 0;
    bool truncated = false;
    std::vector<MailTreeEntry> entries;
    nlohmann::ordered_json toJson() const;
};

struct MailFindEmlxResponse {
    std::int64_t rowid = 0;
    bool found = false;
    std::string path;
    std::int64_t size = 0;
    std::int64_t indexedTotal = 0;
    nlohmann::ordered_json toJson() const;
};

struct MailPeekResponse {
    std::int64_t rowid = 0;
    std::map<std::string, std::string> columns;
    nlohmann::ordered_json toJson() const;
};

struct MailSchemaResponse {
    std::map<std::string, std::vector<std::string>> tables;
    std::map<std::string, std::string> sampleRow;
    nlohmann::ordered_json toJson() const;
};

struct MailDebugExtractResponse {
    std::int64_t rowid = 0;
    std::optional<std::string> emlxPath;
    std::int64_t fileSize = 0;
    std::map<std::string, std::string> headersSummary;
    std::int64_t rawBodySize = 0;
    std::optional<std::string> extractedBody, rawBodyPreview;
    nlohmann::ordered_json toJson() const;
};

struct DebugEnumerateResponse {
    std::int64_t count = 0;
    std::int64_t firstRowid = -1;
    std::int64_t lastRowid = -1;
    std::string firstSubject, lastSubject;
    std::int64_t requestedLimit = 0;
    std::int64_t since = 0;
    nlohmann::ordered_json toJson() const;
};

struct MailFindRowidEntry {
    std::int64_t rowid = 0;
    std::string subject;
    nlohmann::ordered_json toJson() const;
};

struct MailFindRowidResponse {
    std::vector<MailFindRowidEntry> matches;
    nlohmann::ordered_json toJson() const;
};

/// Sets `key` when the value is present.
template <class T> void putPresent(nlohmann::ordered_json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

/// The array of the items' toJson().
template <class Item> nlohmann::ordered_json jsonArray(const std::vector<Item>& items) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& item : items) array.push_back(item.toJson());
    return array;
}

/// {"count": <number of items>, "items": [...]}.
template <class Item> nlohmann::ordered_json countedItems(const std::vector<Item>& items) {
    nlohmann::ordered_json object;
    object["count"] = items.size();
    object["items"] = jsonArray(items);
    return object;
}

} // namespace trovix::api
