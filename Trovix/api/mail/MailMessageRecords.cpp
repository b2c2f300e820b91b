// The mail routes' message records — see MailMessageRecords.hpp.
#include "Trovix/api/mail/MailMessageRecords.hpp"

namespace trovix::api {

namespace {

using Json = nlohmann::ordered_json;

/// The value, or null: the list rows write every key.
template <class T> Json valueOrNull(const std::optional<T>& value) {
    // Both branches are made Json so that they share one type. For a std::string, a bare nullptr
    // in the second branch would be taken as a string's character pointer instead of becoming JSON
    // null.
    return value ? Json(*value) : Json(nullptr);
}

/// The members every record of one mail begins with.
Json mailHead(const std::string& externalId, const std::optional<std::string>& subject,
              const std::optional<std::string>& sender, const std::optional<std::string>& mailbox) {
    // external_id is written even when it is an empty string, while the other three keys appear
    // only with a value: a mail with just a subject gives external_id and subject. Callers append
    // their own members afterwards, so these keep the front places.
    Json object;
    object["external_id"] = externalId;
    putPresent(object, "subject", subject);
    putPresent(object, "sender", sender);
    putPresent(object, "mailbox", mailbox);
    return object;
}

} // namespace

Json MailRecentItem::toJson() const {
    auto object = mailHead(externalId, subject, sender, mailbox);
    putPresent(object, "date_sent", dateSent);
    putPresent(object, "date_received", dateReceived);
    putPresent(object, "snippet_preview", snippetPreview);
    return object;
}

Json MailRecentResponse::toJson() const {
    return countedItems(items);
}

Json MailListItem::toJson() const {
    // Doesn't start from mailHead, because that drops absent members. Here every row has the same
    // seven keys, with null where the mail has no value.
    Json object;
    object["docid"] = docid;
    object["external_id"] = externalId;
    object["subject"] = valueOrNull(subject);
    object["sender"] = valueOrNull(sender);
    object["mailbox"] = valueOrNull(mailbox);
    object["date_sent"] = valueOrNull(dateSent);
    object["date_received"] = valueOrNull(dateReceived);
    return object;
}

Json MailListResponse::toJson() const {
    auto object = countedItems(items);
    // The docid to send as `after` for the next page. With docids 5, 9 and 12 and a limit of 2,
    // the first page holds 5 and 9, next_after is 9 and has_more is true; asking after 9 gives 12
    // and has_more false. An empty page returns the cursor it was asked with.
    object["next_after"] = nextAfter;
    object["has_more"] = hasMore;
    // Counts the documents of the whole table, whatever the cursor and the limit, so it doesn't
    // shrink from page to page.
    object["total"] = total;
    return object;
}

Json MailSearchItem::toJson() const {
    auto object = mailHead(externalId, subject, sender, mailbox);
    putPresent(object, "snippet", snippet);
    putPresent(object, "date_sent", dateSent);
    putPresent(object, "date_received", dateReceived);
    object["source_type"] = "apple_mail";
    return object;
}

Json MailSearchResponse::toJson() const {
    Json object;
    object["query"] = query;
    object["inbox_only"] = inboxOnly;
    // Written by hand rather than through countedItems, since query and inbox_only come first.
    // Taking the size of items keeps the count in step with the array.
    object["count"] = items.size();
    object["items"] = jsonArray(items);
    // Measured by the search route around taking the store from the pool and running the search;
    // encoding this reply is not part of it.
    object["duration_ms"] = durationMs;
    return object;
}

Json MailMailboxItem::toJson() const {
    Json object;
    object["rowid"] = rowid;
    object["url"] = url;
    putPresent(object, "total_count", totalCount);
    return object;
}

Json MailMailboxesResponse::toJson() const {
    return countedItems(items);
}

Json MailDetailFound::toJson() const {
    auto object = mailHead(externalId, subject, sender, mailbox);
    object["content_length"] = contentLength;
    putPresent(object, "content_preview", contentPreview);
    return object;
}

Json MailBodyResponse::toJson() const {
    auto object = mailHead(externalId, subject, sender, mailbox);
    putPresent(object, "date_sent", dateSent);
    putPresent(object, "date_received", dateReceived);
    object["body_text"] = bodyText;
    putPresent(object, "quoted_text", quotedText);
    object["include_quoted"] = includeQuoted;
    object["truncated"] = truncated;
    object["total_chars"] = totalChars;
    object["content_length"] = contentLength;
    // No value means the key is left out, while a present but empty list is written as [].
    if (links) {
        // Made an array from the start: a default Json is null, and would stay null if the loop
        // added nothing.
        auto array = Json::array();
        // Each inner pair begins with a string, so the braces build an object with text and url,
        // appended as one element.
        for (const auto& link : *links) array.push_back({{"text", link.text}, {"url", link.url}});
        object["links"] = std::move(array);
    }
    // Outside the block above, so this and the note depend on their own values and not on whether
    // links were written.
    putPresent(object, "links_truncated", linksTruncated);
    putPresent(object, "links_note", linksNote);
    return object;
}

Json MailTreeEntry::toJson() const {
    // Three pairs that each begin with a string make one object with three members, not an array
    // of arrays.
    return {{"name", name}, {"is_dir", isDir}, {"size", size}};
}

Json MailTreeResponse::toJson() const {
    Json object;
    object["path"] = path;
    // The record's own field, not the size of entries: whoever fills the record has to set it.
    object["count"] = count;
    object["truncated"] = truncated;
    object["entries"] = jsonArray(entries);
    return object;
}

Json MailFindEmlxResponse::toJson() const {
    Json object;
    object["rowid"] = rowid;
    object["found"] = found;
    object["path"] = path;
    object["size"] = size;
    object["indexed_total"] = indexedTotal;
    return object;
}

Json MailPeekResponse::toJson() const {
    Json object;
    object["rowid"] = rowid;
    // Starts as an empty object so that a row without columns gives {} rather than null. A name
    // that occurred twice would keep its first place and take the later value.
    object["columns"] = Json::object();
    for (const auto& [name, value] : columns) object["columns"][name] = value;
    return object;
}

Json MailSchemaResponse::toJson() const {
    Json object;
    object["tables"] = Json::object();
    for (const auto& [table, columns] : tables) object["tables"][table] = columns;
    // Always present: without a sample row the reply holds {}.
    object["sample_row"] = Json::object();
    for (const auto& [name, value] : sampleRow) object["sample_row"][name] = value;
    return object;
}

Json MailDebugExtractResponse::toJson() const {
    Json object;
    object["rowid"] = rowid;
    putPresent(object, "emlx_path", emlxPath);
    object["file_size"] = fileSize;
    // An extract without headers still has this key, as {}, whereas the path and the two body
    // texts around it are left out when absent.
    object["headers_summary"] = Json::object();
    for (const auto& [name, value] : headersSummary) object["headers_summary"][name] = value;
    object["raw_body_size"] = rawBodySize;
    putPresent(object, "extracted_body", extractedBody);
    putPresent(object, "raw_body_preview", rawBodyPreview);
    return object;
}

Json DebugEnumerateResponse::toJson() const {
    Json object;
    object["count"] = count;
    object["first_rowid"] = firstRowid;
    object["last_rowid"] = lastRowid;
    object["first_subject"] = firstSubject;
    object["last_subject"] = lastSubject;
    object["requested_limit"] = requestedLimit;
    object["since"] = since;
    return object;
}

Json MailFindRowidEntry::toJson() const {
    return {{"rowid", rowid}, {"subject", subject}};
}

Json MailFindRowidResponse::toJson() const {
    // One pair, so an object with the single member matches. No count goes with it, unlike the
    // replies built by countedItems.
    return {{"matches", jsonArray(matches)}};
}

} // namespace trovix::api
