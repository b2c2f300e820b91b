/*
 * Writes the block list as one base64 text value in the settings store and reads it back. Saving
 * strips the separator tokens from each text before writing the real ones between the fields, so
 * loading can cut first at field separators and then at list separators without escaping. No list
 * is kept here: each load decodes the stored value again, and each save replaces it whole.
 */
#include "Trovix/models/transcript/TranscriptOcrItemsItemsManager.hpp"

#include "Platform/SettingsStore.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/Log.hpp"
#include "UlaTools/TextHelpers.hpp"

#include <charconv>

namespace trovix::models::transcript {

namespace {

/// Cuts `text` at every occurrence of `token`; the piece after the last one counts.
std::vector<std::string_view> split(std::string_view text, std::string_view token) {
    // "a", token, "b", token gives three pieces, the last one empty. `token` must not be empty:
    // find() would then match at `start` each time and the loop would not end.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(token); at != std::string_view::npos; at = text.find(token, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + token.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

/// An optional "+" or "-" and one or more ASCII digits within 64 bits; else 0.
std::int64_t storedIndex(std::string_view text) {
    // std::from_chars takes a minus but no plus, so the plus is cut off here. The digit check
    // keeps "+-4" from being read as -4.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') return 0;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing stops at the first character that is not a digit, so the end check is what turns
    // "12x" into 0 instead of 12.
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

} // namespace

TranscriptOcrItemsItemsManager::TranscriptOcrItemsItemsManager(platform::SettingsStore& settings)
    : settings(settings) {}

std::vector<TranscriptOcrItem> TranscriptOcrItemsItemsManager::loadItems() const {
    if (settings.boolValue(SettingsKeys::resetTranscriptKey, false)) return {};
    const auto value = settings.value(itemsKey);
    if (!value || !value->is_string()) return {};
    return decodedItems(value->get<std::string>());
}

void TranscriptOcrItemsItemsManager::saveItems(const std::vector<TranscriptOcrItem>& items) {
    try {
        settings.set(itemsKey, encodedItems(items));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[Transcript] text blocks not stored: ") + error.what());
    }
}

std::string TranscriptOcrItemsItemsManager::encodedItems(const std::vector<TranscriptOcrItem>& items) {
    std::string text;
    for (const auto& item : items) {
        text += std::to_string(item.index);
        text += ula::listSeparator();
        text += storableText(item.stringContent);
        text += ula::fieldSeparator();
    }
    return ula::base64Utf8(text);
}

std::vector<TranscriptOcrItem> TranscriptOcrItemsItemsManager::decodedItems(std::string_view value) {
    const auto text = ula::base64DecodedUtf8(value);
    if (!text) return {};
    std::vector<TranscriptOcrItem> items;
    for (const auto piece : split(*text, ula::fieldSeparator())) {
        const auto parts = split(piece, ula::listSeparator());
        // The empty piece after the last field separator has one part and is dropped here too.
        if (parts.size() != 2) continue;
        items.push_back({ula::Uuid::random(), std::string(parts[1]), storedIndex(parts[0])});
    }
    return items;
}

std::string TranscriptOcrItemsItemsManager::storableText(std::string_view text) {
    std::string result(text);
    // Removing one token can join its neighbours into another, so repeat.
    for (bool removed = true; removed;) {
        removed = false;
        for (const auto token : {ula::fieldSeparator(), ula::listSeparator()})
            for (auto at = result.find(token); at != std::string::npos; at = result.find(token, at)) {
                result.erase(at, token.size());
                removed = true;
            }
    }
    return result;
}

} // namespace trovix::models::transcript
