/*
 * Finds the interface text of a key in up to three steps: the language bundles first, then the
 * English table below, and last the key itself. The table is there for keys such as "exifLoading",
 * which would be no use to a reader if shown raw. The lookup changes nothing here, so calls may
 * come in any order.
 */
#include "Trovix/ui/metadata/MetadataTexts.hpp"

#include "Trovix/models/detail/LocalizedStringKey.hpp"

#include <cstring>
#include <utility>

namespace trovix::ui::metadata {

namespace {

// English texts of the keys that are names.
constexpr std::pair<const char*, const char*> englishTexts[] = {
    {"exifSectionImage", "Image"},
    {"exifEditButton", "Edit"},
    {"exifEditMetadataTooltip", "Edit the metadata of this image"},
    {"exifLoading", "Loading\u2026"},
    {"exifNoMetadata", "No metadata"},
    {"exifOpenOnMap", "Open on Map"},
    {"exifContextMenuEditMetadata", "Edit Metadata\u2026"},
    {"exifEditorModifiedBadge", "Modified"},
    {"exifEditorPresetsMenu", "Presets"},
    {"exifEditorStripMenu", "Remove"},
    {"exifEditorRemoveGpsOnly", "Remove Location"},
    {"exifEditorRemoveAll", "Remove All Metadata"},
    {"exifEditorSavePreset", "Save as Preset\u2026"},
    {"exifEditorApplyPreset", "Apply Preset"},
    {"exifEditorDeletePreset", "Delete Preset"},
    {"exifEditorSavePresetTitle", "Save Preset"},
    {"exifEditorPresetName", "Name"},
    {"exifEditorRevert", "Revert"},
    {"exifEditorReadOnlyNote", "Metadata can't be saved into this type of file; it is shown read-only."},
    {"exifSectionCamera", "Camera"},
    {"exifSectionExposure", "Exposure"},
    {"exifSectionDateTime", "Date and Time"},
    {"exifShiftLabel", "Shift All Dates"},
    {"exifShiftApplyButton", "Apply"},
    {"exifSectionGps", "Location"},
    {"exifSectionDescription", "Description"},
    {"exifSectionRating", "Rating and Label"},
    {"exifKeywordsMore", "and %1 more\u2026"},
    {"exifAllKeywordsTitle", "All Keywords"},
    {"exifAllKeywordsCount", "%1 keywords"},
    {"exifKeywordsFilter", "Filter"},
    {"exifRemoveSelectedKeywords", "Remove Selected"},
    {"exifBatchWindowTitle", "Edit Metadata of Several Images"},
    {"exifBatchTitle", "Batch Edit"},
    {"exifBatchEnabledFieldsFormat", "Fields to write: %1"},
    {"exifBatchKeywordsMerge", "Add to Keywords"},
    {"exifBatchKeywordsReplace", "Replace Keywords"},
    {"exifBatchAddFiles", "Add Images\u2026"},
    {"exifBatchFiles", "Images"},
    {"exifBatchRemoveSelected", "Remove Selected Images"},
    {"exifBatchApplyToAll", "Apply to All"},
    {"exifBatchSaveCompleteTitle", "Metadata Written"},
    {"exifBatchSaveResultFormat", "%1 of %2 files were written."},
    {"generalOkTitle", "OK"},
};

} // namespace

// The key must be a terminated string, not null. A key without a bundle entry is recognised by
// coming back unchanged; an entry whose text equals its key is treated the same way.
QString metadataText(const char* key) {
    const QString text = models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText();
    if (text != QString::fromUtf8(key)) return text;
    // Compares the characters, since two equal literals need not share an address. The first match
    // wins, so a second entry for one key would have no effect.
    for (const auto& [name, english] : englishTexts)
        if (std::strcmp(name, key) == 0) return QString::fromUtf8(english);
    // In neither place: the key is shown as it is, which suits keys that are already readable
    // words.
    return text;
}

} // namespace trovix::ui::metadata
