#pragma once
// MetadataPresetStore — the presets the user saved, in the order they were
// added, kept in the settings store.
//
// Stored as: the settings key "ExifEditor.MetadataPresets" holds the JSON
// array of all presets in list order (MetadataPreset.hpp has the form of an
// element). Nothing else is stored. A stored value that is no array of
// presets (a single malformed element included) leaves the list as it was
// (empty for a new store) and stays untouched until the next save.
//
// Every change is saved at once. The process has one store, shared(), held
// by every editor window, so a preset saved in one is at once in the others'
// menus; listeners hear of every change of the list.
//
// Actor: public methods lock `mutex`; listeners run after the change on the
// calling thread, without the lock.

#include "Trovix/metadata/MetadataPreset.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace trovix::metadata {

class MetadataPresetStore {
public:
    using Listener = std::function<void()>;
    using ListenerId = std::uint64_t;

    static constexpr const char* storageKey = "ExifEditor.MetadataPresets";

    /// A store on `settings` (which must outlive it), loaded at once.
    explicit MetadataPresetStore(platform::SettingsStore& settings);
    MetadataPresetStore(const MetadataPresetStore&) = delete;
    MetadataPresetStore& operator=(const MetadataPresetStore&) = delete;

    /// The store of the process on the standard settings store, made on
    /// first use and kept to the end of the process.
    static MetadataPresetStore& shared();

    std::vector<MetadataPreset> presets() const;

    /// Replaces the list with the stored one, when that can be read.
    void load();
    /// Writes the list to the settings store. A settings file that can't be
    /// written keeps its previous value; that is logged.
    void save();
    /// Replaces the preset with the same id in place, else appends it; then saves.
    void add(const MetadataPreset& preset);
    /// Removes every preset with `id`, keeping the order of the others; then
    /// saves (also when none had it).
    void remove(const ula::Uuid& id);

    /// Calls `listener` after each change of the list.
    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

private:
    /// Applies `edit` to the list under the lock; when the list changed,
    /// calls the listeners (without the lock).
    void change(const std::function<void(std::vector<MetadataPreset>&)>& edit);

    platform::SettingsStore& settings;
    mutable std::mutex mutex;
    std::vector<MetadataPreset> presetList;       // guarded by mutex
    std::map<ListenerId, Listener> listeners;     // guarded by mutex
    ListenerId nextListenerId = 1;                // guarded by mutex
};

} // namespace trovix::metadata
