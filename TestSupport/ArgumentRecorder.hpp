#pragma once
// A stand-in program for tests that start programs: a shell script that
// writes the arguments it was started with, one a line, to a file beside it.
// Its name holds a space, so a caller that splits words would miss it.
// Header only.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ArgumentRecorder {
public:
    explicit ArgumentRecorder(const std::filesystem::path& folder)
        : script(folder / "record args"), record(folder / "recorded-args.txt") {
        std::filesystem::create_directories(folder);
        // Written to a side file first and renamed, so a reader never sees half of it.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\nmv '"
                              << record.string() << ".part' '" << record.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    const std::filesystem::path& program() const { return script; }

    /// The arguments of its run, once it has run; nothing after 30 s.
    std::optional<std::vector<std::string>> waitForArguments() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(record)) {
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream in(record);
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }

private:
    std::filesystem::path script, record;
};

} // namespace testsupport
