/*
 * Tests the path from desktop records to a started program: which applications are listed for a
 * type, how a file gets its type, where the records are looked for, and what arguments an Exec
 * line produces. The fixture writes small records into a scratch folder and passes them in
 * explicitly, so the listing tests don't depend on the applications installed on the machine. The
 * tests of the cached lookup and of the XDG variables go through the environment instead.
 */
#include "UlaViewModels/OpenWithApplications.hpp"

#include "TestSupport/ArgumentRecorder.hpp"
#include "TestSupport/QtApplication.hpp"
#include "TestSupport/TempHome.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // test reads it.
    std::ofstream(file) << text;
}

// `extra` lands in the same group, as no other header comes before it; this is how a test adds
// Hidden or TryExec.
std::string entry(const std::string& name, const std::string& mimeTypes, const std::string& extra = {}) {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + name + " %f\nMimeType=" + mimeTypes +
           "\n" + extra;
}

std::vector<std::string> ids(const std::vector<ula::viewmodels::DesktopApplication>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.desktopId);
    return out;
}

// The desktop's records in a fresh folder: a user level and a system level
// of applications and mimeapps.list files, for a desktop named "test".
class OpenWithApplicationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::qtApplication();
        const fs::path user = home.scratch() / "local-share/applications";
        const fs::path system = home.scratch() / "usr-share/applications";
        // The user's folder comes first, which is what lets its viewer.desktop win over the
        // system's entry with the same id.
        records.applicationFolders = {user, system};
        // The second list is not written by this fixture, so the lookup also has to cope with a
        // list that is absent.
        records.mimeAppsLists = {home.scratch() / "config/test-mimeapps.list", home.scratch() / "config/mimeapps.list",
                                 home.scratch() / "etc-xdg/mimeapps.list"};
        writeFile(user / "viewer.desktop", entry("Viewer", "application/pdf;"));
        writeFile(system / "viewer.desktop", entry("Old Viewer", "application/pdf;")); // shadowed by the user's
        // Its id is sub-nested.desktop, the name the default list below uses.
        writeFile(system / "sub/nested.desktop", entry("Nested", "application/pdf;"));
        writeFile(system / "editor.desktop", entry("Editor", "text/plain;"));
        writeFile(system / "photos.desktop", entry("Photos", "image/png;"));
        writeFile(system / "removed.desktop", entry("Removed", "application/pdf;"));
        writeFile(system / "hidden.desktop", entry("Hidden", "application/pdf;", "Hidden=true\n"));
        writeFile(system / "missing.desktop", entry("Missing", "application/pdf;", "TryExec=/nonexistent/prog\n"));
        writeFile(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=x\nMimeType=application/pdf;\n");
        // Each association tests one rule: editor.desktop doesn't declare PDF and gets in only by
        // being added, gone.desktop has no entry behind it, and removed.desktop does declare PDF,
        // so only the removal keeps it out.
        writeFile(home.scratch() / "etc-xdg/mimeapps.list",
                  "[Default Applications]\napplication/pdf=sub-nested.desktop\n"
                  "[Added Associations]\napplication/pdf=editor.desktop;gone.desktop;\n"
                  "[Removed Associations]\napplication/pdf=removed.desktop\n");
        // photos.desktop declares only image/png; it leads the PDF list because this mimeapps.list
        // has the highest precedence.
        writeFile(home.scratch() / "config/test-mimeapps.list", "[Default Applications]\napplication/pdf=photos.desktop\n");
    }

    testsupport::TempHome home;
    ula::viewmodels::DesktopRecords records;
};

TEST_F(OpenWithApplicationsTest, ListsDefaultsAddedAndDeclaredApplicationsInOrder) {
    struct Case {
        const char* type;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // desktop-specific default, default, added association, then declared
        // entries by folder; removed, hidden, missing and non-applications left out
        {"application/pdf", {"photos.desktop", "sub-nested.desktop", "editor.desktop", "viewer.desktop"}},
        {"text/x-csrc", {"editor.desktop"}}, // through its parent type text/plain
        {"image/png", {"photos.desktop"}},
        {"application/x-unknown-to-all", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(ula::viewmodels::applicationsForMimeType(c.type, records)), c.expected) << c.type;

    const auto pdf = ula::viewmodels::applicationsForMimeType("application/pdf", records);
    // The declared entries come last, so back() is viewer.desktop, the id that exists at both
    // levels.
    EXPECT_EQ(pdf.back().name, "Viewer"); // the user's entry shadows the system's
    EXPECT_EQ(pdf.back().file, home.scratch() / "local-share/applications/viewer.desktop");
}

TEST_F(OpenWithApplicationsTest, MimeTypeComesFromTheNameThenTheContent) {
    // The name has no suffix, so the type can only come from the leading "%PDF-" in the content.
    writeFile(home.scratch() / "scan", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    writeFile(home.scratch() / "notes.TXT", "hello");
    EXPECT_EQ(ula::viewmodels::mimeTypeOfFile(home.scratch() / "scan"), "application/pdf");
    EXPECT_EQ(ula::viewmodels::mimeTypeOfFile(home.scratch() / "notes.TXT"), "text/plain");
}

TEST_F(OpenWithApplicationsTest, FilesOfOneTypeShareOneLookupForTheRun) {
    // The lookup of a file reads the records where the environment says; the
    // user's level lies in the fresh home.
    writeFile(home.scratch() / "a.PDF", "%PDF-1.4\n");
    writeFile(home.scratch() / "b.pdf", "%PDF-1.4\n");
    // This lookup has to come before late.desktop is written; otherwise the entry would be in both
    // results and the comparison would prove nothing. The contents of the list are not checked,
    // since they depend on the machine's own records and on earlier lookups in the same process.
    const auto first = ids(ula::viewmodels::applicationsForFile(home.scratch() / "a.PDF"));
    writeFile(home.home() / ".local/share/applications/late.desktop", entry("Late", "application/pdf;"));
    EXPECT_EQ(ids(ula::viewmodels::applicationsForFile(home.scratch() / "b.pdf")), first);
    // The direct lookup reads the records again. Finding late.desktop here shows that the entry is
    // valid, so its absence above is due to the kept result.
    const auto fresh = ids(ula::viewmodels::applicationsForMimeType("application/pdf"));
    EXPECT_NE(std::find(fresh.begin(), fresh.end(), "late.desktop"), fresh.end());
}

TEST(DesktopRecordsTest, FollowTheXdgVariables) {
    testsupport::TempHome home;
    // An empty optional marks a variable that was not set, so that it is unset again afterwards
    // rather than left as an empty text.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (auto [name, value] : {std::pair<const char*, const char*>{"XDG_DATA_DIRS", "/d1:relative:/d2"},
                               {"XDG_CONFIG_DIRS", "/c1"},
                               {"XDG_CURRENT_DESKTOP", "KDE:GNOME"}}) {
        const char* old = std::getenv(name);
        // The old value is copied, because setenv may invalidate the pointer getenv returned.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value, 1);
    }
    const auto records = ula::viewmodels::DesktopRecords::fromEnvironment();
    // Restored before the checks, so that later tests in this process see the original
    // environment.
    for (const auto& [name, value] : saved) value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);

    const fs::path config = home.home() / ".config", data = home.home() / ".local/share/applications";
    // Five folders with three names each give 15 lists: the configuration folders come before the
    // data folders, and in each folder the desktop names, in lower case and in the order of the
    // variable, come before the plain name. The relative entry of XDG_DATA_DIRS is left out.
    const std::vector<fs::path> lists = {
        config / "kde-mimeapps.list", config / "gnome-mimeapps.list", config / "mimeapps.list",
        "/c1/kde-mimeapps.list", "/c1/gnome-mimeapps.list", "/c1/mimeapps.list",
        data / "kde-mimeapps.list", data / "gnome-mimeapps.list", data / "mimeapps.list",
        "/d1/applications/kde-mimeapps.list", "/d1/applications/gnome-mimeapps.list", "/d1/applications/mimeapps.list",
        "/d2/applications/kde-mimeapps.list", "/d2/applications/gnome-mimeapps.list", "/d2/applications/mimeapps.list",
    };
    EXPECT_EQ(records.mimeAppsLists, lists);
    EXPECT_EQ(records.applicationFolders, (std::vector<fs::path>{data, "/d1/applications", "/d2/applications"}));
}

TEST(OpenWithLaunchArgumentsTest, ExecLinesBecomeArgumentVectors) {
    // The name holds a blank, a semicolon and a command substitution, so any pass through a shell
    // or a second split would change the arguments.
    const fs::path file = "/data/a b;$(rm x).pdf";
    // In the URL only the blanks are encoded; the other characters of this name stay as they are.
    const std::string url = "file:///data/a%20b;$(rm%20x).pdf";
    ula::viewmodels::DesktopApplication app{"viewer.desktop", "/apps/viewer.desktop", "Viewer", "viewer-icon", "", ""};
    struct Case {
        const char* exec;
        std::optional<std::vector<std::string>> expected;
    };
    // A field code may stand inside a longer argument (--open=%f), %i grows into two arguments,
    // and a dropped code such as %d leaves no empty argument behind. Single quotes are ordinary
    // characters here, so '' arrives as a two-character argument. Codes that don't name the file,
    // as in the %c %i %k line, still leave the path to be added at the end.
    const Case cases[] = {
        {"viewer %f", {{"viewer", file}}},
        {"viewer %F", {{"viewer", file}}},
        {"viewer %U", {{"viewer", url}}},
        {"\"/opt/My App/run\" --open=%f", {{"/opt/My App/run", "--open=" + file.string()}}},
        {"viewer --name %c %i %k", {{"viewer", "--name", "Viewer", "--icon", "viewer-icon", "/apps/viewer.desktop", file}}},
        {"viewer", {{"viewer", file}}},              // no file code: the file comes last
        {"viewer 100%% %d %f", {{"viewer", "100%", file}}}, // deprecated codes are dropped
        {"prog \"a \\\"b\\\" \\$HOME\" ''", {{"prog", "a \"b\" $HOME", "''", file}}},
        {"  viewer   %u  ", {{"viewer", url}}},
        {"viewer %x", std::nullopt},
        {"\"viewer %f", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        app.exec = c.exec;
        const auto args = ula::viewmodels::launchArguments(app, file);
        // Presence is compared first, so the vectors are only read when both exist.
        EXPECT_EQ(args.has_value(), c.expected.has_value()) << c.exec;
        if (args && c.expected) {
            EXPECT_EQ(*args, *c.expected) << c.exec;
        }
    }
}

TEST_F(OpenWithApplicationsTest, StartsTheApplicationWithoutAShell) {
    const testsupport::ArgumentRecorder recorder(home.scratch() / "bin");
    const fs::path target = home.scratch() / "it's $(touch pwned) a.pdf";
    writeFile(target, "%PDF-1.4\n");
    // The program path is quoted in the Exec line in case the scratch folder has a blank in its
    // path. The working directory is the scratch folder, so a "touch pwned" run by a shell would
    // leave its file where the last check looks.
    ula::viewmodels::DesktopApplication app{
        "rec.desktop",          "/apps/rec.desktop", "Rec", "", "\"" + recorder.program().string() + "\" --flag %f",
        home.scratch().string()};
    ASSERT_TRUE(ula::viewmodels::openWithApplication(app, target));

    // The application runs detached, so the test has to wait for its record. The path must arrive
    // as one argument, with its apostrophe, blanks and $(...) unchanged.
    EXPECT_EQ(recorder.waitForArguments(), (std::vector<std::string>{"--flag", target.string()}));
    EXPECT_FALSE(fs::exists(home.scratch() / "pwned"));
}

} // namespace
