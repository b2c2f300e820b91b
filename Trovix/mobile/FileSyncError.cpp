/*
 * Builds the errors the sync client throws, each with a text that is finished when the object is
 * made. A case without payload takes its text from a fixed table, while the static factories
 * compose one from the payload. They then fill the field that belongs to their case and leave the
 * other payload fields at their defaults. what() reads the stored text, so changing a field
 * afterwards doesn't change the message.
 */
#include "Trovix/mobile/FileSyncError.hpp"

#include <cmath>
#include <cstdlib>

namespace trovix::mobile {
namespace {

std::string fileSyncDescription(FileSyncErrorCase errorCase) {
    switch (errorCase) {
    case FileSyncErrorCase::rateLimited:
        return "Rate limit exceeded";
    case FileSyncErrorCase::downloadFailed:
        return "File download failed";
    case FileSyncErrorCase::serverError:
        return "Server error";
    case FileSyncErrorCase::preconditionFailed:
        return "Structure hash mismatch";
    case FileSyncErrorCase::invalidResponse:
        return "Invalid server response";
    case FileSyncErrorCase::unauthorized:
        return "Authentication required";
    case FileSyncErrorCase::forbidden:
        return "Access denied";
    case FileSyncErrorCase::notFound:
        return "Resource not found";
    case FileSyncErrorCase::gone:
        return "Resource has been deleted";
    case FileSyncErrorCase::fileTooLarge:
        return "File exceeds 25 MB limit";
    case FileSyncErrorCase::validationError:
        return "Invalid request";
    }
    // Reached just for a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new case lacks its text.
    std::abort();
}

/// The first `count` characters of UTF-8 `text` (all of it when shorter).
std::string hashPrefixCharacters(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        // Takes one lead byte, then the continuation bytes (10xxxxxx) after it, so the cut never
        // splits a character: for "é" (C3 A9) and a count of 1, end becomes 2.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return text.substr(0, end);
}

} // namespace

FileSyncError::FileSyncError(FileSyncErrorCase errorCase, const std::string& description)
    : std::runtime_error(description), errorCase(errorCase) {}

FileSyncError::FileSyncError(FileSyncErrorCase errorCase) : FileSyncError(errorCase, fileSyncDescription(errorCase)) {}

FileSyncError FileSyncError::rateLimited(std::optional<double> retryAfter) {
    // The wait is bounded where it is read (0 to 3600 s); the text drops the fraction.
    std::string text = "Rate limit exceeded";
    // 12.9 gives "12s". NaN and infinity have no integer value to convert to, so they leave the
    // plain text; the field below still gets the value as passed.
    if (retryAfter && std::isfinite(*retryAfter))
        text += " (retry after " + std::to_string(static_cast<std::int64_t>(std::trunc(*retryAfter))) + "s)";
    FileSyncError error(FileSyncErrorCase::rateLimited, text);
    error.retryAfter = retryAfter;
    return error;
}

FileSyncError FileSyncError::downloadFailed(int statusCode) {
    FileSyncError error(FileSyncErrorCase::downloadFailed,
                        "File download failed (HTTP " + std::to_string(statusCode) + ")");
    error.statusCode = statusCode;
    return error;
}

FileSyncError FileSyncError::serverError(int statusCode) {
    FileSyncError error(FileSyncErrorCase::serverError, "Server error (" + std::to_string(statusCode) + ")");
    error.statusCode = statusCode;
    return error;
}

FileSyncError FileSyncError::preconditionFailed(std::string currentHash) {
    FileSyncError error(FileSyncErrorCase::preconditionFailed,
                        "Structure hash mismatch (server at " + hashPrefixCharacters(currentHash, 8) + ")");
    // Moved last, because the text above is made from the same string.
    error.currentHash = std::move(currentHash);
    return error;
}

} // namespace trovix::mobile
