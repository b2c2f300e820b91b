/*
 * Forwards store changes for a fixed list of keys to the main thread, where each posted call holds
 * only a weak pointer and so does nothing once the pane is gone, and writes a value only when it
 * differs from the stored one.
 */
#include "Trovix/models/preferences/StoredSettings.hpp"

#include "Platform/Executor.hpp"

#include <iostream>

namespace trovix::models::preferences {

StoredSettings::StoredSettings(platform::SettingsStore& store, const std::vector<std::string>& keys, QObject* parent)
    : QObject(parent), store(store), lifetime(std::make_shared<StoredSettings*>(this)) {
    const std::weak_ptr<StoredSettings*> weak = lifetime;
    for (const auto& key : keys)
        listeners.push_back(store.addListener(key, [weak](const std::string& changedKey) {
            // The store calls on the thread that wrote; the pane lives on the main thread.
            platform::mainExecutor().post([weak, changedKey] {
                if (const auto self = weak.lock()) Q_EMIT(*self)->changed(QString::fromStdString(changedKey));
            });
        }));
}

StoredSettings::~StoredSettings() {
    for (const auto id : listeners) store.removeListener(id);
}

void StoredSettings::set(const char* key, const nlohmann::json& value) {
    if (store.value(key) == value) return;
    try {
        store.set(key, value);
        // Slots must tolerate a repeat: this announces the write at once, and for a listened key
        // the store's listener posts a second announcement.
        Q_EMIT changed(QString::fromUtf8(key));
    } catch (const platform::SettingsError& error) {
        std::cout << "Error saving setting " << key << ": " << error.what() << std::endl;
    }
}

} // namespace trovix::models::preferences
