#pragma once
// The view kit's own texts. The English text is the key; a translation
// installed for the context "UlaViews" replaces it, and without one the
// English text shows. Main thread.

#include <QString>

namespace ula::views {

QString kitText(const char* english);

} // namespace ula::views
