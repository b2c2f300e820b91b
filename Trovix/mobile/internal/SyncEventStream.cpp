/*
 * Turns raw stream bytes into signals: feed collects characters into a line and hands it at LF to
 * endLine, which remembers id and name fields until an empty line sends them as one event.
 * Progress lives in the members, so a line or a block may span several feed calls. Signals run
 * synchronously inside feed, on the caller's thread.
 */
#include "Trovix/mobile/internal/SyncEventStream.hpp"

#include "Trovix/mobile/internal/SharedFolderDirectory.hpp"
#include "UlaTools/Utf8.hpp"

#include <utility>

namespace trovix::mobile::detail {
namespace {

// The match is exact and case-sensitive; a block without a name also gets the first entry.
std::string syncEventKindName(const std::optional<std::string>& name) {
    if (name)
        for (const char* kind : syncEventKindNames)
            if (*name == kind) return kind;
    return syncEventKindNames.front();
}

} // namespace

SyncEventStreamReader::Outcome SyncEventStreamReader::feed(std::string_view chunk,
                                                           const std::function<void(const SyncStreamSignal&)>& signal,
                                                           std::stop_token stop) {
    if (overlong) return Outcome::overlong;
    for (const char byte : chunk) {
        if (stop.stop_requested()) return Outcome::stopped;
        if (byte == '\r') continue;
        if (byte == '\n') {
            endLine(signal);
            continue;
        }
        // Counts stream bytes, not their UTF-8 form; a line of exactly maxLineBytes passes, the
        // next byte fails.
        if (++lineBytes > maxLineBytes) {
            overlong = true;
            return Outcome::overlong;
        }
        ula::appendUtf8(line, static_cast<unsigned char>(byte));
    }
    return Outcome::more;
}

void SyncEventStreamReader::endLine(const std::function<void(const SyncStreamSignal&)>& signal) {
    const std::string text = std::exchange(line, {});
    lineBytes = 0;
    if (text.empty()) {
        // A comment right before the empty line swallows the event, but a pending id or name stays
        // for the next block.
        if (std::exchange(comment, false)) return;
        signal({SyncStreamSignal::Kind::event, syncEventKindName(pendingName), pendingId});
        pendingName.reset();
        pendingId.reset();
        return;
    }
    if (text.starts_with("id:")) {
        pendingId = trimmedSyncText(std::string_view(text).substr(3));
        comment = false;
    } else if (text.starts_with("event:")) {
        pendingName = trimmedSyncText(std::string_view(text).substr(6));
        comment = false;
    } else if (text.front() != ':') {
        comment = false;
    } else {
        if (text.starts_with(": keepalive "))
            signal({SyncStreamSignal::Kind::keepalive, {}, trimmedSyncText(std::string_view(text).substr(12))});
        comment = true;
    }
}

} // namespace trovix::mobile::detail
