// The conversion jobs of Office attachments:
//   cloud-jobs         the jobs (status: one of the seven names, exact; limit
//                      1…500, 100), most recently updated first, with the
//                      counts over all jobs and the cloud readiness
//   cloud-jobs/retry   failed jobs back to pending, then a worker pass started
//   cloud-jobs/cancel  pending jobs set aside as notSupported ("user cancelled")
//   cloud-jobs/tick    a worker pass started; affected is always 1
// Passes run on the cloud worker and are not waited for; they do nothing
// while remote conversion is not allowed. No error answers.
#include "Trovix/api/mail/MailHandler.hpp"

#include "Trovix/api/mail/MailApiParameters.hpp"
#include "Trovix/api/mail/MailIndexRecords.hpp"
#include "Trovix/mail/attachments/MailCloudJobsSqlite.hpp"
#include "TrovixGlobal/OfficeConversionConsent.hpp"

namespace trovix::api {

ApiResponse MailHandler::cloudJobs(const ApiRequest& request) const {
    const auto status = mail::mailCloudJobStatus(request.query("status").value_or(""));
    const auto limit = limitParameter(request, "limit", 100, 1, 500);
    mail::MailCloudJobsSqlite jobs;
    MailCloudJobsResponse response;
    for (auto& job : jobs.allJobs(status)) {
        if (static_cast<std::int64_t>(response.items.size()) == limit) break;
        response.items.push_back({job.jobLocalId, std::move(job.externalId), std::move(job.attachmentName),
                                  job.attachmentSize, std::move(job.status), job.attemptCount,
                                  std::move(job.kelvaneJobId), job.createdAt, job.updatedAt,
                                  std::move(job.errorReason)});
    }
    const auto counts = jobs.statusCounts();
    response.counts = {counts.pending, counts.uploading, counts.polling,     counts.downloaded,
                       counts.merged,  counts.failed,    counts.notSupported};
    response.cloudReady = OfficeConversionConsent::isCloudConversionAllowed(*context.settings);
    return ApiResponse::json(200, response.toJson());
}

ApiResponse MailHandler::retryCloudJobs(const ApiRequest&) const {
    const auto affected = mail::MailCloudJobsSqlite().resetFailed();
    context.host->startCloudPass();
    return ApiResponse::json(200, MailCloudActionResponse{"retry", affected}.toJson());
}

ApiResponse MailHandler::cancelCloudJobs(const ApiRequest&) const {
    return ApiResponse::json(200, MailCloudActionResponse{"cancel", mail::MailCloudJobsSqlite().cancelPending()}.toJson());
}

ApiResponse MailHandler::tickCloudWorker(const ApiRequest&) const {
    context.host->startCloudPass();
    return ApiResponse::json(200, MailCloudActionResponse{"tick", 1}.toJson());
}

} // namespace trovix::api
