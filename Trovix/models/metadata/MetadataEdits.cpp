/*
 * Changes the keywords of a record and builds presets from its description. Keywords to add and
 * preset names both pass through trimmedKeyword(), and a blank result changes or creates nothing.
 * Adding and removing both compare by canonical equivalence, so a word refused as a duplicate is
 * also one that removal would find.
 */
#include "Trovix/models/metadata/MetadataEdits.hpp"

#include "UlaTools/Utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

namespace trovix::models::metadata {
namespace {

// The ICU macros below yield a negative value for ill-formed UTF-8. It counts as text, so trimming
// stops there and keeps the bytes. Line breaks are control characters, not space separators, and
// stay as well.
bool isKeywordPadding(UChar32 c) {
    return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

} // namespace

std::string trimmedKeyword(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (!isKeywordPadding(c)) break;
        // Advances only past a whole padding character; `next` has already moved beyond the one
        // that ends the loop.
        start = next;
    }
    std::int32_t end = length;
    // Text made only of padding arrives with start equal to end, so this loop is skipped and the
    // result is empty.
    while (end > start) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (!isKeywordPadding(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

bool addKeyword(trovix::metadata::ImageMetadata& metadata, std::string_view text) {
    const std::string keyword = trimmedKeyword(text);
    if (keyword.empty()) return false;
    // Works on copies and assigns them only at the end, so a duplicate returns without leaving a
    // new, empty IPTC group behind.
    auto group = metadata.iptc.value_or(trovix::metadata::IptcInfo{});
    auto keywords = group.keywords.value_or(std::vector<std::string>{});
    if (std::any_of(keywords.begin(), keywords.end(),
                    [&](const std::string& present) { return trovix::metadata::textsEquivalent(present, keyword); }))
        return false;
    keywords.push_back(keyword);
    group.keywords = std::move(keywords);
    metadata.iptc = std::move(group);
    return true;
}

void removeKeyword(trovix::metadata::ImageMetadata& metadata, std::string_view keyword) {
    removeKeywords(metadata, {std::string(keyword)});
}

void removeKeywords(trovix::metadata::ImageMetadata& metadata, const std::vector<std::string>& words) {
    if (!metadata.iptc || !metadata.iptc->keywords) return;
    // Canonically equivalent texts have one composed form.
    std::unordered_set<std::string> removed;
    // "é" as one code point and as "e" plus a combining accent give the same entry. The set lets
    // the list be filtered in one pass with a lookup per keyword.
    for (const auto& word : words) removed.insert(ula::composedIfUtf8(word));
    auto& keywords = *metadata.iptc->keywords;
    std::erase_if(keywords, [&](const std::string& present) { return removed.contains(ula::composedIfUtf8(present)); });
    if (keywords.empty()) metadata.iptc->keywords.reset();
}

std::optional<trovix::metadata::MetadataPreset> descriptionPreset(std::string_view name,
                                                                  const trovix::metadata::ImageMetadata& metadata) {
    std::string trimmed = trimmedKeyword(name);
    if (trimmed.empty()) return std::nullopt;
    trovix::metadata::MetadataPreset preset{.id = ula::Uuid::random(), .name = std::move(trimmed)};
    if (const auto& iptc = metadata.iptc) {
        preset.creator = iptc->creator;
        preset.copyright = iptc->copyright;
        preset.credit = iptc->credit;
        preset.source = iptc->source;
        preset.city = iptc->city;
        preset.state = iptc->state;
        preset.country = iptc->country;
        preset.keywords = iptc->keywords;
    }
    return preset;
}

} // namespace trovix::models::metadata
