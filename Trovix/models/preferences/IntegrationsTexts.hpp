#pragma once
// The texts of the "Integrations" pane by key: the translation of the key,
// else its English wording. Main thread (Qt's translators).

#include <QString>

#include <map>
#include <string_view>

namespace trovix::models::preferences {

/// The translation of `key`, else its wording in `english`, else the key.
QString localizedText(const char* key, const std::map<std::string_view, const char*>& english);

QString integrationsText(const char* key);

} // namespace trovix::models::preferences
