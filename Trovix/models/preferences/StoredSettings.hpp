#pragma once
// StoredSettings: a pane's window onto the settings store. It reads values
// afresh on every call (with the pane's default for an absent key), writes
// them at once, and emits changed(key) on the main thread whenever one of
// its keys changes, by this pane, the local API or anyone else, so an open
// pane shows every change. A write the store refuses (its file can't be
// written) is printed and leaves the value as it was. Main thread.

#include "Platform/SettingsStore.hpp"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trovix::models::preferences {

class StoredSettings : public QObject {
    Q_OBJECT
public:
    StoredSettings(platform::SettingsStore& store, const std::vector<std::string>& keys, QObject* parent = nullptr);
    ~StoredSettings() override;

    bool boolValue(const char* key, bool fallback) const { return store.boolValue(key, fallback); }
    std::int64_t intValue(const char* key, std::int64_t fallback) const { return store.intValue(key, fallback); }
    double doubleValue(const char* key, double fallback) const { return store.doubleValue(key, fallback); }
    /// Writes `value` unless the store holds it already; emits changed at once.
    void set(const char* key, const nlohmann::json& value);

    platform::SettingsStore& settings() const { return store; }

Q_SIGNALS:
    void changed(const QString& key);

private:
    platform::SettingsStore& store;
    std::vector<platform::SettingsStore::ListenerId> listeners;
    std::shared_ptr<StoredSettings*> lifetime;
};

} // namespace trovix::models::preferences
