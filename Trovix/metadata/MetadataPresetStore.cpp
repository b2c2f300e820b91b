/*
 * Keeps the preset list in memory behind a mutex and mirrors it as one JSON value in the settings
 * store. Loading, adding and removing all go through change(), which edits a copy, swaps it in if
 * it differs and then calls the listeners. Adding and removing call save() after that, so
 * listeners hear of a change before it is written. save() takes its own snapshot of the list, so
 * the mutex is not held while the settings are written.
 */
#include "Trovix/metadata/MetadataPresetStore.hpp"

#include "Platform/SettingsStore.hpp"
#include "UlaTools/Log.hpp"

#include <algorithm>

namespace trovix::metadata {

MetadataPresetStore::MetadataPresetStore(platform::SettingsStore& settings) : settings(settings) {
    load();
}

MetadataPresetStore& MetadataPresetStore::shared() {
    // The static is initialised once even when several threads arrive together, and the store is
    // never deleted, so code running during process exit can still use it.
    static MetadataPresetStore* store = new MetadataPresetStore(platform::SettingsStore::standard()); // lives for the process
    return *store;
}

std::vector<MetadataPreset> MetadataPresetStore::presets() const {
    std::lock_guard lock(mutex);
    return presetList;
}

void MetadataPresetStore::load() {
    const auto stored = settings.value(storageKey);
    if (!stored) return;
    // The lambda moves the decoded list out, which is sound only because change() runs its edit
    // exactly once. Decoding happens before the lock is taken.
    if (auto decoded = presetsFromJson(*stored)) change([&](std::vector<MetadataPreset>& list) { list = std::move(*decoded); });
}

void MetadataPresetStore::save() {
    try {
        settings.set(storageKey, presetsToJson(presets()));
    } catch (const platform::SettingsError& error) {
        ula::logMessage(std::string("[MetadataPresets] the presets were not stored: ") + error.what());
    }
}

void MetadataPresetStore::add(const MetadataPreset& preset) {
    change([&](std::vector<MetadataPreset>& list) {
        const auto same =
            std::find_if(list.begin(), list.end(), [&](const MetadataPreset& p) { return p.id == preset.id; });
        // Assigning in place keeps the preset's position: [A, B] with a new A becomes [A', B].
        if (same != list.end()) *same = preset;
        else list.push_back(preset);
    });
    save();
}

void MetadataPresetStore::remove(const ula::Uuid& id) {
    change([&](std::vector<MetadataPreset>& list) {
        std::erase_if(list, [&](const MetadataPreset& p) { return p.id == id; });
    });
    save();
}

MetadataPresetStore::ListenerId MetadataPresetStore::addListener(Listener listener) {
    std::lock_guard lock(mutex);
    // Ids only count up and are not handed out again on removal, so removing a stale id can't hit
    // a later listener.
    const auto id = nextListenerId++;
    listeners.emplace(id, std::move(listener));
    return id;
}

void MetadataPresetStore::removeListener(ListenerId id) {
    std::lock_guard lock(mutex);
    listeners.erase(id);
}

// `edit` runs with the mutex held and must not call a method that locks it, such as presets(). It
// works on a copy, so if it throws the list stays as it was.
void MetadataPresetStore::change(const std::function<void(std::vector<MetadataPreset>&)>& edit) {
    std::vector<Listener> toCall;
    {
        std::lock_guard lock(mutex);
        auto next = presetList;
        edit(next);
        if (next == presetList) return;
        presetList = std::move(next);
        // Copies the listeners so they can run unlocked and may themselves call the store, even to
        // remove themselves. One removed by another thread after this copy can still be called
        // once more.
        for (const auto& [id, listener] : listeners) toCall.push_back(listener);
    }
    for (const auto& listener : toCall) listener();
}

} // namespace trovix::metadata
