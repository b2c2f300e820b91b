/*
 * Judges a chosen folder on its resolved path, so a link or ".." can't make another place look
 * like a Mail folder.
 */
#include "Trovix/mail/MailRootChoice.hpp"

#include "Platform/PathContainment.hpp"

#include <iterator>

namespace fs = std::filesystem;

namespace trovix::mail {

namespace {

/// True when the components of `folder` hold "Library" directly followed by "Mail".
bool liesInALibraryMailFolder(const fs::path& folder) {
    for (auto part = folder.begin(); part != folder.end(); ++part) {
        const auto next = std::next(part);
        // Whole components are compared, case included: "/mnt/Library/Mail/V10" matches,
        // "/mnt/Library/Mailbox" doesn't. The end check must come before `*next`.
        if (*part == "Library" && next != folder.end() && *next == "Mail") return true;
    }
    return false;
}

} // namespace

fs::path MailRootChoice::envelopeIndexOf(const fs::path& mailRoot) {
    return mailRoot / "V10" / "MailData" / "Envelope Index";
}

MailRootChoice MailRootChoice::of(const fs::path& chosen) {
    MailRootChoice choice;
    const auto resolved = platform::resolvedPath(chosen);
    std::error_code error;
    // Leaves the defaults, notAFolder and an empty path, also when the path resolves to a plain
    // file.
    if (!resolved || !fs::is_directory(*resolved, error)) return choice;
    choice.folder = *resolved;
    const auto envelope = envelopeIndexOf(*resolved);
    // is_regular_file follows links, so isWithin is needed to refuse an index that leads outside
    // the folder.
    const bool holdsEnvelopeIndex = fs::is_regular_file(envelope, error) && platform::isWithin(envelope, *resolved);
    choice.verdict = holdsEnvelopeIndex || liesInALibraryMailFolder(*resolved) ? Verdict::accepted
                                                                               : Verdict::notAMailFolder;
    return choice;
}

} // namespace trovix::mail
