/*
 * Chooses one sentence for a failed save, going from the most specific cause to the most general.
 * A changed file comes first, then system errors with words of their own, then what the file type
 * can't hold, and last the step that failed. logSaveFailure() is separate and records the error's
 * own text for the log.
 */
#include "Trovix/models/metadata/SaveFailureText.hpp"

#include "UlaTools/Log.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace trovix::models::metadata {

using trovix::metadata::ImageMetadataWriterError;
using Case = trovix::metadata::ImageMetadataWriterErrorCase;

namespace {

/// "HEIC" for IMG_0001.heic; none for a name without an extension.
std::string typeName(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    // The extension includes its dot, so "photo." yields just "." and counts as having none.
    if (extension.size() < 2) return {};
    extension.erase(0, 1);
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which
    // bytes beyond ASCII can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

/// What the type can't hold, for a type that takes some metadata but not the kind asked for.
std::string missingKindText(const trovix::metadata::MetadataWriteAccess& missing, const std::string& type) {
    // Only the first missing kind is named: when both EXIF and IPTC values are refused, the text
    // speaks of EXIF alone. The last line relies on the caller having checked that something is
    // missing.
    if (missing.exif) return type + " files can't hold camera, exposure, date or location values";
    if (missing.iptc) return type + " files can't hold a title, caption, keywords or other description";
    return type + " files can't hold a rating or label";
}

} // namespace

std::string saveFailureText(const ImageMetadataWriterError& error, const std::filesystem::path& file) {
    const std::string notChanged = ", so the photo was not changed.";
    if (error.changedMeanwhile) return "The photo changed while it was being saved; nothing was changed.";
    const auto code = error.systemError;
    // Comparing with std::errc matches by meaning across error categories. EDQUOT, an exceeded
    // disk quota, has no std::errc name, so its raw number is compared below.
    if (code == std::errc::read_only_file_system || code == std::errc::permission_denied ||
        code == std::errc::operation_not_permitted)
        return "The folder is read-only" + notChanged;
    if (code == std::errc::no_space_on_device || code.value() == EDQUOT) return "The disk is full; nothing was changed.";

    const std::string type = typeName(file);
    const trovix::metadata::MetadataWriteAccess none;
    // A type that takes no metadata at all gets the general sentence. One that takes EXIF but was
    // asked for a rating goes on to missingKindText().
    const bool typeRefuses = error.missingAccess != none;
    if (error.errorCase == Case::unsupportedFormat || (typeRefuses && error.typeAccess == none))
        return type.empty() ? "Metadata can't be saved into this type of file" + notChanged
                            : "Metadata can't be saved into " + type + " files" + notChanged;
    if (typeRefuses) return missingKindText(error.missingAccess, type) + notChanged;

    // A failure of the system that has no words of its own here: its own description.
    const std::string because = code ? " (" + code.message() + ")" : "";
    // Without a default the compiler can warn about an unhandled case. unsupportedFormat has
    // already returned above and is listed only for completeness.
    switch (error.errorCase) {
    case Case::cannotReadSource:
        return "The file can't be read as an image; it may be damaged or no longer there. Nothing was changed.";
    case Case::cannotCreateDestination:
        return "No copy of the photo could be made in its folder" + because + notChanged;
    case Case::cannotFinalize:
        // A read-back mismatch has its own sentence, without the system's description.
        if (error.readBackDiffers)
            return "The new values were not found in the file when it was read back" + notChanged;
        return "The metadata could not be written" + because + notChanged;
    case Case::cannotBackup: return "The backup of the photo could not be made" + because + notChanged;
    case Case::cannotReplace: return "The photo could not be replaced by its new version" + because + notChanged;
    case Case::unsupportedFormat: break;
    }
    return "The metadata could not be saved" + notChanged;
}

void logSaveFailure(const ImageMetadataWriterError& error, const std::filesystem::path& file) {
    // Logs the file name without its folder.
    ula::logMessage("[Metadata] save failed for " + file.filename().string() + ": " + error.what());
}

} // namespace trovix::models::metadata
