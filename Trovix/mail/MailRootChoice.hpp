#pragma once
// MailRootChoice — which folder may become the Mail root, the one rule of the
// onboarding sheet and of the API's mail setup (and so of the assistant's
// tool), and of the mail diagnostics before they look at Mail's files.
//
// A folder is taken when it is a directory once symbolic links and ".." are
// resolved, and either holds "V10/MailData/Envelope Index" (a regular file
// that itself resolves inside it), or is a folder named "Mail" inside one
// named "Library" (a mounted Mac home) or a folder inside that one. Anything
// else — "/", the home folder, a folder of documents — is refused, so that
// Mail's diagnostics never list what isn't mail.
//
// Reads the file system (a few stat calls); any thread; no state.

#include <filesystem>

namespace trovix::mail {

struct MailRootChoice {
    enum class Verdict {
        accepted,
        notAFolder,     ///< missing, not a directory, or not resolvable (a NUL, a dangling link)
        notAMailFolder, ///< a directory, but no Mail folder by the rule above
    };
    Verdict verdict = Verdict::notAFolder;
    /// The folder with links and ".." resolved (what the Mail root becomes);
    /// empty when it could not be resolved.
    std::filesystem::path folder;

    bool accepted() const { return verdict == Verdict::accepted; }

    /// The verdict on `chosen` (absolute, "~" already expanded).
    static MailRootChoice of(const std::filesystem::path& chosen);
    /// "V10/MailData/Envelope Index" below `mailRoot`.
    static std::filesystem::path envelopeIndexOf(const std::filesystem::path& mailRoot);
};

} // namespace trovix::mail
