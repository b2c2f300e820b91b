#pragma once
// Stand-ins for the desktop's opener programs, put first on PATH for the
// life of the object: "xdg-open" records its arguments (one a line, one file
// per run, in run order) and exits with the chosen status; "xdg-mime"
// answers "query default <type>" with the chosen desktop entry, or nothing.
// Header only.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

class DesktopStandIns {
public:
    explicit DesktopStandIns(const std::filesystem::path& folder) : folder(folder) {
        std::filesystem::create_directories(folder);
        setOpenerExitStatus(0);
        setDefaultMailProgram("mail-program.desktop");
        const char* path = std::getenv("PATH");
        saved = path ? path : "";
        ::setenv("PATH", (folder.string() + ":" + saved).c_str(), 1);
    }
    ~DesktopStandIns() { ::setenv("PATH", saved.c_str(), 1); }
    DesktopStandIns(const DesktopStandIns&) = delete;
    DesktopStandIns& operator=(const DesktopStandIns&) = delete;

    void setOpenerExitStatus(int status) {
        write("xdg-open", "n=$(ls '" + folder.string() + "' | grep -c '^opened-')\nprintf '%s\\n' \"$@\" > '" +
                              folder.string() + "/opened-'$n\nexit " + std::to_string(status) + "\n");
    }
    /// An empty name: no program handles the type.
    void setDefaultMailProgram(const std::string& desktopEntry) {
        write("xdg-mime", desktopEntry.empty() ? "exit 0\n" : "echo '" + desktopEntry + "'\n");
    }

    /// The arguments of every run of xdg-open, in run order.
    std::vector<std::vector<std::string>> openerRuns() const {
        std::vector<std::vector<std::string>> runs;
        for (int n = 0; std::filesystem::exists(folder / ("opened-" + std::to_string(n))); ++n) {
            std::ifstream in(folder / ("opened-" + std::to_string(n)));
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            runs.push_back(lines);
        }
        return runs;
    }

private:
    void write(const std::string& name, const std::string& body) {
        const auto script = folder / name;
        std::ofstream(script) << "#!/bin/sh\n" << body;
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    std::filesystem::path folder;
    std::string saved;
};

} // namespace testsupport
