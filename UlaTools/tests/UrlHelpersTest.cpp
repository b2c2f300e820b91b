/*
 * Exercises the path, file and desktop helpers against a scratch folder and, for the purely
 * textual ones, against tables of paths. The file tests look at what is left on disk after success
 * and after failure, including old contents and stray temporary files. The desktop tests put small
 * shell scripts named like the real programs first on PATH, let the helpers start them and read
 * the arguments they logged. Tests that touch the disk use the fixture, which GoogleTest builds
 * anew for each test, so no files carry over between them.
 */
#include "UlaTools/FileHelpers.hpp"
#include "UlaTools/UrlHelpers.hpp"

#include "Platform/Paths.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "TestSupport/Unprivileged.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace ula;
using testsupport::fileBytes;
using testsupport::writeFileBytes;

namespace {

class UrlHelpersTest : public ::testing::Test {
protected:
    // Must stay declared before dir, whose initializer uses it: members are initialized in
    // declaration order.
    testsupport::TempHome home;
    fs::path dir = home.scratch();
};

} // namespace

TEST_F(UrlHelpersTest, NextAvailableFileUrlMakesTheItemUnderTheFirstFreeNameAndEndsWhenNoneIs) {
    const fs::path source = dir / "source.txt";
    writeFileBytes(source, "new");
    std::error_code error;
    // The callback creates the item under each name it is offered, so testing a name and taking it
    // are one step. A file_exists error moves the search on to the next number.
    const auto copyTo = [&](const fs::path& wanted) {
        return nextAvailableFileUrl(wanted, [&](const fs::path& at) { return copyToNewFile(source, at); }, error);
    };
    EXPECT_EQ(copyTo(dir / "free.txt"), dir / "free.txt");

    writeFileBytes(dir / "a.txt", "old");
    writeFileBytes(dir / "a 1.txt", "old");
    // The name itself and number 1 are taken, so number 2 is used, placed before the extension.
    EXPECT_EQ(copyTo(dir / "a.txt"), dir / "a 2.txt");
    EXPECT_EQ(fileBytes(dir / "a.txt"), "old");
    EXPECT_EQ(fileBytes(dir / "a 2.txt"), "new");

    writeFileBytes(dir / "notes", "x");
    EXPECT_EQ(nextAvailableFileUrl(dir / "notes", makeNewFolder, error), dir / "notes 1");
    EXPECT_TRUE(fs::is_directory(dir / "notes 1"));

    // A dangling link occupies its name too: writing there would follow it.
    fs::create_symlink(dir / "nowhere", dir / "link.pdf");
    // fs::exists follows links and would call this name free, so the creating step itself has to
    // notice the link.
    EXPECT_EQ(copyTo(dir / "link.pdf"), dir / "link 1.pdf");
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    // Every name taken: no copy, and the reason.
    const fs::path full = dir / "full";
    // Number 0 stands for the unnumbered name, so the loop fills maxNumberedFileNames + 1 names.
    // writeFileBytes also creates the missing parent folder.
    for (unsigned n = 0; n <= maxNumberedFileNames; ++n) writeFileBytes(full / numberedFileName("x.txt", n), "");
    EXPECT_EQ(copyTo(full / "x.txt"), std::nullopt);
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), maxNumberedFileNames + 1);

    // Any other failure ends the search at once.
    EXPECT_EQ(nextAvailableFileUrl(
                  dir / "b.txt", [&](const fs::path& at) { return copyToNewFile(dir / "missing.txt", at); }, error),
              std::nullopt);
    // The source is missing, which another target name could not cure, so its error is passed on
    // instead of file_exists.
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
}

TEST(UrlHelpers, NumberedNamesFitTheLimitByShorteningTheBaseOnACharacterBoundary) {
    const std::string wen = "\xe6\x96\x87";   // 文, three bytes
    const std::string accented = "e\xcc\x81"; // e and a combining acute: one character of three bytes
    const auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        std::string name;
        unsigned long n;
        std::size_t maxBytes;
        std::string expected;
    };
    // The number and the extension are kept and the base gives way. With 251 letters and ".txt"
    // the name already has 255 bytes; " 1" needs two more, so 249 letters remain, and " 10" leaves
    // 248. In the limit of 11, " 1.txt" takes 6 bytes and leaves 5, enough for "ab" and the
    // three-byte accented letter; a limit of 10 leaves 4, so that letter is dropped whole.
    const std::vector<Case> cases = {
        {"report.pdf", 1, 255, "report 1.pdf"},
        {std::string(251, 'u') + ".txt", 1, 255, std::string(249, 'u') + " 1.txt"},
        {std::string(251, 'u') + ".txt", 10, 255, std::string(248, 'u') + " 10.txt"},
        {times(wen, 83) + ".pdf", 1, 255, times(wen, 83) + " 1.pdf"},   // 255 bytes: fits as it is
        {times(wen, 83) + ".pdf", 10, 255, times(wen, 82) + " 10.pdf"}, // 253 bytes: never half a character
        {"ab" + accented + "cd.txt", 1, 11, "ab" + accented + " 1.txt"},
        {"ab" + accented + "cd.txt", 1, 10, "ab 1.txt"}, // the accent goes with its letter
        {"notes", 1, 6, "note 1"},
        // Nothing of the base fits, or the name itself is asked for: as it is, too long.
        {"a." + std::string(252, 'e'), 1, 255, "a 1." + std::string(252, 'e')},
        {std::string(300, 'l') + ".pdf", 0, 255, std::string(300, 'l') + ".pdf"},
    };
    for (const auto& c : cases) {
        // Cuts the name in the trace, since some cases are hundreds of bytes long.
        SCOPED_TRACE(c.name.substr(0, 40) + " #" + std::to_string(c.n) + " in " + std::to_string(c.maxBytes));
        EXPECT_EQ(numberedFileName(c.name, c.n, c.maxBytes), c.expected);
    }
}

TEST_F(UrlHelpersTest, DirectoryTestsTellPlainFoldersPackagesFilesAndMissingItems) {
    fs::create_directories(dir / "plain");
    fs::create_directories(dir / "Tool.app/Contents");
    writeFileBytes(dir / "file.txt", "x");
    // A link to a folder counts as an existing directory but not as a plain one.
    fs::create_directory_symlink(dir / "plain", dir / "linkToPlain");

    // The first flag is the answer of isPlainDirectory, the second that of isExistingDirectory. A
    // package is a directory on disk, so only the first flag is false for it.
    struct Case {
        const char* name;
        bool plain, existing;
    } cases[] = {
        {"plain", true, true},        {"Tool.app", false, true}, {"file.txt", false, false},
        {"missing", false, false},    {"linkToPlain", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPlainDirectory(dir / c.name), c.plain);
        EXPECT_EQ(isExistingDirectory(dir / c.name), c.existing);
    }
    EXPECT_TRUE(isPackage(dir / "Tool.app"));
    EXPECT_FALSE(isPackage(dir / "file.txt"));
}

TEST_F(UrlHelpersTest, EmptyDirectoryAndListingsSkipHiddenEntries) {
    fs::create_directories(dir / "visible");
    writeFileBytes(dir / "visible/one.txt", "x");
    writeFileBytes(dir / "visible/.hidden", "x");
    // A folder with only hidden entries counts as empty, so a true answer does not mean that
    // nothing is stored in it.
    writeFileBytes(dir / "hiddenOnly/.DS_Store", "x");
    fs::create_directories(dir / "empty");
    writeFileBytes(dir / "Doc.rtfd/TXT.rtf", "x");
    writeFileBytes(dir / "file.txt", "x");

    EXPECT_FALSE(isEmptyDirectory(dir / "visible"));
    EXPECT_TRUE(isEmptyDirectory(dir / "hiddenOnly"));
    EXPECT_TRUE(isEmptyDirectory(dir / "empty"));
    // Packages, files and missing paths also count as empty. A caller that needs to know whether a
    // folder is there has to ask separately.
    EXPECT_TRUE(isEmptyDirectory(dir / "Doc.rtfd"));
    EXPECT_TRUE(isEmptyDirectory(dir / "file.txt"));
    EXPECT_TRUE(isEmptyDirectory(dir / "missing"));

    auto listing = directoryContents(dir / "visible");
    ASSERT_TRUE(listing);
    // Entries come back as full paths, not bare names.
    EXPECT_EQ(*listing, std::vector<fs::path>{dir / "visible/one.txt"});
    // Where isEmptyDirectory says true for something that cannot be listed, directoryContents
    // gives no list at all, which differs from an empty list.
    EXPECT_FALSE(directoryContents(dir / "file.txt"));
    EXPECT_FALSE(directoryContents(dir / "Doc.rtfd"));
    EXPECT_FALSE(directoryContents(dir / "missing"));
}

// A folder counts as its own descendant, and dot components are resolved on both sides before
// comparing: "/a/b/../../etc" becomes "/etc" and so lies outside "/a". Comparing whole components
// keeps "/a/bc" out of "/a/b", and case matters.
TEST(UrlHelpers, IsDescendantComparesWholeComponents) {
    struct Case {
        const char* url;
        const char* other;
        bool expected;
    } cases[] = {
        {"/a/b", "/a/b", true},   {"/a/b/c.pdf", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a/b/", "/a/b", true},  {"/a", "/a/b", false},       {"/a/b", "/", true},
        {"/A/b", "/a", false},    {"/a/b/../c", "/a/b", false}, {"/a/b/./c", "/a/b", true},
        {"/a/c", "/a/b/..", true}, {"/a/b/../../etc", "/a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isDescendant(c.url, c.other), c.expected) << c.url << " in " << c.other;
}

// Exactly one name must follow the folder. A trailing slash on the folder makes no difference, but
// "/a/" is no child of "/a" because no name comes after the slash.
TEST(UrlHelpers, IsDirectChildPathTakesOnlyEntriesOfTheFolderItself) {
    struct Case {
        const char* path;
        const char* folder;
        bool expected;
    } cases[] = {
        {"/a/b.pdf", "/a", true},   {"/a/b.pdf", "/a/", true}, {"/a/c/b.pdf", "/a", false},
        {"/ab/c.pdf", "/a", false}, {"/a", "/a", false},       {"/a/", "/a", false},
        {"/a", "/", true},          {"/a/b", "/", false},      {"/A/b.pdf", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isDirectChildPath(c.path, c.folder), c.expected) << c.path << " in " << c.folder;
}

TEST_F(UrlHelpersTest, ContainingFolderIsTheFolderItselfOrTheParent) {
    fs::create_directories(dir / "sub");
    writeFileBytes(dir / "sub/f.pdf", "x");
    // An existing folder is its own containing folder; for a file the parent is taken.
    EXPECT_EQ(containingFolder(dir / "sub"), dir / "sub");
    EXPECT_EQ(containingFolder(dir / "sub/f.pdf"), dir / "sub");
}

TEST(UrlHelpers, StorageFolderNameReplacesSlashes) {
    EXPECT_EQ(storageFolderName("/"), "_");
    EXPECT_EQ(storageFolderName("/home/anna/Documents"), "_home_anna_Documents");
    EXPECT_EQ(storageFolderName("file:///home/anna"), "home_anna");
}

TEST(UrlHelpers, NfcPathComposesValidTextAndKeepsRawBytes) {
    // The letter e followed by U+0301 becomes the single character U+00E9, so names that look
    // alike also have the same bytes.
    EXPECT_EQ(nfcPath("/Cafe\u0301/Re\u0301sume\u0301.pdf"), fs::path("/Caf\u00e9/R\u00e9sum\u00e9.pdf"));
    EXPECT_EQ(nfcPath("/plain/name.txt"), fs::path("/plain/name.txt"));
    // A Latin-1 component stays as it is; its UTF-8 neighbour is still composed.
    EXPECT_EQ(nfcPath("/Cafe\u0301/caf\xe9.txt"), fs::path("/Caf\u00e9/caf\xe9.txt"));
}

TEST(UrlHelpers, FileUrlStringPercentEncodesOutsideThePathCharacters) {
    EXPECT_EQ(fileUrlString("/a.pdf"), "file:///a.pdf");
    // An unescaped # would start a fragment and a bare % would read as an escape, so they become
    // %23 and %25. Parentheses and & may stand in a path and are kept.
    EXPECT_EQ(fileUrlString("/home/anna/Rechnung #1 (Kopie) & 50%.pdf"),
              "file:///home/anna/Rechnung%20%231%20(Kopie)%20&%2050%25.pdf");
    EXPECT_EQ(fileUrlString("/x/Caf\u00e9?.pdf"), "file:///x/Caf%C3%A9%3F.pdf");
    // Escaping works byte by byte without decoding, so a name that is not UTF-8 survives as well.
    EXPECT_EQ(fileUrlString("/x/caf\xe9.pdf"), "file:///x/caf%E9.pdf");
    EXPECT_EQ(fileUrlString("/k!$'*+,;=:@~-_/"), "file:///k!$'*+,;=:@~-_/");
}

TEST_F(UrlHelpersTest, StandardFoldersFollowTheUsersXdgFolders) {
    EXPECT_EQ(documentsDirectory(), platform::paths::documentsDir());
    EXPECT_EQ(trashDirectory(), platform::paths::trashDir());
    auto support = applicationSupportDirectory();
    EXPECT_EQ(support, platform::paths::applicationSupportDir());
    // The folder must already exist when the helper returns its path, so callers can write there
    // directly.
    EXPECT_TRUE(fs::is_directory(support));
    EXPECT_TRUE(fs::is_directory(temporaryDirectory()));
}

TEST_F(UrlHelpersTest, ReplaceFileWritesAndReplaces) {
    // The length is given explicitly because the data starts with a NUL byte, where a C string
    // would end.
    replaceFile(dir / "data.bin", std::string("\0\1\2", 3));
    EXPECT_EQ(fileBytes(dir / "data.bin"), std::string("\0\1\2", 3));
    replaceFileWithText(dir / "data.bin", "Grüße");
    EXPECT_EQ(fileBytes(dir / "data.bin"), "Grüße");
    // The callback returns whether writing succeeded; false makes the replacement fail and leaves
    // the target alone.
    replaceFileWithObject(dir / "data.bin", [](std::ostream& out) { return bool(out << "{\"a\":1}"); });
    EXPECT_EQ(fileBytes(dir / "data.bin"), "{\"a\":1}");

    // A folder standing at the target is removed and replaced by the file.
    writeFileBytes(dir / "was-a-folder/inner.txt", "x");
    replaceFile(dir / "was-a-folder", "now a file");
    EXPECT_EQ(fileBytes(dir / "was-a-folder"), "now a file");
}

TEST_F(UrlHelpersTest, FailedReplaceKeepsTheOldFileAndLeavesNoTemporaryFiles) {
    writeFileBytes(dir / "keep.json", "old");
    EXPECT_THROW(replaceFileWithObject(dir / "keep.json", [](std::ostream&) { return false; }), PosixError);
    EXPECT_EQ(fileBytes(dir / "keep.json"), "old");

    writeFileBytes(dir / "notAFolder", "x");
    try {
        replaceFile(dir / "notAFolder/child.txt", "new");
        FAIL() << "writing below a file must fail";
    } catch (const PosixError& e) {
        // The parent is a regular file, and the system's own error code has to reach the caller.
        EXPECT_EQ(e.code().value(), ENOTDIR);
    }
    // Only keep.json and notAFolder may remain; a leftover temporary file would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(UrlHelpersTest, ReplaceFileInAReadOnlyFolderFailsAndWritesNothing) {
    writeFileBytes(dir / "locked/file.txt", "old");
    // The folder loses write permission while the file keeps its own, so the failure comes from
    // the folder: replacing a file needs a new entry there.
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    // Root ignores permission bits, so the attempt has to run as an ordinary user to fail.
    testsupport::runUnprivileged([&] { EXPECT_THROW(replaceFile(dir / "locked/file.txt", "new"), PosixError); });
    // Without write permission an ordinary user could not delete the folder's contents afterwards.
    fs::permissions(dir / "locked", fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(fileBytes(dir / "locked/file.txt"), "old");
}

namespace {

/// Puts stand-in programs first on PATH for one test.
class FakePrograms {
public:
    explicit FakePrograms(const fs::path& bin) : bin(bin) {
        fs::create_directories(bin);
        const char* old = std::getenv("PATH");
        savedPath = old ? old : "";
        ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
    }
    // Restores what this object found. With two objects in one scope the later one is destroyed
    // first, so the original PATH comes back last.
    ~FakePrograms() { ::setenv("PATH", savedPath.c_str(), 1); }
    /// A program that appends its arguments, one per line, to `log` and exits with `code`.
    void add(const std::string& name, const fs::path& log, int code) {
        auto script = bin / name;
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is started. One line per argument keeps an argument
        // with spaces recognizable as one.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" << log.string() << "'; done\nexit "
                              << code << "\n";
        fs::permissions(script, fs::perms::owner_all);
    }

private:
    fs::path bin;
    std::string savedPath;
};

} // namespace

TEST_F(UrlHelpersTest, RevealAsksTheFileManagerOverDBus) {
    FakePrograms fakes(home.root() / "bin");
    fakes.add("dbus-send", dir / "dbus.log", 0);
    fakes.add("xdg-open", dir / "open.log", 0);
    revealInFinder("/home/anna/a,b.pdf");
    // Read without waiting, which works because revealInFinder needs the exit code of dbus-send
    // and so waits for it.
    auto log = fileBytes(dir / "dbus.log");
    EXPECT_NE(log.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos);
    // dbus-send separates array items with commas, so a comma in the path must be escaped here,
    // although fileUrlString leaves it as it is.
    EXPECT_NE(log.find("array:string:file:///home/anna/a%2Cb.pdf\n"), std::string::npos);
    // The file manager accepted the request with exit code 0, so the fallback was not started.
    EXPECT_FALSE(fs::exists(dir / "open.log"));
}

TEST_F(UrlHelpersTest, OpeningHandsTheTargetToTheOpenerAndReportsItsAnswer) {
    FakePrograms fakes(home.root() / "bin");
    fakes.add("xdg-open", dir / "open.log", 0);
    EXPECT_TRUE(openWithDefaultApplication("message://%3Cid%40example.com%3E"));
    EXPECT_TRUE(openWithDefaultApplication("/home/anna/a b.pdf"));
    EXPECT_FALSE(openWithDefaultApplication("--manual")) << "never an option of the opener";
    EXPECT_FALSE(openWithDefaultApplication(""));
    // Exactly two lines: the option-like and the empty target were turned down before the opener
    // was started.
    EXPECT_EQ(fileBytes(dir / "open.log"), "message://%3Cid%40example.com%3E\n/home/anna/a b.pdf\n");

    // This folder goes in front of the first one on PATH, so its xdg-open is the one found. Its
    // exit code 4 must come back as false.
    FakePrograms refusing(home.root() / "bin2");
    refusing.add("xdg-open", dir / "refused.log", 4);
    EXPECT_FALSE(openWithDefaultApplication("https://example.com/"));
}

TEST_F(UrlHelpersTest, RevealOpensTheFolderWhenNoFileManagerAnswersButNeverAFile) {
    // The opener is not waited for, so its stand-in reports through a FIFO
    // that the test reads as soon as the opener writes.
    const fs::path folder = dir / "Belege";
    fs::create_directories(folder);
    std::ofstream(folder / "a.pdf") << "%PDF";
    std::ofstream(dir / "start.desktop") << "[Desktop Entry]\nExec=sh\n";
    const auto fifo = dir / "open.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    FakePrograms fakes(home.root() / "bin");
    // Exit code 1 plays a missing file manager and forces the fallback to xdg-open.
    fakes.add("dbus-send", dir / "dbus.log", 1);
    fakes.add("xdg-open", fifo, 0);
    // Opened before the first reveal, because a writer blocks on a FIFO until a reader has it
    // open. O_NONBLOCK keeps this open from waiting for a writer in turn.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);

    // A parent that is a file, or that doesn't exist, is never handed to the
    // opener (which would run what the file's type names); the good reveal
    // after them shows that they started nothing before it.
    revealInFinder(dir / "start.desktop" / "x");
    revealInFinder(dir / "fehlt" / "a.pdf");
    revealInFinder(folder / "a.pdf");

    std::string received;
    struct pollfd pfd {fd, POLLIN, 0};
    // Stops at the first complete line, after 20 seconds without input, or when the writer has
    // closed the FIFO.
    while (received.find('\n') == std::string::npos && ::poll(&pfd, 1, 20'000) > 0) {
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The opener receives the folder with links resolved, hence the canonical form. The folder is
    // passed, not a.pdf, so the file itself is not opened.
    EXPECT_EQ(received, fs::canonical(folder).string() + "\n");
}
