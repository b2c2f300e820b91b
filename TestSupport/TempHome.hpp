#pragma once
// A fresh HOME and XDG_* for one test: every folder the program would touch
// lies in a temporary directory that is removed afterwards, and the previous
// environment comes back. Tests run one at a time per process, so changing the
// environment here is safe.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return base; }
    std::filesystem::path home() const { return base / "home"; }
    /// A scratch folder for the test's own files (documents to index and so on).
    std::filesystem::path scratch() const { return base / "scratch"; }

private:
    std::filesystem::path base;
    std::map<std::string, std::optional<std::string>> saved;
};

} // namespace testsupport
