#pragma once
// The interface texts of the image metadata views: keys looked up in the
// language bundles; the keys that are names ("exifNoMetadata") get their
// English text when no bundle has an entry.

#include <QString>

namespace trovix::ui::metadata {

QString metadataText(const char* key);

} // namespace trovix::ui::metadata
