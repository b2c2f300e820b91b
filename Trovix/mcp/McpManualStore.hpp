#pragma once
// McpManualStore — the built-in user manual that the assistant tools search:
// one manual per language ("de", "en"), compiled into the program.
//
// Manual file (UTF-8 JSON object; other members are ignored):
//   language  string   language of the manual
//   version   string   version of the manual text
//   sections  array    in reading order, each {"id", "chapter", "title",
//                      "body" (Markdown)}, all strings
// A missing member, a member of another type or a non-object where an object
// belongs makes the whole file unusable; it is skipped without a trace.
//
// Lookups by language fall back to "en", then to nothing. Codes compare
// exactly ("de-AT" is not "de").
//
// Search: query and texts are folded (normalize): lower case (full mapping),
// NFC, ß→ss, ä→ae, ö→oe, ü→ue, then diacritics removed, so "ä" never becomes
// a plain "a". A section's match count is its body's non-overlapping
// occurrences + 3 × its title's; sections without any are no hits. Hits are
// ranked by count, ties in file order, and carry a snippet of the body around
// the first body occurrence (the body's start for a title-only hit).
//
// Snippet (radius characters either side, counted in grapheme clusters of the
// body): cut at the first whitespace after the start and the last whitespace
// before the end when the cut lies inside the body; line feeds become
// spaces, runs of spaces one space, tabs and space separators trimmed; "…"
// marks each side that was cut.
//
// Immutable after construction; the shared store is built once, thread-safely.
// Every operation is a pure read and may run on any thread.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trovix::mcp {

struct ManualSection {
    std::string id;
    std::string chapter;
    std::string title;
    std::string body;

    friend bool operator==(const ManualSection&, const ManualSection&) = default;
};

struct ManualSearchHit {
    ManualSection section;
    std::string snippet;
    std::int64_t matchCount = 0;
};

class McpManualStore {
public:
    struct ManualFile {
        std::string language;
        std::string version;
        std::vector<ManualSection> sections;
    };

    static constexpr std::size_t snippetRadius = 90;

    /// The manuals of the given files (language code → file text); unusable
    /// files are left out.
    explicit McpManualStore(const std::map<std::string, std::string_view>& files);

    /// The program's manuals.
    static const McpManualStore& shared();

    /// The manual file of a text, or nothing when it is not of the format.
    static std::optional<ManualFile> decode(std::string_view text);

    const std::vector<ManualSection>& sections(std::string_view language) const;
    std::optional<ManualSection> section(std::string_view id, std::string_view language) const;
    std::vector<ManualSearchHit> search(std::string_view query, std::string_view language, std::size_t limit) const;

    static std::string normalize(std::string_view text);
    /// `position` and `radius` count characters (grapheme clusters) of `body`.
    static std::string snippet(std::string_view body, std::size_t position, std::size_t radius = snippetRadius);

private:
    std::map<std::string, ManualFile, std::less<>> manuals;
};

} // namespace trovix::mcp
