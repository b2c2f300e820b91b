#pragma once
// Errors of the conversion-service client. Each case carries the values its
// description needs; errorDescription() gives the user-facing text.

#include <stdexcept>
#include <string>

namespace kelvane {

enum class KelvaneErrorCase {
    uploadFailed,      ///< statusCode, message
    jobFailed,         ///< message (raised by callers, not by the client)
    downloadFailed,    ///< statusCode
    serviceBusy,       ///< retryAfter seconds
    serverError,       ///< statusCode
    networkError,      ///< message: the underlying transport or file error
    invalidURL,        ///< also: a service URL that is neither https nor loopback
    jobNotFound,
    fileTooLarge,
    unsupportedFormat,
    unauthorized,
    rateLimited,
    notPermitted,      ///< the request gate said no: no consent to send files
};

class KelvaneError : public std::runtime_error {
public:
    KelvaneError(KelvaneErrorCase errorCase, int statusCode = 0, std::string message = {}, int retryAfter = 0);

    static KelvaneError uploadFailed(int statusCode, std::string message) {
        return {KelvaneErrorCase::uploadFailed, statusCode, std::move(message)};
    }
    static KelvaneError jobFailed(std::string message) { return {KelvaneErrorCase::jobFailed, 0, std::move(message)}; }
    static KelvaneError downloadFailed(int statusCode) { return {KelvaneErrorCase::downloadFailed, statusCode}; }
    static KelvaneError serviceBusy(int retryAfter) { return {KelvaneErrorCase::serviceBusy, 0, {}, retryAfter}; }
    static KelvaneError serverError(int statusCode) { return {KelvaneErrorCase::serverError, statusCode}; }
    static KelvaneError networkError(std::string underlying) {
        return {KelvaneErrorCase::networkError, 0, std::move(underlying)};
    }

    KelvaneErrorCase errorCase() const { return kind; }
    int statusCode() const { return status; }
    const std::string& message() const { return text; }
    int retryAfter() const { return retryAfterSeconds; }
    /// The user-facing description, e.g. "Upload failed (400): bad file".
    std::string errorDescription() const;

private:
    KelvaneErrorCase kind;
    int status;
    std::string text;
    int retryAfterSeconds;
};

} // namespace kelvane
