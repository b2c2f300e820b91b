#pragma once
// FilesystemSource — the source of the user's files. It offers no items
// through the source interface (folders are indexed by their own data
// managers) and only opens files and URLs with their default application.
// Any thread.

#include "Trovix/mail/sources/IndexableSource.hpp"

#include <atomic>

namespace trovix::mail {

class FilesystemSource final : public IndexableSource {
public:
    const SourceID& id() const override { return identity; }
    /// "Dateien".
    const std::string& displayName() const override { return name; }
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    /// Always true.
    bool isAvailable() const override { return true; }
    /// A stream that is finished at once.
    IndexableItemStream items() override;
    /// Opens `externalId` as a URL when it has a scheme ("https:", "file:"),
    /// else as a file path (made absolute).
    bool open(const std::string& externalId) override;

private:
    const SourceID identity = SourceID::filesystemLocal();
    const std::string name = "Dateien";
    std::atomic<bool> enabled{true};
};

/// True when `text` begins with a URL scheme: a letter, then letters, digits,
/// "+", "-" or ".", then ":".
bool hasUrlScheme(std::string_view text);

} // namespace trovix::mail
