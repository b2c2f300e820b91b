#pragma once
// The main window's focus places and transcript modes as the global state
// keeps them. FocusedField and UserinterfaceStates are the result lists'
// (Trovix/models/search/SearchListHost.hpp); the transcript's modes are stored in the
// settings by their raw values.

#include "Trovix/models/search/SearchListHost.hpp"

#include <cstdint>
#include <optional>

namespace trovix::state {

/// The step one focus place back (keyboard shortcuts): duplicatesScanList →
/// searchFieldView → listView → sidebarView; sidebarView and noFocus stay.
models::search::FocusedField moveToPreviousField(models::search::FocusedField field);

/// How the transcript pane is shown. Raw values are stored: never change them.
enum class TranscriptVisibleTypes { hidden = 0, split = 1, searchResultsFocus = 2 };

/// The mode of a stored raw value; nothing outside 0 to 2.
std::optional<TranscriptVisibleTypes> transcriptVisibleTypeFromRawValue(std::int64_t raw);
constexpr std::int64_t rawValue(TranscriptVisibleTypes type) { return static_cast<std::int64_t>(type); }

} // namespace trovix::state
