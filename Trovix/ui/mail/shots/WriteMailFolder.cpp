// write-mail-folder <folder>: the generated Mail folder below <folder>/Mail;
// prints its path and one word of each mail's text, to search for.
#include "TestSupport/MailFolderFixture.hpp"

#include <iostream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write-mail-folder <folder>\n";
        return 2;
    }
    const auto fixture = testsupport::writeMailFolder(std::filesystem::path(argv[1]) / "Mail");
    std::cout << fixture.mailRoot.string() << "\n";
    for (const auto& mail : fixture.mails) {
        std::istringstream words(mail.text.value_or(""));
        std::string first;
        words >> first;
        std::cout << mail.rowid << " " << first << "\n";
    }
    return 0;
}
