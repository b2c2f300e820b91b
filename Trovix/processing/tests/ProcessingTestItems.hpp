#pragma once
// Document records and set-ups shared by the processor tests.

#include "Platform/DirectoryHandles.hpp"
#include "TrovixGlobal/PimItem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>

namespace trovix::processing::testing {

/// `file` open for reading, as the dispatcher hands a document's file to a
/// processor; invalid when it can't be opened.
inline platform::UniqueFd opened(const std::filesystem::path& file) {
    return platform::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

inline PimItem documentItem(const std::filesystem::path& file, const std::filesystem::path& root,
                            PimItemProcessingStates state = PimItemProcessingStates::readyForProcessing) {
    const WallTime when(std::chrono::seconds(1'700'000'000));
    return PimItem(stableUuid(file.string()), file.string(), file.filename().string(), combinedHash(file, when), 0, -1,
                   when, when, when, PimItemTypes::folder, SearchResultTypes::normal, state, root, "INBOX",
                   std::nullopt);
}

// Sets TESSDATA_PREFIX to an empty folder (no language data: recognition
// can't run) while it lives.
class RecognitionUnavailable {
public:
    explicit RecognitionUnavailable(const std::filesystem::path& emptyFolder) {
        std::filesystem::create_directories(emptyFolder);
        if (const char* previous = std::getenv("TESSDATA_PREFIX")) saved = previous;
        ::setenv("TESSDATA_PREFIX", emptyFolder.c_str(), 1);
        ::testing::internal::CaptureStdout();
    }
    ~RecognitionUnavailable() {
        ::testing::internal::GetCapturedStdout();
        if (saved)
            ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
        else
            ::unsetenv("TESSDATA_PREFIX");
    }

private:
    std::optional<std::string> saved;
};

} // namespace trovix::processing::testing
