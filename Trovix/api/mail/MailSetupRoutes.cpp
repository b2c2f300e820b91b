// Setting up and steering mail indexing:
//   setup        the Mail folder (mail_root, "~" expanded; default
//                ~/Library/Mail), its folder record, the OCR size limit
//                (25, 50, 100 or 200; others ignored), the mailbox filter,
//                an optional clearing of the index, the source on or off;
//                a folder that is no Mail folder (mail::MailRootChoice) is
//                refused with 400 before anything is stored, and the Mail
//                root that is taken is the folder with its links resolved
//   disable      the source off and the Mail folder released (its record stays)
//   clear-index  the index emptied, the cursor back to 0, a forced run asked
//                for, the cloud jobs and their staged copies removed
//   reindex      a forced run asked for; with restart=true the indexer is
//                stopped before it is started
//   schema       the Envelope Index's tables and one sample message
// A clearing that fails changes nothing and says so: the answer keeps its
// shape and status 200 with `cleared` (`cleared_index`) false, the index,
// the cursor, the forced-run flag and the cloud jobs stay as they were.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Platform/Paths.hpp"
#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/mail/MailIndexRecords.hpp"
#include "Trovix/api/server/JsonBodyReader.hpp"
#include "Trovix/mail/EnvelopeIndexReader.hpp"
#include "Trovix/mail/MailFtsSqlite.hpp"
#include "Trovix/mail/MailRootBookmark.hpp"
#include "Trovix/mail/MailRootChoice.hpp"
#include "Trovix/mail/attachments/MailAttachmentCloudBridge.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "Trovix/mail/attachments/MailIndexSettings.hpp"
#include "Trovix/mail/indexer/AppleMailIndexer.hpp"

#include <unistd.h>

#include <array>

namespace trovix::api {

namespace fs = std::filesystem;

namespace {

/// The size limits the mail settings offer, in MB.
constexpr std::array<std::int64_t, 4> ocrLimits{25, 50, 100, 200};

/// The 400 of a folder that can't become the Mail root; names the Mail root that stays.
ApiResponse mailRootRefusal(const fs::path& chosen, const mail::MailRootChoice& choice) {
    const std::string stays = " The Mail folder stays " + mail::MailRootBookmark::shared().mailRoot().string() + ".";
    if (choice.verdict == mail::MailRootChoice::Verdict::notAFolder)
        return ApiResponse::error(400, "bad_request",
                                  "mail_root " + chosen.string() + " is not an existing folder." + stays);
    return ApiResponse::error(400, "bad_request",
                              "mail_root " + chosen.string() +
                                  " is not a Mail folder: pass the Mail folder copied or mounted from a Mac, the "
                                  "one that holds V10/MailData/Envelope Index." + stays);
}

ApiResponse settingsNotStored(const platform::SettingsError& error) {
    return ApiResponse::error(500, "internal_error", std::string("Settings not stored: ") + error.what());
}

/// `path` with a leading "~" (alone or before "/") standing for the home folder.
fs::path expandingTilde(const std::string& path) {
    if (path == "~") return platform::paths::home();
    if (path.starts_with("~/")) return platform::paths::home() / path.substr(2);
    return path;
}

/// Empties the index and sets the cursor back; false (nothing changed) when
/// the index could not be emptied.
bool clearMailIndex(platform::SettingsStore& settings) {
    if (!mail::MailFtsSqlite().clearAll()) return false;
    settings.set(mail::AppleMailIndexer::cursorKey, 0);
    return true;
}

/// Deletes every cloud job and every staged copy.
void clearCloudJobs() {
    mail::MailCloudJobsSqlite jobs;
    for (const auto& job : jobs.allJobs()) jobs.remove(job.jobLocalId);
    const auto staging = mail::MailAttachmentCloudBridge::stagingDirectory();
    if (!staging) return;
    std::error_code error;
    for (fs::directory_iterator it(*staging, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored; // a copy that stays is removed by the worker's next start
        fs::remove_all(it->path(), ignored);
    }
}

} // namespace

ApiResponse MailHandler::setup(const ApiRequest& request) const {
    MailSetupRequest body;
    if (request.body && !request.body->empty()) {
        try {
            body = MailSetupRequest::decode(JsonBodyReader::parse(request.body));
        } catch (const std::exception& error) {
            return ApiResponse::invalidBody(error);
        }
    }
    auto& settings = *context.settings;
    MailSetupResponse response;
    const auto chosen = body.mailRoot && !body.mailRoot->empty() ? expandingTilde(*body.mailRoot)
                                                                 : platform::paths::home() / "Library" / "Mail";
    const auto choice = mail::MailRootChoice::of(chosen);
    if (!choice.accepted()) return mailRootRefusal(chosen, choice);
    const auto& root = choice.folder;
    response.mailRoot = root.string();
    const auto envelope = envelopeIndexPath(root);
    std::error_code error;
    response.envelopeIndexExists = fs::exists(envelope, error);
    response.envelopeIndexReadable = response.envelopeIndexExists && ::access(envelope.c_str(), R_OK) == 0;
    response.bookmarkActivated = mail::MailRootBookmark::shared().saveAndActivate(root);
    try {
        if (body.ocrLimitMb && std::find(ocrLimits.begin(), ocrLimits.end(), *body.ocrLimitMb) != ocrLimits.end())
            settings.set(mail::MailIndexSettings::sizeLimitKey, *body.ocrLimitMb);
        if (body.accountRowids) {
            auto rowids = nlohmann::json::array();
            for (const auto rowid : *body.accountRowids) rowids.push_back(std::to_string(rowid));
            settings.set(mail::AppleMailIndexer::selectionKey, std::move(rowids));
        }
        if (body.clearIndex.value_or(false) && clearMailIndex(settings)) {
            response.clearedIndex = true;
            context.host->indexer().refreshCounts();
        }
        response.enabled = body.enable.value_or(true);
        context.host->setAppleMailSourceEnabled(response.enabled);
    } catch (const platform::SettingsError& error) {
        return settingsNotStored(error);
    }
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::disable(const ApiRequest&) const {
    try {
        context.host->setAppleMailSourceEnabled(false);
    } catch (const platform::SettingsError& error) {
        return settingsNotStored(error);
    }
    mail::MailRootBookmark::shared().deactivate();
    return ApiResponse::json(200, MailDisableResponse{}.toJson());
}

ApiResponse MailHandler::clearIndex(const ApiRequest&) const {
    auto& indexer = context.host->indexer();
    MailClearResponse response;
    try {
        response.cleared = clearMailIndex(*context.settings);
        if (response.cleared) context.settings->set(mail::AppleMailIndexer::forceRunOnceKey, true);
    } catch (const platform::SettingsError& error) {
        return settingsNotStored(error);
    }
    if (response.cleared)
        clearCloudJobs();
    else
        response.indexedCount = mail::MailFtsSqlite().rowCount();
    indexer.refreshCounts();
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::reindex(const ApiRequest& request) const {
    MailReindexResponse response;
    response.restart = flagParameter(request, "restart");
    try {
        context.settings->set(mail::AppleMailIndexer::forceRunOnceKey, true);
    } catch (const platform::SettingsError& error) {
        return settingsNotStored(error);
    }
    auto& indexer = context.host->indexer();
    if (response.restart) indexer.stop();
    indexer.start();
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::schema(const ApiRequest&) const {
    MailSchemaResponse response;
    try {
        mail::EnvelopeIndexReader reader(envelopeIndexPath(mailRoot()));
        response.tables = reader.schema();
        response.sampleRow = reader.sampleMessage();
    } catch (const std::exception& error) {
        return ApiResponse::error(500, "internal_error", std::string("Envelope index error: ") + error.what());
    }
    return ApiResponse::json(200, response.toJson());
}

} // namespace trovix::api
