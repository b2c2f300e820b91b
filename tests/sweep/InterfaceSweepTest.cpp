// The sweep of the whole interface in Light, in Dark and after a live switch
// from Dark to Light: each round runs in a child process (InterfaceSweep.hpp);
// a round that dies is reported at the control it was activating and goes on
// from the next one. The test prints the windows, sheets and controls it
// visited and fails on every fault it finds.
#include "tests/sweep/InterfaceSweep.hpp"
#include "tests/sweep/SweepChecks.hpp"

#include "Platform/Shutdown.hpp"
#include "TestSupport/ChildProcess.hpp"
#include "TestSupport/TempHome.hpp"

#include <QColor>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace trovix::sweep {
namespace {

struct Finding {
    std::string window, kind, widget, detail;
};

struct RoundResult {
    std::vector<std::string> windows;  ///< the windows of the table that were opened
    std::vector<std::string> opened;   ///< what controls opened
    std::size_t controls = 0;          ///< controls activated
    std::vector<std::string> skipped;
    std::vector<Finding> faults;
};

std::vector<std::string> fields(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const auto bar = text.find(" | ", at);
        out.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) return out;
        at = bar + 3;
    }
}

RoundResult runLook(const std::string& look) {
    RoundResult result;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int window = 0, control = 0;
    for (int restarts = 0; restarts < 40; ++restarts) {
        const std::vector<std::string> arguments =
            look == "replaced window" ? std::vector<std::string>{self, "--sweep-case", "replaced-window"}
            : look == "keys"          ? std::vector<std::string>{self, "--sweep-keys", std::to_string(window)}
                                      : std::vector<std::string>{self, "--sweep-round", look, std::to_string(window),
                                                        std::to_string(control)};
        testsupport::ChildProcess child(arguments, {{"QT_QPA_PLATFORM", "offscreen"}});
        int lastWindow = window, lastControl = -1;
        std::string windowName, lastActivated;
        bool ended = false, quit = false;
        while (const auto line = child.readLine(std::chrono::seconds(180))) {
            if (line->starts_with("window ")) {
                const auto rest = line->substr(7);
                lastWindow = std::stoi(rest);
                windowName = rest.substr(rest.find(' ') + 1);
                lastControl = -1;
                result.windows.push_back(windowName);
            } else if (line->starts_with("at ")) {
                lastControl = std::stoi(line->substr(3));
            } else if (line->starts_with("control ")) {
                ++result.controls;
                lastActivated = line->substr(8);
            } else if (line->starts_with("opened ")) {
                result.opened.push_back(line->substr(7));
            } else if (line->starts_with("skip ")) {
                result.skipped.push_back(line->substr(5));
            } else if (line->starts_with("fault ")) {
                const auto f = fields(line->substr(6));
                if (f.size() >= 4) result.faults.push_back({f[0], f[1], f[2], f[3]});
            } else if (*line == "end") {
                ended = true;
            } else if (*line == "quit") {
                quit = true;
            }
        }
        const auto status = child.wait(std::chrono::seconds(60));
        if (ended && status == 0) return result;
        if (quit && status == 0) {
            // A control quit the application, as it should: the next round starts after it.
            window = lastWindow;
            control = lastControl + 1;
            continue;
        }
        // The round died: the control it was activating is the fault; go on after it.
        std::string reason = child.errorOutput();
        if (reason.size() > 600) reason = reason.substr(reason.size() - 600);
        const auto f = fields(lastActivated.empty() ? windowName + " | (opening)" : lastActivated);
        result.faults.push_back({f.empty() ? windowName : f[0], "abort", f.size() > 1 ? f[1] : "(opening)",
                                 "status " + std::to_string(status.value_or(-2)) + ": " + reason});
        if (look == "replaced window") return result; // a case of one window: not started again
        window = lastWindow;
        control = lastControl + 1;
        if (lastControl < 0 || look == "keys") {
            ++window; // it died opening the window
            control = 0;
        }
    }
    ADD_FAILURE() << "the round of " << look << " kept dying";
    return result;
}

void sweep(const std::string& look) {
    const RoundResult result = runLook(look);
    std::map<std::string, int> openedCount;
    for (const auto& o : result.opened) ++openedCount[o];
    std::cout << "[" << look << "] windows of the table visited (" << result.windows.size() << "):\n";
    for (const auto& w : result.windows) std::cout << "  " << w << "\n";
    std::cout << "[" << look << "] opened by controls (" << openedCount.size() << " kinds):\n";
    for (const auto& [what, count] : openedCount) std::cout << "  " << what << " ×" << count << "\n";
    std::cout << "[" << look << "] controls activated: " << result.controls << "\n";
    for (const auto& s : result.skipped) std::cout << "[" << look << "] skipped: " << s << "\n";
    std::set<std::string> windows(result.windows.begin(), result.windows.end());
    for (const auto& name : windowNames()) EXPECT_TRUE(windows.count(name)) << look << ": never opened " << name;
    for (const auto& f : result.faults)
        ADD_FAILURE() << look << ": " << f.window << " | " << f.kind << " | " << f.widget << " | " << f.detail;
}

// A window that something else replaced while the look switched, which
// the sweep once read through a pointer to the deleted window: it is
// opened again and walked.
TEST(InterfaceSweep, aWindowReplacedWhileTheLookSwitchesIsOpenedAgainAndWalked) {
    const RoundResult result = runLook("replaced window");
    EXPECT_EQ(result.windows, std::vector<std::string>{"sheet keyboardShortcuts"});
    EXPECT_GE(result.controls, 1u) << "its Close key was activated";
    for (const auto& f : result.faults)
        EXPECT_NE(f.kind, "abort") << f.window << " | " << f.widget << " | " << f.detail;
    for (const auto& f : result.faults) EXPECT_NE(f.kind, "not reached") << f.window;
}

TEST(InterfaceSweep, light) { sweep("light"); }
TEST(InterfaceSweep, dark) { sweep("dark"); }
TEST(InterfaceSweep, afterALiveSwitchFromDarkToLight) { sweep("switched"); }

/// A display of its own at `size` (Xvfb), its windows managed by openbox, for
/// as long as the object lives.
class SmallScreen {
public:
    explicit SmallScreen(const std::string& size)
        : server({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", size + "x24", "-nolisten", "tcp"}) {
        const auto number = server.readLine(std::chrono::seconds(30));
        if (!number) throw std::runtime_error("Xvfb did not start: " + server.errorOutput());
        display = ":" + *number;
        manager = std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
            std::map<std::string, std::optional<std::string>>{{"DISPLAY", display}});
    }
    std::string display;

private:
    testsupport::ChildProcess server;
    std::unique_ptr<testsupport::ChildProcess> manager;
};

struct ScreenResult {
    std::vector<std::string> frames; ///< "<window> | <frame> | <screen area>"
    std::vector<std::string> skipped;
    std::vector<Finding> faults;
    bool ended = false;
};

/// The small screens' round under a display of `size` at `scale`.
ScreenResult screenRound(const std::string& size, const std::string& scale) {
    ScreenResult result;
    const testsupport::TempHome home; // the window manager's
    const SmallScreen screen(size);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    testsupport::ChildProcess child({self, "--sweep-screen"}, {{"QT_QPA_PLATFORM", "xcb"},
                                                              {"DISPLAY", screen.display},
                                                              {"QT_SCALE_FACTOR", scale},
                                                              {"QT_SCREEN_SCALE_FACTORS", std::nullopt},
                                                              {"QT_ENABLE_HIGHDPI_SCALING", std::nullopt}});
    std::string window;
    while (const auto line = child.readLine(std::chrono::seconds(180))) {
        if (line->starts_with("window ")) window = line->substr(line->find(' ', 7) + 1);
        if (line->starts_with("frame ")) result.frames.push_back(line->substr(6));
        if (line->starts_with("skip ")) result.skipped.push_back(line->substr(5));
        if (line->starts_with("fault ")) {
            const auto f = fields(line->substr(6));
            if (f.size() >= 4) result.faults.push_back({f[0], f[1], f[2], f[3]});
        }
        if (*line == "end") result.ended = true;
    }
    const auto status = child.wait(std::chrono::seconds(60));
    if (!result.ended || status != 0) {
        std::string reason = child.errorOutput();
        if (reason.size() > 600) reason = reason.substr(reason.size() - 600);
        result.faults.push_back({window, "abort", "(screen round)", "status " + std::to_string(status.value_or(-2)) +
                                                                       ": " + reason});
    }
    return result;
}

// The window on small logical screens, under a real display with a window
// manager: 1366 × 768 at 125 % and 1920 × 1080 at 200 %. The main window
// opened larger than the screen there, title bar above its top edge, and at
// 200 % its minimum width kept the search field and the detail pane off it.
// The frames of the other windows are listed.
TEST(InterfaceSweep, smallScreens) {
    for (const auto& [size, scale] : {std::pair{"1366x768", "1.25"}, std::pair{"1920x1080", "2"}}) {
        const ScreenResult result = screenRound(size, scale);
        const std::string name = std::string(size) + " at " + scale;
        for (const auto& frame : result.frames) std::cout << "[" << name << "] frame " << frame << "\n";
        for (const auto& skip : result.skipped) std::cout << "[" << name << "] skipped: " << skip << "\n";
        EXPECT_GT(result.frames.size(), 10u) << name << ": the windows of the table were opened";
        for (const auto& f : result.faults)
            ADD_FAILURE() << name << ": " << f.window << " | " << f.kind << " | " << f.widget << " | " << f.detail;
    }
}

// Every window of the table by the keyboard: closed by its keys from the
// moment it opens, the focus back where it was, and walked by Tab.
TEST(InterfaceSweep, keys) { sweep("keys"); }

TEST(SweepChecks, textsThatReadAsKeysOrSpeakOfTheOtherPlatform) {
    struct Case {
        const char* text;
        bool key;
        bool platform;
    };
    const Case cases[] = {
        {"###appleMailSourceIdentifier###", true, false},
        {"aiFolderAlreadySelected", true, false},
        {"sheet.title", true, false},
        {"Attachments (%1)", true, false},
        {"%lld documents", true, false},
        {"__magic_placeholder__ files", true, false},
        {"Ticket #9330", false, false},
        {"Rechnung.pdf", false, false},
        {"iPhone", false, false},
        {"Save All…", false, false},
        {"100 %", false, false},
        {"Show in Finder", false, true},
        {"…run locally on your Mac", false, true},
        {"Source: MetricKit", false, true},
        {"Machine", false, false},
        {"Open in Apple Mail", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyLikeText(QString::fromUtf8(c.text)).has_value(), c.key) << c.text;
        EXPECT_EQ(platformWord(QString::fromUtf8(c.text)).has_value(), c.platform) << c.text;
    }
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor("#767676"), Qt::white), 4.54, 0.01);
}

} // namespace
} // namespace trovix::sweep

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--sweep-case" && std::string(argv[2]) == "replaced-window")
        return trovix::sweep::runReplacedWindowCase();
    if (argc == 3 && std::string(argv[1]) == "--sweep-keys") return trovix::sweep::runKeysRound(std::stoi(argv[2]));
    if (argc == 2 && std::string(argv[1]) == "--sweep-screen") return trovix::sweep::runScreenRound();
    if (argc == 5 && std::string(argv[1]) == "--sweep-round") {
        const std::string look = argv[2];
        const auto round = look == "dark" ? trovix::sweep::Look::dark
                           : look == "switched" ? trovix::sweep::Look::switched
                                                : trovix::sweep::Look::light;
        return trovix::sweep::runRound(round, std::stoi(argv[3]), std::stoi(argv[4]));
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    platform::stopProcessWorkers();
    return result;
}
