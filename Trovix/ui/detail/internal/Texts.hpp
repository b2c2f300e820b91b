#pragma once
// The interface texts of the detail views, private to them.

#include "Trovix/models/detail/LocalizedStringKey.hpp"

#include <QString>

namespace trovix::ui::detail::internal {

/// The text of `key` in the current locale (see LocalizedStringKey).
inline QString text(const char* key) {
    return models::detail::LocalizedStringKey(QString::fromUtf8(key)).localizedText();
}

} // namespace trovix::ui::detail::internal
