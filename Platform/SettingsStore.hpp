#pragma once
// The typed settings store that stands in for the per-user defaults.
//
// File format: $XDG_CONFIG_HOME/trovix/defaults.json, one flat JSON object
// (key → value); values keep their JSON type (true/false, numbers, texts,
// arrays). Written atomically on every change (a batch, setValues, is one
// change). An edit of the file while the
// program is stopped is read at the next start. A file that is not a JSON
// object, and what can never be the settings file (a folder, a link loop or a
// special file in its place, a file over maxJsonFileBytes, which is not
// parsed), is set aside as defaults.json.corrupt-<UTC time>
// (setAsideCorruptFile, which reports it to the program) and the store starts
// empty. A file that can't be read (or one that can't be set aside) is never
// written over: the store reads as empty, says why (unreadableReason), and
// every write that changes something tries to read the file again first, and
// fails while it still can't.
//
// There are no registered defaults: each reader passes its own default, and a
// key never written reads as that default.
//
// Threading: any thread. Public methods lock `mutex`; listeners run after the
// change on the thread that made it, with no lock held.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SettingsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SettingsStore {
public:
    using Listener = std::function<void(const std::string& key)>;
    using ListenerId = std::uint64_t;

    /// Loads `file` if it exists, after removing what killed writes left in
    /// its folder (removeLeftoverTemporaries). Never throws: an unreadable
    /// file gives an empty store that refuses writes until the file can be read.
    explicit SettingsStore(std::filesystem::path file);

    /// Why the file can't be read, while it can't (the store reads as empty
    /// and refuses writes then); nothing once it has been read or set aside.
    std::optional<std::string> unreadableReason() const;

    /// The store at paths::settingsFile(). When the XDG location changes (tests
    /// give each case a fresh home) the next call opens the store there.
    static SettingsStore& standard();

    std::optional<nlohmann::json> value(std::string_view key) const;
    bool hasValue(std::string_view key) const;
    /// Every key that holds a value.
    std::vector<std::string> keys() const;

    /// Typed reads with the reader's default. Numbers and truth values convert
    /// into each other the way the defaults store does (non-zero is true);
    /// texts holding a number read as that number. Anything else is `fallback`.
    bool boolValue(std::string_view key, bool fallback) const;
    std::int64_t intValue(std::string_view key, std::int64_t fallback) const;
    double doubleValue(std::string_view key, double fallback) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::string stringValue(std::string_view key, std::string_view fallback) const;
    std::vector<std::string> stringList(std::string_view key) const;

    /// Stores `value` under `key` and writes the file. Throws SettingsError when
    /// the file can't be read or written; the store then keeps its previous
    /// value. A value equal to the stored one writes nothing and never throws.
    void set(std::string_view key, nlohmann::json value);
    /// Removes `key`; same rules as set() (removing a key that holds nothing never throws).
    void remove(std::string_view key);
    /// Stores every value of `changes` (a null value removes its key) with
    /// one write of the file: a batch of changes costs one write and sync,
    /// not one per key. Same rules as set(): all or nothing, and nothing is
    /// written when no value changes. The listeners of each changed key run
    /// once the file is written.
    void setValues(const std::vector<std::pair<std::string, nlohmann::json>>& changes);

    /// Calls `listener` after every change of `key` (set or remove).
    ListenerId addListener(std::string_view key, Listener listener);
    void removeListener(ListenerId id);

    const std::filesystem::path& file() const { return path; }

private:
    /// Writes `changes` (key → value, null removes) as one file.
    void commit(const std::vector<std::pair<std::string, nlohmann::json>>& changes);
    /// Reads the file into `values`; the reason when it can't be read.
    std::optional<std::string> loadLocked();

    const std::filesystem::path path;
    mutable std::mutex mutex;
    nlohmann::json values = nlohmann::json::object();             // guarded by mutex
    std::optional<std::string> unreadable;                         // guarded by mutex: why writes are refused
    std::map<ListenerId, std::pair<std::string, Listener>> listeners;  // guarded by mutex
    ListenerId nextListenerId = 1;                                 // guarded by mutex
};

} // namespace platform
