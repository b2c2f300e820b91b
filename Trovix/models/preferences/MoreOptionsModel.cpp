/*
 * Keeps three stored toggles, a data folder choice held as a bookmark file, and a reset that
 * clears the application's data. Toggle values go through StoredSettings, whose change signal is
 * passed on as this model's own, so views listen to one signal. Choosing a folder runs the
 * conflict test first and writes the bookmark after it, and failures come back as text for an
 * alert instead of exceptions. The reset moves the data root away before it touches the settings.
 */
#include "Trovix/models/preferences/MoreOptionsModel.hpp"

#include "Platform/AtomicFile.hpp"
#include "Platform/Trash.hpp"
#include "TrovixGlobal/DataDirectories.hpp"
#include "TrovixGlobal/SecurityBookmarks.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"
#include "UlaTools/FolderBookmark.hpp"

#include <iostream>

namespace trovix::models::preferences {

namespace fs = std::filesystem;

MoreOptionsModel::MoreOptionsModel(platform::SettingsStore& settings, QObject* parent)
    : QObject(parent), values(settings, {SettingsKeys::lowResImagesKey, SettingsKeys::ignoreSmallImagesKey,
                                         SettingsKeys::slowHardDrive}) {
    connect(&values, &StoredSettings::changed, this, &MoreOptionsModel::changed);
}

const std::array<MoreOptionsToggle, 3>& MoreOptionsModel::toggles() {
    // Built once at the first call; the returned reference stays valid while the program runs. The
    // second value of each setting is the fallback used while nothing is stored, so ignoring small
    // images starts on and the other two start off.
    static const std::array<MoreOptionsToggle, 3> rows{{
        {9202,
         "Low resolution images",
         "This will use less space on the hard drive but will also be less accurate.",
         {SettingsKeys::lowResImagesKey, false}},
        {9203,
         "Ignore small images",
         "Small images like icons will be ignored.",
         {SettingsKeys::ignoreSmallImagesKey, true}},
        {9204, "Slow Hard Drive [App Restart Required]", "Slow Hard Drive Info", {SettingsKeys::slowHardDrive, false}},
    }};
    return rows;
}

fs::path MoreOptionsModel::dataFolder() {
    return dataDirectoryUrl();
}

bool MoreOptionsModel::hasChosenDataFolder() {
    std::error_code error;
    // The error_code overload doesn't throw; a path that can't be examined counts as not chosen.
    return fs::exists(generalBookmarksDirectoryUrl(), error);
}

std::optional<fs::path> MoreOptionsModel::conflictingFolder(const fs::path& chosen,
                                                            const std::vector<fs::path>& bookmarked) {
    // Split into components so that /data/a doesn't match /data/ab, as a plain string prefix
    // would. With /data/a chosen, a bookmark of /data/a/b conflicts because its first three parts
    // are equal, while /data doesn't, having fewer parts.
    const std::vector<fs::path> chosenParts(chosen.begin(), chosen.end());
    for (const auto& folder : bookmarked) {
        const std::vector<fs::path> parts(folder.begin(), folder.end());
        if (parts.size() >= chosenParts.size() && std::equal(chosenParts.begin(), chosenParts.end(), parts.begin()))
            return folder;
    }
    return std::nullopt;
}

MoreOptionsModel::DataFolderChoice MoreOptionsModel::chooseDataFolder(const fs::path& chosen,
                                                                      const std::vector<fs::path>& bookmarked) {
    if (const auto conflict = conflictingFolder(chosen, bookmarked)) {
        QString text =
            QObject::tr("The folder\n__magic_placeholder__\nis not valid because a folder with the same root "
                        "path already exist.\nThe conflicting folder is\n__magic_placeholder2__");
        // The two placeholders are distinct texts (the second has a 2 before its closing
        // underscores), so this replacement leaves the second one in place.
        text.replace(QStringLiteral("__magic_placeholder__"), QString::fromStdString(chosen.string()));
        const QString other = conflict->empty() ? QStringLiteral("n/a") : QString::fromStdString(conflict->string());
        text.replace(QStringLiteral("__magic_placeholder2__"), other);
        return {DataFolderOutcome::conflict, text};
    }
    std::string error;
    const auto bookmark = ula::makeFolderBookmark(chosen, error);
    try {
        // Thrown inside the try so that a bookmark that can't be made and a file that can't be
        // written end in the same handler with the same outcome.
        if (!bookmark) throw std::runtime_error(error);
        platform::writeFileAtomically(generalBookmarksDirectoryUrl(), *bookmark);
    } catch (const std::exception& failure) {
        std::cout << "Error saving the data folder: " << failure.what() << std::endl;
        return {DataFolderOutcome::notSaved,
                QObject::tr("The data folder could not be changed: %1").arg(QString::fromStdString(failure.what()))};
    }
    Q_EMIT changed();
    return {DataFolderOutcome::saved, {}};
}

void MoreOptionsModel::resetDataFolder() {
    SecurityBookmarks().removeBookmarkFile(generalBookmarksDirectoryUrl());
    Q_EMIT changed();
}

std::optional<QString> MoreOptionsModel::resetAppData() {
    const fs::path root = dataRootDirectoryUrl();
    std::error_code missing;
    if (fs::exists(root, missing)) {
        try {
            platform::moveToTrash(root);
        } catch (const std::exception& failure) {
            std::cout << "Error moving the app data to the trash: " << failure.what() << std::endl;
            return QString::fromStdString(failure.what());
        }
    }
    auto& store = values.settings();
    for (const auto& key : store.keys()) {
        // Caught per key, so a setting that can't be removed is logged and the remaining ones are
        // still tried.
        try {
            store.remove(key);
        } catch (const platform::SettingsError& failure) {
            std::cout << "Error removing setting " << key << ": " << failure.what() << std::endl;
        }
    }
    return std::nullopt;
}

} // namespace trovix::models::preferences
