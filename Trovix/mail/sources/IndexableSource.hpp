#pragma once
// Sources of indexable items: content that lives outside our own index (the
// messages of the Mail folder; files) offered through one small interface. A
// source has an identity, a display name and an on/off switch, says whether
// its data can be read now, streams the items it offers and opens one item in
// the application that owns it. Each item carries a deferred extractor that
// reads its text, headers and dates only when the consumer runs it; the
// extractor captures what it needs and may run later on any thread.
//
// Streams: items arrive in the order the source produces them, through a
// buffer without limit (the producer never waits for the consumer); next()
// blocks until an item is there or the producer has finished. The producer
// runs on a thread of its own that the stream owns: destroying the stream asks
// the producer to stop (its std::stop_token) and waits for it.
//
// SourceID JSON: {"kind": "filesystem" | "appleMail", "identifier": "..."},
// both keys required; any other kind fails to decode.

#include "Trovix/mail/MailAttachmentRef.hpp"

#include "Platform/Clock.hpp"

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trovix::mail {

enum class SourceKind { filesystem, appleMail };

/// "filesystem", "appleMail".
std::string_view rawValue(SourceKind kind);
/// The kind of a raw value; nothing for any other text (case matters).
std::optional<SourceKind> sourceKind(std::string_view raw);

/// The identity of a source: both fields take part in equality and order.
struct SourceID {
    SourceKind kind = SourceKind::filesystem;
    std::string identifier;

    auto operator<=>(const SourceID&) const = default;
    bool operator==(const SourceID&) const = default;

    static SourceID filesystemLocal() { return {SourceKind::filesystem, "filesystem-local"}; }
    static SourceID appleMailLocal() { return {SourceKind::appleMail, "apple-mail-local"}; }
};

void to_json(nlohmann::json& json, const SourceID& id);
/// Throws nlohmann::json::exception for a missing key or an unknown kind.
void from_json(const nlohmann::json& json, SourceID& id);

/// What extracting one item gave.
struct ExtractedContent {
    std::string plainText;                    ///< the item's searchable text
    std::vector<std::string> attachmentTexts; ///< texts extracted together with the item
    std::map<std::string, std::string> headers;
    std::optional<platform::WallTime> createdAt;
    std::optional<platform::WallTime> modifiedAt;
    std::vector<MailAttachmentRef> attachmentRefs; ///< attachments to extract later
};

/// One item a source offers.
struct IndexableItem {
    std::string externalId; ///< the item's identifier within its source
    std::string displayName;
    std::optional<std::string> mimeType;
    /// Reads the item; may throw. Needs nothing of the source.
    std::function<ExtractedContent()> extractor;
};

class IndexableItemStream {
public:
    using Deliver = std::function<void(IndexableItem)>;
    /// Produces the items: calls `deliver` for each, in order, and returns
    /// when the stream is finished; it must not throw, and should end early
    /// once `stop` is requested.
    using Producer = std::function<void(std::stop_token stop, const Deliver& deliver)>;

    /// Runs `producer` on a thread of its own.
    static IndexableItemStream start(Producer producer);
    /// A stream that is finished at once.
    static IndexableItemStream finished();

    IndexableItemStream(IndexableItemStream&&) = default;
    IndexableItemStream& operator=(IndexableItemStream&&) = default;
    /// Asks the producer to stop and waits for it.
    ~IndexableItemStream() = default;

    /// The next item; nothing once the producer has finished and every item
    /// was taken, or when `stop` is requested while it waits. Blocks
    /// meanwhile. One consumer at a time.
    std::optional<IndexableItem> next(std::stop_token stop = {});

private:
    struct Buffer {
        std::mutex mutex;
        std::condition_variable_any ready;
        std::deque<IndexableItem> items; // guarded by mutex
        bool finished = false;           // guarded by mutex
    };
    IndexableItemStream() = default;

    std::shared_ptr<Buffer> buffer;
    std::jthread producer; // last: stopped and joined before the buffer goes
};

/// The interface every source implements; sources are shared by reference.
class IndexableSource {
public:
    virtual ~IndexableSource() = default;
    virtual const SourceID& id() const = 0;
    virtual const std::string& displayName() const = 0;
    /// Whether the user has switched the source on. Any thread.
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    /// True when the source's data can be read now. Blocks on the file
    /// system: call it off the main thread.
    virtual bool isAvailable() const = 0;
    /// The items the source offers now.
    virtual IndexableItemStream items() = 0;
    /// Opens the item in the application that owns it; true when that
    /// application accepted it. Waits for the opener.
    virtual bool open(const std::string& externalId) = 0;
};

} // namespace trovix::mail
