#pragma once
// TranscriptOcrItemsItemsManager — the stored list of the user's transcript
// blocks, newest first, under the setting "transcriptItems".
//
// Stored form (one text value):
//   base64( for each block: <index in decimal> listSeparator <text> fieldSeparator )
// standard alphabet, "=" padding, no line breaks; the empty list is "".
// The block ids are not stored: every load gives new ones.
//
//   (1) Loading never fails: a missing value, a value that is not a text, not
//       strict base64 or not UTF-8 gives the empty list; an entry that does not
//       split into exactly number and text is skipped; a number that is not an
//       optional sign and digits within 64 bits reads as 0.
//   (2) With "resetTranscriptKey" on, loading gives the empty list and leaves
//       the stored value alone (the next save replaces it).
//   (3) The two separators never reach the stored text of a block: saving
//       removes them from every text (storableText), so an entry can never be
//       cut apart on the next load.
//
// Any thread (the settings store locks); the model calls it on the main thread.

#include "Trovix/models/transcript/TranscriptOcrItem.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::models::transcript {

using models::transcript::TranscriptOcrItem;

class TranscriptOcrItemsItemsManager {
public:
    static constexpr const char* itemsKey = "transcriptItems";

    /// `settings` must outlive the manager.
    explicit TranscriptOcrItemsItemsManager(platform::SettingsStore& settings);

    /// The stored list (rules 1 and 2).
    std::vector<TranscriptOcrItem> loadItems() const;
    /// Replaces the stored list by `items` (rule 3); a failure is logged.
    void saveItems(const std::vector<TranscriptOcrItem>& items);

    /// The stored value of `items`.
    static std::string encodedItems(const std::vector<TranscriptOcrItem>& items);
    /// The blocks of a stored value (rule 1).
    static std::vector<TranscriptOcrItem> decodedItems(std::string_view value);
    /// `text` without any separator token, also none formed by the removal.
    static std::string storableText(std::string_view text);

private:
    platform::SettingsStore& settings;
};

} // namespace trovix::models::transcript
