// Path attachments come only from the folders a draft may take them from, as
// those folders were opened: while another program swaps an allowed folder
// with a link to a folder outside, no draft carries a file of that folder.
#include "Trovix/mail/drafts/MailDraftRequest.hpp"

#include "Platform/PathContainment.hpp"
#include "TestSupport/FolderSwap.hpp"
#include "TestSupport/SpinWait.hpp"
#include "TestSupport/TempHome.hpp"
#include "Trovix/mail/drafts/MailDraftError.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace trovix::mail {
namespace {

namespace fs = std::filesystem;

TEST(MailDraftAttachmentFoldersTest, anAllowedFolderSwappedWithALinkGivesNoFileOfWhereTheLinkLeads) {
    testsupport::TempHome home;
    const auto folder = home.scratch() / "Belege";
    const auto outside = home.scratch() / "Fremd";
    fs::create_directories(folder);
    fs::create_directories(outside);
    std::ofstream(folder / "Beleg.pdf") << "%PDF-1.4 Beleg";
    std::ofstream(outside / "Beleg.pdf") << "Geheimschluessel";
    fs::create_directory_symlink(outside, home.scratch() / "Belege-Link");
    const std::vector<platform::AllowedRoot> folders{platform::rootAtItsPath(folder)};

    MailDraftRequest request;
    request.to = {"anna@example.de"};
    request.subject = "Beleg";
    request.body = "Anbei.";
    request.attachments = {MailDraftPathAttachment{(folder / "Beleg.pdf").string()}};

    int attached = 0;
    testsupport::FolderSwap swap(folder, home.scratch() / "Belege-Link");
    testsupport::waitUntil([&] { return swap.swaps() > 0; });
    for (int i = 0; i < 1500; ++i) {
        std::optional<MailDraftChecked> checked;
        try {
            checked = check(request, folders);
        } catch (const MailDraftError&) {
            continue; // refused while the link stood there: nothing read
        }
        ++attached;
        std::string bytes;
        ASSERT_TRUE(platform::readWhole(checked->attachments.at(0).file->get(), bytes));
        ASSERT_EQ(bytes, "%PDF-1.4 Beleg") << "after " << swap.swaps() << " swaps";
    }
    EXPECT_GT(attached, 0);
}

} // namespace
} // namespace trovix::mail
