// The file-transfer rules on real folders: names and subpaths, storing that
// never replaces anything and can't be led out of the folder by a link,
// base64 content, writes to a caller's save path, and the download headers.
#include "Trovix/api/documents/DocumentFileTransfer.hpp"

#include "Platform/Paths.hpp"
#include "Platform/SettingsStore.hpp"
#include "TestSupport/FileBytes.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/api/server/ApiAuthManager.hpp"
#include "TrovixGlobal/SettingsKeys.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace trovix::api {
namespace {

namespace T = DocumentFileTransfer;
using Case = T::TransferError::Case;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// line already sees the complete file. Binary mode keeps the bytes as given. An existing file is
// truncated; the folder must already exist, because a stream that can't be opened reports nothing
// here.
void writeFile(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

/// The case and message of what `work` throws; the message "" when nothing is thrown.
template <typename Work> std::pair<std::optional<Case>, std::string> failure(Work&& work) {
    // Only a TransferError is turned into a value. Any other exception passes through and fails
    // the test, so an unexpected error can't be mistaken for a refusal.
    try {
        work();
    } catch (const T::TransferError& error) {
        return {error.errorCase(), error.message()};
    }
    // No case together with an empty message stands for success, which lets the tables below
    // compare successes and refusals in the same way.
    return {std::nullopt, ""};
}

// Lists the direct entries, including hidden names and links, so a temporary file left behind by a
// store shows up in a comparison.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // The iteration order of a directory is unspecified; without sorting, the comparisons with
    // fixed lists would depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

class DocumentFileTransferTest : public ::testing::Test {
protected:
    // The paths are already set when this body runs. The two folders are siblings, so anything
    // that appears in `outside` got there by leaving `root`.
    DocumentFileTransferTest() {
        fs::create_directories(root);
        fs::create_directories(outside);
    }
    // Must stay the first member: members are initialised in declaration order, and both paths
    // below are computed from it.
    testsupport::TempHome home;
    fs::path root = home.scratch() / "Belege";
    fs::path outside = home.scratch() / "Fremd";
};

TEST_F(DocumentFileTransferTest, namesFollowTheRuleAndTheFirstBrokenRuleIsReported) {
    struct NameCase {
        std::string name;
        std::string result; ///< the trimmed name, or the reason
    };
    // Each name is trimmed before the rules apply, so " \n " counts as empty and not as a line
    // break. The NUL case passes its length of 7, since a plain literal would end at the NUL. The
    // limit is inclusive: 251 + 4 bytes make 255 and pass, 252 + 4 make 256 and fail.
    const std::vector<NameCase> cases{
        {"  report.pdf \t", "report.pdf"},
        {"report.PDF", "report.PDF"},
        {" \n ", "must not be empty"},
        {"a/b.pdf", "must not contain '/'"},
        {"a:b.pdf", "must not contain ':'"},
        {std::string("a\0b.pdf", 7), "must not contain line breaks or NUL"},
        {"a\nb.pdf", "must not contain line breaks or NUL"},
        {"a\u2028b.pdf", "must not contain line breaks or NUL"},
        {".", "'.' and '..' are not allowed"},
        {"..", "'.' and '..' are not allowed"},
        {".report.pdf", "must not start with '.' (hidden files are not indexed)"},
        {std::string(251, 'a') + ".pdf", std::string(251, 'a') + ".pdf"},
        {std::string(252, 'a') + ".pdf", "longer than 255 bytes"},
        {[] {
             // 128 characters of two UTF-8 bytes each are 256 bytes, so the limit is seen to count
             // bytes and not characters.
             std::string name;
             for (int i = 0; i < 128; ++i) name += "\u00e4";
             return name;
         }(),
         "longer than 255 bytes"},
    };
    for (const auto& c : cases) {
        // validateComponent reports a broken rule in its result instead of throwing. The reason is
        // set only on refusal, so one column can hold either the trimmed name or the reason.
        const auto check = T::validateComponent(c.name);
        EXPECT_EQ(check.reason ? *check.reason : check.name, c.result) << c.name;
    }

    // The extension is matched without regard to case, but the name comes back spelled as it was
    // given.
    EXPECT_EQ(T::validateFileName("photo.JPEG"), "photo.JPEG");
    // A name without any extension is refused like an unsupported one, and the message writes
    // "(none)" where the extension would stand.
    EXPECT_EQ(failure([] { T::validateFileName("notes"); }),
              std::pair(std::optional(Case::unsupportedFileType),
                        std::string("Trovix does not index files with extension (none). The supported types are listed "
                                    "by get_settings (category file_types) or GET /api/v1/settings/file-types. Nothing "
                                    "was written.")));
    EXPECT_NE(failure([] { T::validateFileName("archive.zip"); }).second.find("extension .zip."), std::string::npos);
    // The rule is applied to the trimmed name, which starts with a dot, while the message quotes
    // the name as sent, with its leading space. The type pdf is supported, so only the hidden-name
    // rule can refuse it.
    EXPECT_EQ(failure([] { T::validateFileName(" .x.pdf"); }).second,
              "Unusable filename ' .x.pdf': must not start with '.' (hidden files are not indexed). Nothing was "
              "written.");
}

TEST_F(DocumentFileTransferTest, subpathsAreRelativeFolderNames) {
    struct SubpathCase {
        std::optional<std::string> subpath;
        std::vector<std::string> names;
        // Stays empty for the cases that are expected to succeed.
        std::string message = {};
    };
    // No subpath and a blank one both mean the search folder itself. Empty parts are dropped, so
    // "Invoices//2024/" gives two names. A leading space doesn't hide an absolute path, because
    // trimming comes before that check; the message still quotes the untrimmed text.
    const std::vector<SubpathCase> cases{
        {std::nullopt, {}},
        {"   ", {}},
        {"Invoices//2024/", {"Invoices", "2024"}},
        {" /Invoices", {}, "Unusable subpath ' /Invoices': must be relative to the search folder. Nothing was written."},
        {"/", {}, "Unusable subpath '/': must be relative to the search folder. Nothing was written."},
        {"Invoices/../x", {}, "Unusable subpath 'Invoices/../x': '.' and '..' are not allowed. Nothing was written."},
        {"a/.git", {}, "Unusable subpath 'a/.git': must not start with '.' (hidden files are not indexed). Nothing was written."},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        // When the call throws, the assignment never happens and `names` stays empty, which is why
        // the refused cases expect an empty list.
        const auto [errorCase, message] = failure([&] { names = T::validateSubpath(c.subpath); });
        EXPECT_EQ(message, c.message) << c.subpath.value_or("(none)");
        EXPECT_EQ(names, c.names) << c.subpath.value_or("(none)");
    }
}

TEST_F(DocumentFileTransferTest, theTargetFolderIsReachedWithoutFollowingLinks) {
    fs::create_directories(root / "Rechnungen");
    writeFile(root / "datei.pdf", "x");
    fs::create_directory_symlink(outside, root / "raus");
    // This link stays inside the search folder. It is there to show that links are refused as
    // such, and not only when their target lies elsewhere.
    fs::create_directory_symlink(root / "Rechnungen", root / "innen");

    // Only "Rechnungen" exists beforehand; the two levels below it are created on the way. The
    // last argument is the subpath as text, which the refusals below quote in their messages.
    const auto made = T::resolveTargetDirectory(platform::openDirectory(root), root, {"Rechnungen", "2024", "Q1"},
                                                "Rechnungen/2024/Q1");
    EXPECT_EQ(made.path, root / "Rechnungen" / "2024" / "Q1");
    EXPECT_TRUE(fs::is_directory(root / "Rechnungen" / "2024" / "Q1"));

    struct RefusedCase {
        std::vector<std::string> names;
        Case errorCase;
        std::string message;
    };
    // In the first case the link is the first of two names, so following it would create "neu" in
    // the other folder. In the last, a regular file stands where a folder is needed; that is a
    // fault of the subpath and has its own case.
    const std::vector<RefusedCase> cases{
        {{"raus", "neu"}, Case::outsideFolder,
         "'raus/neu' leads outside the search folder (symbolic link or '..'). Nothing was written."},
        {{"innen"}, Case::outsideFolder,
         "'innen' leads outside the search folder (symbolic link or '..'). Nothing was written."},
        {{"datei.pdf", "x"}, Case::invalidSubpath,
         "Unusable subpath 'datei.pdf/x': 'datei.pdf' is a file, not a folder. Nothing was written."},
    };
    for (const auto& c : cases) {
        std::string text;
        // Joins the names with "/" but puts none in front of the first, so {"raus", "neu"} becomes
        // "raus/neu", as the message quotes it.
        for (const auto& name : c.names) text += (text.empty() ? "" : "/") + name;
        EXPECT_EQ(failure([&] { T::resolveTargetDirectory(platform::openDirectory(root), root, c.names, text); }),
                  std::pair(std::optional(c.errorCase), c.message));
    }
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing was created through the link";
    const fs::path missing = root / "fehlt";
    // The search folder itself is never created: when it is missing, the call fails instead of
    // making it anew.
    EXPECT_EQ(failure([&] { T::resolveTargetDirectory(platform::openDirectory(missing), missing, {}, ""); }).second,
              "Could not write the file: search folder is not reachable: " + (root / "fehlt").string());
}

TEST_F(DocumentFileTransferTest, storingNeverReplacesAndTakesTheNextFreeName) {
    // Occupies the wanted name and the first two alternatives. With the link below on number 3,
    // the first free name is number 4.
    for (const auto* name : {"report.pdf", "report 1.pdf", "report 2.pdf"}) writeFile(root / name, "old");
    // A dangling link under a free-looking name is taken, not written through.
    fs::create_symlink(outside / "gestohlen.pdf", root / "report 3.pdf");
    // Without subpath names the target is the search folder itself.
    const auto target = T::resolveTargetDirectory(platform::openDirectory(root), root, {}, "");

    // The last argument chooses what happens when the name is taken: false looks for a free name,
    // true refuses, as the call further down shows.
    const auto stored = T::store("new bytes", target, "report.pdf", false);
    // The 9 is the length of "new bytes" in bytes, and the digest is taken over the same content.
    EXPECT_EQ(stored, (T::StoredFile{root / "report 4.pdf", true, 9, T::sha256Hex("new bytes")}));
    EXPECT_EQ(testsupport::fileBytes(root / "report 4.pdf"), "new bytes");
    EXPECT_EQ(testsupport::fileBytes(root / "report.pdf"), "old");
    // Opening "report 3.pdf" for writing in the ordinary way would follow the link and create this
    // file.
    EXPECT_FALSE(fs::exists(outside / "gestohlen.pdf"));

    EXPECT_EQ(failure([&] { T::store("fail", target, "report.pdf", true); }),
              std::pair(std::optional(Case::alreadyExists),
                        "A file already exists at " + (root / "report.pdf").string() +
                            " and if_exists is 'fail'. Pass if_exists 'rename' to store it under a free name. Nothing "
                            "was written."));
    // A space sorts before a dot, so the numbered names come ahead of "report.pdf". The link is
    // still listed, as it was neither replaced nor removed, and the refused store added nothing.
    EXPECT_EQ(entries(root), (std::vector<std::string>{"report 1.pdf", "report 2.pdf", "report 3.pdf",
                                                        "report 4.pdf", "report.pdf"}))
        << "no temporary file is left";
    // The number goes before the last extension only; "final" counts as part of the name.
    EXPECT_EQ(T::alternativeFileUrl(root / "report.final.pdf", 12), root / "report.final 12.pdf");
}

TEST_F(DocumentFileTransferTest, storingGivesUpAfterNineHundredNinetyNineAlternatives) {
    // The plain name and the alternatives 1 to 999 are all taken, 1000 files in total, so the
    // search runs through its whole range.
    writeFile(root / "full.txt", "0");
    for (int n = 1; n <= 999; ++n) writeFile(root / ("full " + std::to_string(n) + ".txt"), "0");
    const auto target = T::resolveTargetDirectory(platform::openDirectory(root), root, {}, "");
    // Running out of names is reported as a failed write and not as alreadyExists, which belongs
    // to the call that asks for a refusal.
    EXPECT_EQ(failure([&] { T::store("x", target, "full.txt", false); }),
              std::pair(std::optional(Case::writeFailed),
                        std::string("Could not write the file: no free name for 'full.txt' after 999 attempts")));
    EXPECT_EQ(entries(root).size(), 1000u) << "no temporary file is left";
}

TEST_F(DocumentFileTransferTest, base64ContentIsStrict) {
    struct Base64Case {
        std::string text;
        std::optional<std::string> bytes;
        std::optional<Case> errorCase;
    };
    // Whitespace is dropped before decoding, including CR LF, U+2028 and the no-break space:
    // "SGFs", "bG8g", "V2Vs" and "dA==" then give "Hal", "lo ", "Wel" and "t". A combining accent
    // after a space isn't whitespace and makes the text invalid. Whitespace alone is empty
    // content, not bad base64. A character outside the alphabet, missing padding (7 characters)
    // and padding alone are refused.
    const std::vector<Base64Case> cases{
        {"SGFs\nbG8g\r\nV2Vs dA==", "Hallo Welt", std::nullopt},
        {"SGFs\u2028bG8g\u00a0V2VsdA==\n", "Hallo Welt", std::nullopt},
        {"SGFs \u0301bG8=", std::nullopt, Case::invalidBase64},
        {" \n\t ", std::nullopt, Case::emptyContent},
        {"SGVsbG8*", std::nullopt, Case::invalidBase64},
        {"SGVsbG8", std::nullopt, Case::invalidBase64},
        {"====", std::nullopt, Case::invalidBase64},
    };
    for (const auto& c : cases) {
        std::string bytes;
        const auto [errorCase, message] = failure([&] { bytes = T::decodeBase64Content(c.text); });
        EXPECT_EQ(errorCase, c.errorCase) << c.text;
        // Refused cases carry no bytes; for them the error case checked above is the whole
        // expectation.
        if (c.bytes) {
            EXPECT_EQ(bytes, *c.bytes);
        }
    }
}

TEST_F(DocumentFileTransferTest, aSavePathMustLieInsideAnAllowedFolderAndNeverReplaceAnything) {
    const std::string host = localHostName() + ".local";
    fs::create_directories(root / "Ablage");
    fs::create_directories(root / ".versteckt");
    writeFile(root / "da.pdf", "old");
    fs::create_symlink(outside / "ziel.pdf", root / "haengt.pdf");
    fs::create_directory_symlink(outside, root / "raus");
    // Only `root` is allowed, so the sibling folder is out of bounds although it exists and can be
    // written to.
    const std::vector<platform::AllowedRoot> roots{platform::rootAtItsPath(root)};

    struct SaveCase {
        std::string path;
        std::string reason; ///< "" when the write succeeds
    };
    // What counts is where a path leads, not how it is spelled: ".." into the sibling folder is
    // refused, while "Ablage/../gespeichert.pdf" comes back to `root` and succeeds. A link to the
    // other folder is judged by its target. A dangling link counts as an existing file, because
    // writing to it would create its target.
    const std::vector<SaveCase> cases{
        {"relativ/x.pdf", "must be an absolute path on " + host},
        {(root / "fehlt" / "x.pdf").string(), "the folder does not exist on " + host},
        {(root / "da.pdf").string(), "a file already exists there, refusing to overwrite"},
        {(root / "haengt.pdf").string(), "a file already exists there, refusing to overwrite"},
        {(root / ".." / "Fremd" / "x.pdf").string(), "must lie inside a search folder or the home folder on " + host},
        {(root / "raus" / "x.pdf").string(), "must lie inside a search folder or the home folder on " + host},
        {(root / ".versteckt" / "x.pdf").string(), "must not lead into a hidden folder or name a hidden file"},
        {(root / ".x.pdf").string(), "must not lead into a hidden folder or name a hidden file"},
        {(root / "Ablage" / ".." / "gespeichert.pdf").string(), ""},
    };
    for (const auto& c : cases) {
        // The call also writes the bytes when the path passes, as the check of "gespeichert.pdf"
        // after the loop shows. Running it twice with the same path would therefore meet its own
        // file.
        const auto [errorCase, message] = failure([&] { T::validateSavePath("bytes", c.path, roots); });
        if (c.reason.empty()) {
            EXPECT_EQ(message, "") << c.path;
        } else {
            EXPECT_EQ(message, "Unusable save_to_path '" + c.path + "': " + c.reason + ". Nothing was written.");
        }
    }
    EXPECT_EQ(testsupport::fileBytes(root / "gespeichert.pdf"), "bytes");
    EXPECT_EQ(testsupport::fileBytes(root / "da.pdf"), "old");
    // Covers both links at once: neither the dangling one nor the one to the folder let a file
    // through.
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(DocumentFileTransferTest, downloadHeadersAndMessages) {
    struct DispositionCase {
        std::string name;
        std::string value;
    };
    // The plain `filename` is an ASCII fallback in which quotes, backslashes and other characters
    // outside ASCII become "_"; a two-byte umlaut gives one "_", so the replacement goes by
    // character. `filename*` keeps the real name as percent-encoded UTF-8, where the same umlaut
    // is %C3%A4 and a space is %20.
    const std::vector<DispositionCase> cases{
        {"Report_2024-v1.pdf", "attachment; filename=\"Report_2024-v1.pdf\"; filename*=UTF-8''Report_2024-v1.pdf"},
        {"Rechnung M\u00e4rz.pdf",
         "attachment; filename=\"Rechnung M_rz.pdf\"; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf"},
        {"a\"b\\c.pdf", "attachment; filename=\"a_b_c.pdf\"; filename*=UTF-8''a%22b%5Cc.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(T::contentDisposition(c.name), c.value);

    EXPECT_EQ(T::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The extension is matched without regard to case. Unknown and missing extensions both fall
    // back to the generic binary type.
    EXPECT_EQ(T::mimeType("/a/b.PDF"), "application/pdf");
    EXPECT_EQ(T::mimeType("/a/b.docx"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(T::mimeType("/a/b.xyz"), "application/octet-stream");
    EXPECT_EQ(T::mimeType("/a/noext"), "application/octet-stream");
    // 104857601 is 100 × 1024 × 1024 + 1, one byte above 100 MB. Rounded to one decimal, the size
    // and the limit read the same in the message.
    EXPECT_EQ(T::TransferError::tooLarge(104857601, T::restUploadLimit).message(),
              "The file is 100.0 MB, the limit here is 100.0 MB. Nothing was written.");

    platform::SettingsStore settings(platform::paths::settingsFile());
    // Without a stored value the feature counts as off; it takes an explicit true to turn it on.
    EXPECT_FALSE(T::isEnabled(settings));
    settings.set(SettingsKeys::apiFileTransferEnabledKey, true);
    EXPECT_TRUE(T::isEnabled(settings));
    EXPECT_EQ(T::disabledMessage(),
              "File transfer is turned off in Trovix. Ask the user to turn on \"Allow file upload and download via "
              "MCP/API\" under Settings > Integrations in Trovix on " +
                  localHostName() + ".local. It cannot be turned on through MCP or the API.");
}

} // namespace
} // namespace trovix::api
