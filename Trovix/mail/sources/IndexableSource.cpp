// Source identities and item streams — see IndexableSource.hpp.
#include "Trovix/mail/sources/IndexableSource.hpp"

#include <nlohmann/json.hpp>

namespace trovix::mail {

std::string_view rawValue(SourceKind kind) {
    switch (kind) {
    case SourceKind::filesystem:
        return "filesystem";
    case SourceKind::appleMail:
        return "appleMail";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    std::abort();
}

std::optional<SourceKind> sourceKind(std::string_view raw) {
    // Comparing through rawValue() keeps both directions in step; a new kind must also join this
    // list, or its text will not decode.
    for (const auto kind : {SourceKind::filesystem, SourceKind::appleMail})
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

void to_json(nlohmann::json& json, const SourceID& id) {
    json = nlohmann::json{{"kind", rawValue(id.kind)}, {"identifier", id.identifier}};
}

void from_json(const nlohmann::json& json, SourceID& id) {
    const auto raw = json.at("kind").get<std::string>();
    const auto kind = sourceKind(raw);
    // Thrown before `id` is touched; a missing "identifier" is noticed only after the kind has
    // been assigned.
    if (!kind) throw nlohmann::json::other_error::create(501, "unknown source kind \"" + raw + "\"", &json);
    id.kind = *kind;
    id.identifier = json.at("identifier").get<std::string>();
}

IndexableItemStream IndexableItemStream::start(Producer produce) {
    IndexableItemStream stream;
    stream.buffer = std::make_shared<Buffer>();
    // The thread holds its own reference to the buffer and none to the stream object, so the
    // stream can be moved while the producer runs.
    stream.producer = std::jthread([buffer = stream.buffer, produce = std::move(produce)](std::stop_token stop) {
        const Deliver deliver = [&buffer](IndexableItem item) {
            {
                std::lock_guard lock(buffer->mutex);
                buffer->items.push_back(std::move(item));
            }
            buffer->ready.notify_one();
        };
        produce(stop, deliver);
        {
            // Setting the flag under the lock keeps a consumer from missing it between testing its
            // condition and falling asleep.
            std::lock_guard lock(buffer->mutex);
            buffer->finished = true;
        }
        buffer->ready.notify_all();
    });
    return stream;
}

IndexableItemStream IndexableItemStream::finished() {
    IndexableItemStream stream;
    stream.buffer = std::make_shared<Buffer>();
    stream.buffer->finished = true;
    return stream;
}

std::optional<IndexableItem> IndexableItemStream::next(std::stop_token stop) {
    std::unique_lock lock(buffer->mutex);
    buffer->ready.wait(lock, stop, [this] { return !buffer->items.empty() || buffer->finished; });
    // Looks at the items, not at why the wait ended: buffered items are still handed out after the
    // producer finished or a stop was requested.
    if (buffer->items.empty()) return std::nullopt;
    auto item = std::move(buffer->items.front());
    buffer->items.pop_front();
    return item;
}

} // namespace trovix::mail
