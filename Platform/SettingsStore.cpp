/*
 * Holds the settings as one JSON object in memory and writes the whole object to a file on each
 * change. The typed reads go through value(), which copies the entry under the lock, and convert
 * that copy after the lock is released. set, remove and setValues all end in commit, which builds
 * the new object, writes the file and only then replaces the one in memory, so a failed write
 * applies nothing and calls no listener. After a failed load, commit has to read the file
 * successfully before it may write.
 */
#include "Platform/SettingsStore.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Paths.hpp"

#include <charconv>
#include <cmath>
#include <memory>

namespace fs = std::filesystem;
using nlohmann::json;

namespace platform {
namespace {

// Booleans become 1 or 0. A text counts only when from_chars uses all of it: "12.5" gives 12.5,
// while "12px" and " 12" give nullopt.
std::optional<double> asNumber(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        double d = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
        if (ec == std::errc() && end == s.data() + s.size()) return d;
    }
    return std::nullopt;
}

} // namespace

SettingsStore::SettingsStore(fs::path file) : path(std::move(file)) {
    removeLeftoverTemporaries(path.parent_path()); // the settings' and the secret store's
    std::lock_guard lock(mutex);
    unreadable = loadLocked();
}

// The caller holds the mutex. On failure `values` stays as it was and the reason is returned;
// nullopt means that writes may go ahead.
std::optional<std::string> SettingsStore::loadLocked() {
    try {
        // A damaged file, or what is no settings file at all, is kept for the
        // user instead of being written over.
        auto read = readStoreFile<json>(path, [](const std::string& bytes) -> std::optional<json> {
            if (bytes.empty()) return json::object();
            json parsed = json::parse(bytes, nullptr, false);
            if (!parsed.is_object()) return std::nullopt;
            return parsed;
        });
        if (read.value) values = std::move(*read.value);
        return std::nullopt;
    } catch (const FileError& e) {
        return e.what();
    }
}

std::optional<std::string> SettingsStore::unreadableReason() const {
    std::lock_guard lock(mutex);
    return unreadable;
}

SettingsStore& SettingsStore::standard() {
    static std::mutex guard;
    static std::map<fs::path, std::unique_ptr<SettingsStore>>* stores =
        new std::map<fs::path, std::unique_ptr<SettingsStore>>();  // lives for the process
    std::lock_guard lock(guard);
    auto file = paths::settingsFile();
    // A path seen for the first time gets an empty slot, filled below. Stores are never erased, so
    // references handed out earlier stay valid when the path changes.
    auto& slot = (*stores)[file];
    if (!slot) slot = std::make_unique<SettingsStore>(file);
    return *slot;
}

std::optional<json> SettingsStore::value(std::string_view key) const {
    std::lock_guard lock(mutex);
    auto it = values.find(key);
    if (it == values.end() || it->is_null()) return std::nullopt;
    return *it;
}

bool SettingsStore::hasValue(std::string_view key) const { return value(key).has_value(); }

bool SettingsStore::boolValue(std::string_view key, bool fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    // Words come first because asNumber reads only numerals. Other texts fall through to it: "0"
    // is false, "2" is true and "maybe" gives the fallback.
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        if (s == "true" || s == "YES" || s == "yes") return true;
        if (s == "false" || s == "NO" || s == "no") return false;
    }
    auto n = asNumber(*v);
    return n ? *n != 0.0 : fallback;
}

std::int64_t SettingsStore::intValue(std::string_view key, std::int64_t fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    // Integers skip the detour through double, which would round large ones: 9007199254740993
    // would become 9007199254740992.
    if (v->is_number_integer()) return v->get<std::int64_t>();
    auto n = asNumber(*v);
    // Casting a double outside the int64 range, which ends near 9.22e18, is undefined, and a text
    // may hold "inf" or "nan", so these give the fallback. The cast cuts toward zero: 2.9 gives 2
    // and -2.9 gives -2.
    if (!n || !std::isfinite(*n) || std::fabs(*n) >= 9.2e18) return fallback;
    return static_cast<std::int64_t>(*n);
}

double SettingsStore::doubleValue(std::string_view key, double fallback) const {
    auto v = value(key);
    if (!v) return fallback;
    auto n = asNumber(*v);
    return n ? *n : fallback;
}

std::optional<std::string> SettingsStore::stringValue(std::string_view key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

std::string SettingsStore::stringValue(std::string_view key, std::string_view fallback) const {
    return stringValue(key).value_or(std::string(fallback));
}

std::vector<std::string> SettingsStore::stringList(std::string_view key) const {
    std::vector<std::string> out;
    auto v = value(key);
    if (!v || !v->is_array()) return out;
    for (const auto& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> names;
    for (const auto& [key, value] : values.items()) names.push_back(key);
    return names;
}

void SettingsStore::set(std::string_view key, json newValue) {
    commit({{std::string(key), std::move(newValue)}});
}

void SettingsStore::remove(std::string_view key) {
    commit({{std::string(key), json()}});
}

void SettingsStore::setValues(const std::vector<std::pair<std::string, json>>& changes) {
    commit(changes);
}

void SettingsStore::commit(const std::vector<std::pair<std::string, json>>& changes) {
    std::vector<std::pair<std::string, Listener>> toCall;
    // The base is a parameter because this may run twice: on the current `values`, and again after
    // a reload has replaced them. For a key listed twice, the later entry wins.
    const auto changed = [&](const json& base) {
        json next = base;
        for (const auto& [key, newValue] : changes) {
            if (!newValue.is_null())
                next[key] = newValue;
            else
                next.erase(key);
        }
        return next;
    };
    {
        std::lock_guard lock(mutex);
        json next = changed(values);
        if (next == values) return;  // nothing to write, whether or not the file can be read
        if (unreadable) {
            // The assignment keeps the newest reason when the load fails again and clears it on
            // success. The changes are then applied to what the file holds, so its other keys
            // survive the write.
            if ((unreadable = loadLocked()))
                throw SettingsError("settings not saved, the file can't be read: " + *unreadable);
            next = changed(values);
            if (next == values) return;
        }
        try {
            paths::ensureDirectory(path.parent_path(), 0700);
            writeFileAtomically(path, next.dump(2) + "\n", 0600);
        } catch (const FileError& e) {
            throw SettingsError(std::string("settings not saved: ") + e.what());
        }
        // Must run before `values` is replaced, as it compares old with new. A key present on one
        // side only has changed; one on both sides is compared by value. Listeners are copied out
        // so that they can run after the lock is released: one that reads the store would
        // otherwise lock the mutex twice.
        for (const auto& [id, entry] : listeners) {
            const auto before = values.find(entry.first);
            const auto after = next.find(entry.first);
            const bool keyChanged =
                (before == values.end()) != (after == next.end()) || (before != values.end() && *before != *after);
            if (keyChanged) toCall.emplace_back(entry.first, entry.second);
        }
        values = std::move(next);
    }
    for (const auto& [key, listener] : toCall) listener(key);
}

SettingsStore::ListenerId SettingsStore::addListener(std::string_view key, Listener listener) {
    std::lock_guard lock(mutex);
    auto id = nextListenerId++;
    listeners.emplace(id, std::make_pair(std::string(key), std::move(listener)));
    return id;
}

void SettingsStore::removeListener(ListenerId id) {
    std::lock_guard lock(mutex);
    listeners.erase(id);
}

} // namespace platform
