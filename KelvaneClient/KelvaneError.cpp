/*
 * Composes the text of a conversion error once, when the error is made. describe() picks the
 * sentence for the case and fills in only the values that case uses, the constructor hands it to
 * std::runtime_error, and errorDescription() reads it back through what().
 */
#include "KelvaneClient/KelvaneError.hpp"

#include <cstdlib>

namespace kelvane {
namespace {

std::string describe(KelvaneErrorCase c, int status, const std::string& text, int retryAfter) {
    switch (c) {
    case KelvaneErrorCase::uploadFailed: return "Upload failed (" + std::to_string(status) + "): " + text;
    case KelvaneErrorCase::jobFailed: return "Conversion failed: " + text;
    case KelvaneErrorCase::downloadFailed: return "Download failed (" + std::to_string(status) + ")";
    case KelvaneErrorCase::serviceBusy: return "Service busy, retry after " + std::to_string(retryAfter) + "s";
    case KelvaneErrorCase::serverError: return "Server error (" + std::to_string(status) + ")";
    case KelvaneErrorCase::networkError: return "Network error: " + text;
    case KelvaneErrorCase::invalidURL: return "Invalid server URL";
    case KelvaneErrorCase::jobNotFound: return "Job not found";
    case KelvaneErrorCase::fileTooLarge: return "File too large";
    case KelvaneErrorCase::unsupportedFormat: return "Unsupported format";
    case KelvaneErrorCase::unauthorized: return "Invalid API key";
    case KelvaneErrorCase::rateLimited: return "Rate limit exceeded";
    case KelvaneErrorCase::notPermitted: return "Not permitted: no consent to transfer files to the server";
    }
    // Reached only by a value outside the enum; with no default above, compilers can warn when a
    // new case lacks its text.
    std::abort();
}

} // namespace

// The base is initialised before the members, so describe() reads message before it is moved into
// text.
KelvaneError::KelvaneError(KelvaneErrorCase errorCase, int statusCode, std::string message, int retryAfter)
    : std::runtime_error(describe(errorCase, statusCode, message, retryAfter)), kind(errorCase), status(statusCode),
      text(std::move(message)), retryAfterSeconds(retryAfter) {}

std::string KelvaneError::errorDescription() const { return what(); }

} // namespace kelvane
