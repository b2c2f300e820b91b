/*
 * Steps keyboard focus back through a fixed switch, and turns a stored number into a transcript
 * mode after a range check.
 */
#include "Trovix/state/InterfaceModes.hpp"

#include <cstdlib>

namespace trovix::state {

models::search::FocusedField moveToPreviousField(models::search::FocusedField field) {
    using models::search::FocusedField;
    switch (field) {
    case FocusedField::noFocus:
    case FocusedField::sidebarView:
        return field;
    case FocusedField::listView:
        return FocusedField::sidebarView;
    case FocusedField::searchFieldView:
        return FocusedField::listView;
    case FocusedField::duplicatesScanList:
        return FocusedField::searchFieldView;
    }
    // Every listed case returns, so only a value without a case ends the process here.
    std::abort();
}

std::optional<TranscriptVisibleTypes> transcriptVisibleTypeFromRawValue(std::int64_t raw) {
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<TranscriptVisibleTypes>(raw);
}

} // namespace trovix::state
